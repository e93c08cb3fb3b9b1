// Orders of the selection: which changed fragment goes first when the budget
// is tight (cost order, interval order with the representative it compares),
// the priority levels of the core phase, and the token and weight orders of
// the modular objective. Every sort is stable.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "interval/chosen_intervals.hpp"
#include "interval/filters.hpp"
#include "types/fragment.hpp"

namespace tavolin::interval {

// Changed path -> priority: 0 code, 1 test, 2 configuration or documentation,
// 3 mechanical or layout-only, 4 generated. A path without an entry is 0.
using FilePriorities = std::unordered_map<std::string, uint8_t, PathHash, std::equal_to<>>;
using FragmentMap = types::FragmentIdMap<types::Fragment>;
using WeightMap = types::FragmentIdMap<double>;

inline constexpr uint32_t kZeroTokensRank = 1'000'000'000;

// Token count ascending (0 ranks as 1,000,000,000), line span, start line.
bool cost_order(const types::Fragment& a, const types::Fragment& b);
void sort_core_order(std::vector<types::Fragment>& fragments);

// The form a core fragment is shown in: its excerpt when that spans at most
// half its lines, else itself; and its substitute when that is cheaper.
struct Representative {
  const types::Fragment* form = nullptr;
  const types::Fragment* alternative = nullptr;  // none when null
};
Representative representative(const types::Fragment& fragment, const FragmentMap& substitutes,
                              const FragmentMap& excerpts);

uint8_t priority_of(const FilePriorities* priorities, std::string_view path);
// The fragment's entry, 0 when the map is absent or has none.
double weight_of(const WeightMap* weights, const types::Fragment& fragment);

// Priority ascending, then weight per token (of ta, tb, at least 1) descending
// in totalOrder, then path bytes, start line, end line.
bool interval_order(const FilePriorities* priorities, const WeightMap* weights, const types::Fragment& a,
                    uint32_t ta, const types::Fragment& b, uint32_t tb);

// The distinct priorities of the fragments' paths, ascending.
std::vector<uint8_t> priority_levels(const std::vector<types::Fragment>& fragments, const FilePriorities* priorities);

// Token count ascending, 0 first.
bool token_order(const types::Fragment& a, const types::Fragment& b);
void sort_by_tokens(std::vector<types::Fragment>& fragments);
// Weight descending.
bool weight_order(const BoltzmannCandidate& a, const BoltzmannCandidate& b);
void sort_by_weight(std::vector<BoltzmannCandidate>& candidates);

}  // namespace tavolin::interval
