// The hook's small git and location questions: a command's trimmed output,
// the directory an event's commands start in and the repository a path lies
// in. A failure is simply no answer: the hook never reports a git error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavolin::hook {

// git::run in `dir` with `args`; the output trimmed at both ends, or nothing
// when git fails or prints only white space.
std::optional<std::string> git_stdout(const std::string& dir, const std::vector<std::string>& args);

// The input's "cwd" when it is a string, else the process's current
// directory; nothing when that cannot be read.
std::optional<std::string> input_cwd(const nlohmann::ordered_json& input);

// The top level of the repository that holds `path` (absolute, or relative to
// input_cwd; input_cwd itself without a path; a regular file stands for its
// directory); nothing outside a repository.
std::optional<std::string> repository_root(const nlohmann::ordered_json& input, const std::optional<std::string>& path);

}  // namespace tavolin::hook
