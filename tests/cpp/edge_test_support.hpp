// Test-only edge builders and fragment makers for the edge framework tests.
// A language or configuration builder's test checks the edges it builds through
// `expect_edges` (semantic_test_support.hpp), so a change of the builder interface
// edits that one helper.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edges/base.hpp"
#include "edges/builder.hpp"
#include "graph_test_support.hpp"

namespace tavolin::edges::testing {

using graph::testing::fid;

inline types::Fragment fragment(const std::string& path, uint32_t start, uint32_t end, uint32_t tokens = 0,
                                types::FragmentKind kind = types::FragmentKind::Chunk, std::string content = "") {
  types::Fragment f = graph::testing::fragment(fid(path, start, end), kind, tokens);
  f.content = make_shared_text(content);
  return f;
}

// A builder whose build runs a given function; name, category and fallback flag as given.
class ScriptedBuilder : public EdgeBuilder {
 public:
  using Script = std::function<EdgeMap(std::span<const types::Fragment>, Root)>;
  ScriptedBuilder(std::string name, Script script, std::optional<std::string_view> category = std::nullopt,
                  bool fallback = false)
      : name_(std::move(name)), script_(std::move(script)), category_(category), fallback_(fallback) {}

  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override { return script_(fragments, root); }
  std::optional<std::string_view> category() const override { return category_; }
  std::string name() const override { return name_; }
  bool is_fallback() const override { return fallback_; }

 private:
  std::string name_;
  Script script_;
  std::optional<std::string_view> category_;
  bool fallback_;
};

// One ordered pair with its weight, for a fixed builder.
struct PairWeight {
  types::FragmentId source;
  types::FragmentId target;
  double weight = 0.0;
};

// A builder that returns these pairs with these weights (the first of repeats).
inline BuilderPtr fixed_builder(std::string name, std::vector<PairWeight> pairs,
                                std::optional<std::string_view> category = std::nullopt, bool fallback = false) {
  return std::make_unique<ScriptedBuilder>(
      std::move(name),
      [pairs](std::span<const types::Fragment>, Root) {
        EdgeMap map;
        for (const PairWeight& p : pairs) map.insert(p.source, p.target, p.weight);
        return map;
      },
      category, fallback);
}

inline PairWeight pair(const types::FragmentId& a, const types::FragmentId& b, double weight) { return {a, b, weight}; }

}  // namespace tavolin::edges::testing
