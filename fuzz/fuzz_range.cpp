// The range splitter and the checks every outside revision and pathspec
// passes before it reaches git: an accepted revision never starts with "-".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "git/checks.hpp"
#include "git/range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto sides = tavolin::git::split_range(text)) {
    for (const std::string& side : {sides->first, sides->second}) {
      if (tavolin::git::validate_rev_arg(side).ok() && side.starts_with('-')) __builtin_trap();
    }
  }
  if (tavolin::git::validate_rev_arg(text).ok() && text.starts_with('-')) __builtin_trap();
  tavolin::git::validate_pathspecs({std::string(text)});
  tavolin::git::has_control_character(text);
  return 0;
}
