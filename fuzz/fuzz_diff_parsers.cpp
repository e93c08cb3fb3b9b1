// The hunk and header parsers of git's patch text.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "change_class/runs.hpp"
#include "git/diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view patch(reinterpret_cast<const char*>(data), size);
  // A side read in place holds exactly the lines the reader counted.
  for (const auto& run : tavolin::change_class::parse_diff_hunks(tavolin::make_shared_text(patch))) {
    if (std::distance(run.removed.begin(), run.removed.end()) != run.removed_count ||
        std::distance(run.added.begin(), run.added.end()) != run.added_count)
      __builtin_trap();
  }
  tavolin::change_class::parse_hunk_start(patch);
  tavolin::change_class::header_path(patch, "a/");
  tavolin::git::unquote_path(patch);
  tavolin::git::diff_header_path(patch, "/repo");
  return 0;
}
