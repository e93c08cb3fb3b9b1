// One hook event as the handlers see it: the agent's JSON input, read once,
// its members (a member of another type than asked for counts as absent),
// and what a handler gives back: an answer, or silence with an outcome tag
// that only the hook log shows.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavolin::hook {

using HookInput = nlohmann::ordered_json;

// The answer JSON, or silence with its outcome tag.
struct Response {
  std::optional<std::string> answer;
  std::string outcome;  // empty with an answer: the log record's outcome applies
};

// An answer to the agent.
Response answer(std::string json);
// Silence, logged as `outcome`.
Response silence(std::string outcome);

// The bytes read as one JSON value (trailing white space allowed); nothing
// when they are not valid JSON.
std::optional<HookInput> parse_input(std::string_view bytes);

// The string at the path of object keys ("tool_input", "command"); nothing
// when a step is not an object, a key is missing or the value is not a string.
std::optional<std::string> input_text(const HookInput& input, std::initializer_list<std::string_view> keys);

}  // namespace tavolin::hook
