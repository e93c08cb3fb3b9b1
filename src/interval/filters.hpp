// Candidate filters of the selection: the fragments inside or outside a set of
// identifiers, the identifiers one set lacks, the fragments that overlap
// nothing taken, the signatures offered only where their full definition does
// not fit, the weighted candidates of the modular objective, and needs made of
// a fragment's own identifiers. Every filter yields copies in source order;
// the greedy's filters also come over references, so its many candidates are not copied.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "interval/chosen_intervals.hpp"
#include "types/fragment.hpp"
#include "types/fragment_refs.hpp"
#include "utility/needs.hpp"

namespace tavolin::interval {

// A copy of each fragment whose identifier is in `ids`, in list order.
std::vector<types::Fragment> fragments_in_set(const std::vector<types::Fragment>& fragments,
                                              const types::FragmentIdSet& ids);
// A copy of each fragment whose identifier is not in `ids`, in list order.
std::vector<types::Fragment> fragments_not_in_set(const std::vector<types::Fragment>& fragments,
                                                  const types::FragmentIdSet& ids);

// Each identifier of `a` that `b` does not hold, in a's iteration order.
std::vector<types::FragmentId> ids_not_in(const types::FragmentIdSet& a, const types::FragmentIdSet& b);

using types::FragmentRefs;

// A copy of each fragment whose span overlaps no taken span of its file.
std::vector<types::Fragment> without_overlaps(const std::vector<types::Fragment>& fragments, const SpansByPath& spans);
FragmentRefs without_overlaps(const FragmentRefs& fragments, const SpansByPath& spans);

// "function_signature" to "enum_signature".
bool is_signature_kind(types::FragmentKind kind);

// (path, start line) -> the largest token count of a full fragment starting there.
struct StartLineLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::pair<std::string_view, uint32_t>(a.first, a.second) < std::pair<std::string_view, uint32_t>(b.first, b.second);
  }
};
using StartLineSizes = std::map<std::pair<std::string, uint32_t>, uint32_t, StartLineLess>;
// A size taken for a start line without any full fragment.
inline constexpr uint32_t kNoFullFragment = 1'000'000'000;

// The largest token count of the full-kind fragments per (path, start line).
StartLineSizes start_line_sizes(const std::vector<types::Fragment>& fragments);
StartLineSizes start_line_sizes(const FragmentRefs& fragments);
// Full-kind fragments, and each signature whose start line's size (absent:
// 1,000,000,000) is above `threshold`.
std::vector<types::Fragment> signature_fallbacks(const std::vector<types::Fragment>& fragments,
                                                 const StartLineSizes& sizes, uint32_t threshold);
FragmentRefs signature_fallbacks(const FragmentRefs& fragments, const StartLineSizes& sizes, uint32_t threshold);

struct BoltzmannCandidate {
  double weight = 0.0;
  types::Fragment fragment;
};

// For each non-core fragment with tokens: weight = score (0 when absent) times
// exp(-(t * tokens)); yielded when the weight is above 0.
std::vector<BoltzmannCandidate> boltzmann_candidates(const std::vector<types::Fragment>& fragments,
                                                     const types::FragmentIdSet& core,
                                                     const types::FragmentIdMap<double>& scores, double t);

// One "definition" need per identifier, with the identifier-need weight, in
// the set's iteration order: a candidate's own names when no needs exist.
std::vector<utility::needs::Need> identifier_needs(const std::unordered_set<std::string>& identifiers);

}  // namespace tavolin::interval
