#include "hook/repository.hpp"

#include "git/runner.hpp"
#include "util/text.hpp"

namespace tavolin::hook {

std::optional<std::string> git_stdout(const std::string& dir, const std::vector<std::string>& args) {
  auto output = git::run(dir, args);
  if (!output.ok()) return std::nullopt;
  std::string_view trimmed = util::trim_white(output.value());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tavolin::hook
