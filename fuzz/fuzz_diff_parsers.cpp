// The hunk and header parsers of git's patch text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "change_class/runs.hpp"
#include "git/diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view patch(reinterpret_cast<const char*>(data), size);
  tavolin::change_class::parse_diff_hunks(patch);
  tavolin::change_class::parse_hunk_start(patch);
  tavolin::change_class::header_path(patch, "a/");
  tavolin::git::unquote_path(patch);
  tavolin::git::diff_header_path(patch, "/repo");
  return 0;
}
