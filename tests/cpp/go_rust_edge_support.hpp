// Shared pieces of the Go and Rust builder tests: fragments with content, a
// content cache over a map that counts its look-ups, path lists, the weight
// of one pair, and a run budget that stops at its second poll.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edge_test_support.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"

namespace tavolin::edges::go_rust_testing {

using testing::fragment;

inline types::Fragment code(const std::string& path, std::string content, uint32_t start = 1, uint32_t tokens = 10) {
  return fragment(path, start, start + 1, tokens, types::FragmentKind::Chunk, std::move(content));
}

inline std::optional<double> weight(const EdgeMap& map, const types::Fragment& a, const types::Fragment& b) {
  return map.weight(a.id, b.id);
}

// Whether any edge leaves the fragment.
inline bool links_from(const EdgeMap& map, const types::Fragment& f) {
  bool links = false;
  map.for_each([&](const types::FragmentId& source, const types::FragmentId&, double) { links = links || source == f.id; });
  return links;
}

class MapCache : public ContentCache {
 public:
  MapCache(std::initializer_list<std::pair<const std::string, std::string>> texts) : texts_(texts) {}
  SharedText text(std::string_view path) override {
    ++lookups;
    auto it = texts_.find(std::string(path));
    return it == texts_.end() ? nullptr : make_shared_text(it->second);
  }
  int lookups = 0;

 private:
  std::map<std::string, std::string> texts_;
};

inline std::vector<CandidateEntry> entries(std::initializer_list<const char*> paths) {
  std::vector<CandidateEntry> out;
  for (const char* p : paths) out.push_back({p});
  return out;
}

inline std::vector<std::string> paths_of(const std::vector<CandidateEntry>& list) {
  std::vector<std::string> out;
  for (const CandidateEntry& e : list) out.push_back(e.path);
  return out;
}

// A budget whose first poll goes on and whose second one stops (as a deadline).
inline resource::BudgetHandle budget_stopping_at_second_poll() {
  test_support::ScopedEnv polls("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "1");
  resource::ResourceLimits limits = resource::ResourceLimits::unlimited();
  limits.max_wall_secs = 3600;
  return resource::RunBudget::create(limits, resource::kUnlimited);
}

}  // namespace tavolin::edges::go_rust_testing
