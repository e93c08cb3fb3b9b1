// The needs extraction of a change: the fragments of the text as a source
// file, and the text itself as the patch.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input.hpp"
#include "parsers/strategy.hpp"
#include "types/fragment.hpp"
#include "util/shared_text.hpp"
#include "utility/needs.hpp"

namespace {
constexpr std::string_view kPaths[] = {"/r/a.py", "/r/a.ts", "/r/a.go", "/r/a.rs", "/r/a.java", "/r/main.tf",
                                       "/r/test_a.py", "/r/a.md"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace needs = tavolin::utility::needs;
  const auto input = tavolin::fuzz::split_input(data, size);
  const std::string_view path = kPaths[input.selector % std::size(kPaths)];
  std::vector<tavolin::types::Fragment> fragments;
  // The first strategy that accepts the path and returns at least one fragment wins. One that
  // accepts but returns nothing falls through to the next, and if none delivers, the extraction
  // below runs on an empty list.
  for (const auto* strategy : tavolin::parsers::STRATEGIES) {
    if (!strategy->can_parse(path, input.text)) continue;
    fragments = strategy->parse(tavolin::make_shared_text(path), input.text);
    if (!fragments.empty()) break;
  }
  // Every fragment goes into the core set, as if the change touched the whole file.
  tavolin::types::FragmentIdSet core;
  for (const auto& fragment : fragments) core.insert(fragment.id);
  // The results are dropped, here and below: this harness checks no property of them and only
  // exercises the calls.
  needs::extract_needs(fragments, core, input.text);
  needs::background_candidates(needs::changed_lines(input.text));
  needs::split_import_names(input.text);
  return 0;
}
