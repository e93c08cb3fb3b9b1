// The Markdown, TOML and generic parser strategies on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input.hpp"
#include "parsers/strategy.hpp"
#include "util/shared_text.hpp"

namespace {
constexpr std::string_view kPaths[] = {"/repo/README.md", "/repo/doc.markdown", "/repo/Cargo.toml",
                                       "/repo/conf.toml", "/repo/notes.txt", "/repo/data"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = tavolin::fuzz::split_input(data, size);
  // A selector of 7 picks 7 % 6 = 1, "/repo/doc.markdown".
  const std::string_view path = kPaths[input.selector % std::size(kPaths)];
  const tavolin::SharedText shared = tavolin::make_shared_text(path);
  // Index 0 is the tree-sitter strategy, which has its own harness, so the loop starts behind it.
  // It does not stop at the first match: each later strategy that accepts the path parses the same
  // text.
  for (size_t i = 1; i < tavolin::parsers::STRATEGIES.size(); ++i) {
    const auto* strategy = tavolin::parsers::STRATEGIES[i];
    if (!strategy->can_parse(path, input.text)) continue;
    for (const auto& fragment : strategy->parse(shared, input.text)) {
      // A one-line fragment has start equal to end; only a reversed range aborts.
      if (fragment.id.start > fragment.id.end) __builtin_trap();
    }
  }
  return 0;
}
