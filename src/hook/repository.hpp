// The hook's small git questions: a command's trimmed output, where a
// failure is simply no answer (the hook never reports a git error).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavolin::hook {

// git::run in `dir` with `args`; the output trimmed at both ends, or nothing
// when git fails or prints only white space.
std::optional<std::string> git_stdout(const std::string& dir, const std::vector<std::string>& args);

}  // namespace tavolin::hook
