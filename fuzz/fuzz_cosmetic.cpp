// The cosmetic-change test over the runs of a patch, under every comment style.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "change_class/cosmetic.hpp"
#include "change_class/runs.hpp"
#include "input.hpp"

namespace {
// The table holds sixteen names, so the 256 values of a selector byte spread evenly over them; the
// last two have no extension.
constexpr std::string_view kPaths[] = {"a.py", "a.js", "a.go", "a.rs", "a.c", "a.rb", "a.sql", "a.lua",
                                       "a.hs", "a.css", "a.html", "a.yaml", "a.md", "a.txt", "Makefile", "a"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = tavolin::fuzz::split_input(data, size);
  for (auto run : tavolin::change_class::parse_diff_hunks(tavolin::make_shared_text(input.text))) {
    // Replaces whatever path the patch named, so the selector alone decides the name: 18 % 16 = 2
    // gives "a.go".
    run.path = std::string(kPaths[input.selector % std::size(kPaths)]);
    tavolin::change_class::classify_file_change(run);
  }
  return 0;
}
