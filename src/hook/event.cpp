/*
 * Reads the agent's bytes into a JSON tree, takes strings out of it by key path and builds the two
 * kinds of Response.
 */
#include "hook/event.hpp"

namespace tavolin::hook {

Response answer(std::string json) { return Response{std::move(json), std::string()}; }

Response silence(std::string outcome) { return Response{std::nullopt, std::move(outcome)}; }

std::optional<HookInput> parse_input(std::string_view bytes) {
  // With exceptions off, the parser returns a discarded value for bad input instead of throwing.
  HookInput input = HookInput::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (input.is_discarded()) return std::nullopt;
  return input;
}

std::optional<std::string> input_text(const HookInput& input, std::initializer_list<std::string_view> keys) {
  // Walks by pointer, so no subtree is copied.
  const HookInput* value = &input;
  for (std::string_view key : keys) {
    if (!value->is_object()) return std::nullopt;
    auto member = value->find(key);
    if (member == value->end()) return std::nullopt;
    value = &*member;
  }
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace tavolin::hook
