// Helpers of the language and configuration builder tests: fragments whose
// identifier sets are filled as the parsers fill them, edge lookups, the one
// edge check a builder test goes through (`expect_edges`), a
// content cache that counts its lookups, discover calls below "/r", a run
// budget that stops at its second poll, and texts drawn from pieces for the
// hand scans.
#pragma once

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "edge_test_support.hpp"
#include "identifiers/identifiers.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"

namespace tavolin::edges::testing {

// `rounds` texts of up to 23 pieces each, drawn by a fixed xorshift, each handed to `check`.
template <size_t N, class Check>
void for_each_drawn_text(const char* const (&pieces)[N], int rounds, Check&& check) {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    for (size_t n = next() % 24; n > 0; --n) text += pieces[next() % N];
    check(text);
  }
}

inline types::Fragment code(const std::string& path, uint32_t start, uint32_t end, const std::string& content,
                            uint32_t tokens = 1, types::FragmentKind kind = types::FragmentKind::Chunk) {
  types::Fragment f = fragment(path, start, end, tokens, kind, content);
  f.identifiers = identifiers::identifier_set(content, identifiers::FRAGMENT_MIN_LEN);
  return f;
}

// Lines start..start+1 of `content`, without identifiers.
inline types::Fragment code(const std::string& path, std::string content, uint32_t start = 1, uint32_t tokens = 10) {
  return fragment(path, start, start + 1, tokens, types::FragmentKind::Chunk, std::move(content));
}

// A fragment of `content` from line `start`, its identifiers and a token count of its size.
inline types::Fragment fragment(const std::string& path, const std::string& content, uint32_t start = 1) {
  types::Fragment f;
  const uint32_t lines = static_cast<uint32_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  f.id = types::fragment_id(make_shared_text(path), start, start + lines - 1);
  f.content = make_shared_text(content);
  f.identifiers = identifiers::identifier_set(content, 3);
  f.token_count = static_cast<uint32_t>(content.size());
  return f;
}

inline std::optional<double> weight_of(const EdgeMap& map, const types::FragmentId& a, const types::FragmentId& b) {
  return map.weight(a, b);
}

inline std::optional<double> weight_of(const EdgeMap& map, const types::Fragment& a, const types::Fragment& b) {
  return weight_of(map, a.id, b.id);
}

// The weight of a -> b, or 0.
inline double weight(const EdgeMap& map, const types::Fragment& a, const types::Fragment& b) {
  return weight_of(map, a.id, b.id).value_or(0.0);
}

// One edge a builder test expects: from -> to at this weight, or no edge at all (std::nullopt).
struct ExpectedEdge {
  const types::Fragment& from;
  const types::Fragment& to;
  std::optional<double> weight;
};

// Builds the fragments with the builder below "/r" and checks every expected edge (a weight of 0
// also holds for a missing edge); returns the map for further checks. Builder tests check their
// edges here, so a change of the builder interface edits this helper alone.
inline EdgeMap expect_edges(const EdgeBuilder& builder, const std::vector<types::Fragment>& fragments,
                            std::initializer_list<ExpectedEdge> expected) {
  EdgeMap map = builder.build(fragments, std::string_view("/r"));
  for (const ExpectedEdge& edge : expected) {
    const std::optional<double> found = weight_of(map, edge.from, edge.to);
    if (edge.weight) {
      EXPECT_DOUBLE_EQ(found.value_or(0.0), *edge.weight) << edge.from.id.path_view() << " -> " << edge.to.id.path_view();
    } else {
      EXPECT_FALSE(found) << edge.from.id.path_view() << " -> " << edge.to.id.path_view();
    }
  }
  return map;
}

// Whether any edge leaves the fragment.
inline bool links_from(const EdgeMap& map, const types::Fragment& f) {
  bool links = false;
  map.for_each([&](const types::FragmentId& source, const types::FragmentId&, double) { links = links || source == f.id; });
  return links;
}

inline std::vector<CandidateEntry> entries(const std::vector<std::string>& paths) {
  std::vector<CandidateEntry> out;
  for (const std::string& p : paths) out.push_back({p});
  return out;
}

inline std::vector<std::string> paths_of(const std::vector<CandidateEntry>& found) {
  std::vector<std::string> out;
  for (const CandidateEntry& c : found) out.push_back(c.path);
  return out;
}

// Texts by path; every lookup is counted, hit or miss.
class MapCache : public ContentCache {
 public:
  MapCache(std::initializer_list<std::pair<const std::string, std::string>> texts = {}) : texts_(texts) {}
  explicit MapCache(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
  SharedText text(std::string_view path) override {
    ++lookups;
    auto it = texts_.find(std::string(path));
    return it == texts_.end() ? nullptr : make_shared_text(it->second);
  }
  void read_ahead(std::span<const std::string> paths) override { read_aheads.emplace_back(paths.begin(), paths.end()); }
  size_t lookups = 0;
  std::vector<std::vector<std::string>> read_aheads;  // the paths of every read-ahead hint

 private:
  std::map<std::string, std::string> texts_;
};

// The builder's discover over files below the root "/r" (paths given without it), texts from the cache.
inline std::vector<std::string> discovered(const EdgeBuilder& builder, std::vector<std::string> changed,
                                           std::vector<std::string> candidates,
                                           std::map<std::string, std::string> texts) {
  std::vector<CandidateEntry> c, k;
  for (auto& p : changed) c.push_back({"/r/" + p});
  for (auto& p : candidates) k.push_back({"/r/" + p});
  std::map<std::string, std::string> cached;
  for (auto& [p, t] : texts) cached["/r/" + p] = t;
  MapCache cache(std::move(cached));
  std::vector<std::string> out;
  for (const CandidateEntry& e : builder.discover(c, k, std::string_view("/r"), cache)) out.push_back(e.path.substr(3));
  return out;
}

// A budget whose first poll goes on and whose second one stops (as a deadline).
inline resource::BudgetHandle budget_stopping_at_second_poll() {
  test_support::ScopedEnv polls("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "1");
  resource::ResourceLimits limits = resource::ResourceLimits::unlimited();
  limits.max_wall_secs = 3600;
  return resource::RunBudget::create(limits, resource::kUnlimited);
}

// One edge of a map: source path and start line, target path and start line, weight.
using MapPair = std::tuple<std::string, uint32_t, std::string, uint32_t, double>;
using ThreadedMap = std::pair<std::vector<types::FragmentId>, std::set<MapPair>>;

// The map `build()` writes on so many threads: its identities in their order and its pairs.
template <class Build>
ThreadedMap map_on(int threads, Build&& build) {
  tbb::task_arena arena(threads);
  return arena.execute([&] {
    EdgeMap map = build();
    std::set<MapPair> pairs;
    map.for_each([&](const types::FragmentId& a, const types::FragmentId& b, double w) {
      pairs.emplace(std::string(a.path_view()), a.start, std::string(b.path_view()), b.start, w);
    });
    return ThreadedMap(std::vector<types::FragmentId>(map.identities().begin(), map.identities().end()), pairs);
  });
}

}  // namespace tavolin::edges::testing
