// Tag-based fallback edges: fragments of different files that share a rare
// identifier are linked, with no grammar at all. It stands behind the
// language-aware builders; the run keeps its edges only where no dedicated
// builder covers a file.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::semantic::tags {

// Lower-case keywords and builtin type names that say nothing about a link
// when they appear in code.
extern const util::Lazy<std::unordered_set<std::string_view>> STOP_WORDS;

class TagsEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::string name() const override { return "tags"; }
  bool is_fallback() const override { return true; }
};

}  // namespace tavolin::edges::semantic::tags
