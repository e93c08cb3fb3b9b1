/*
 * Narrows fragment lists for the selection phases and prepares their weighted candidates. The
 * overlap and signature filters do their work on references, and their value overloads wrap them
 * and copy only the survivors. start_line_sizes must run before signature_fallbacks, over a list
 * that still holds the full fragments, since its table decides which signatures stay. Reference
 * results point at the caller's fragments and are valid only as long as those are.
 */
#include "interval/filters.hpp"

#include <algorithm>
#include <cmath>

#include "env/settings.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::interval {

namespace {

// Copies share the path and content texts of the fragments they copy.
std::vector<types::Fragment> split_by_membership(const std::vector<types::Fragment>& fragments,
                                                 const types::FragmentIdSet& ids, bool wanted) {
  std::vector<types::Fragment> out;
  for (const auto& fragment : fragments) {
    if (ids.contains(fragment.id) == wanted) out.push_back(fragment);
  }
  return out;
}

}  // namespace

std::vector<types::Fragment> fragments_in_set(const std::vector<types::Fragment>& fragments,
                                              const types::FragmentIdSet& ids) {
  return split_by_membership(fragments, ids, true);
}

std::vector<types::Fragment> fragments_not_in_set(const std::vector<types::Fragment>& fragments,
                                                  const types::FragmentIdSet& ids) {
  return split_by_membership(fragments, ids, false);
}

std::vector<types::FragmentId> ids_not_in(const types::FragmentIdSet& a, const types::FragmentIdSet& b) {
  std::vector<types::FragmentId> out;
  for (const types::FragmentId& id : a) {
    if (!b.contains(id)) out.push_back(id);
  }
  return out;
}

FragmentRefs without_overlaps(const FragmentRefs& fragments, const SpansByPath& spans) {
  FragmentRefs out;
  for (const types::Fragment* fragment : fragments) {
    if (!overlaps(spans, fragment->id.path_view(), span_of(fragment->id))) out.push_back(fragment);
  }
  return out;
}

std::vector<types::Fragment> without_overlaps(const std::vector<types::Fragment>& fragments, const SpansByPath& spans) {
  return types::copies_of(without_overlaps(types::refs_of(fragments), spans));
}

// Relies on the enum's order: FunctionSignature and every kind declared after it count as
// signatures, so a full kind added behind it would be misclassified.
bool is_signature_kind(types::FragmentKind kind) {
  return static_cast<uint8_t>(kind) >= static_cast<uint8_t>(types::FragmentKind::FunctionSignature);
}

StartLineSizes start_line_sizes(const FragmentRefs& fragments) {
  StartLineSizes sizes;
  for (const types::Fragment* fragment : fragments) {
    if (is_signature_kind(fragment->kind)) continue;
    // A missing entry starts at 0, so the first full fragment sets the size and larger ones on the
    // same line raise it.
    uint32_t& size = sizes[{std::string(fragment->id.path_view()), fragment->id.start}];
    size = std::max(size, tokens::tokens_of(*fragment));
  }
  return sizes;
}

StartLineSizes start_line_sizes(const std::vector<types::Fragment>& fragments) {
  return start_line_sizes(types::refs_of(fragments));
}

FragmentRefs signature_fallbacks(const FragmentRefs& fragments, const StartLineSizes& sizes, uint32_t threshold) {
  FragmentRefs out;
  for (const types::Fragment* fragment : fragments) {
    if (is_signature_kind(fragment->kind)) {
      // The comparator accepts string views, so the lookup builds no string for the path.
      auto it = sizes.find(std::make_pair(fragment->id.path_view(), fragment->id.start));
      const uint32_t size = it == sizes.end() ? kNoFullFragment : it->second;
      if (size <= threshold) continue;
    }
    out.push_back(fragment);
  }
  return out;
}

std::vector<types::Fragment> signature_fallbacks(const std::vector<types::Fragment>& fragments,
                                                 const StartLineSizes& sizes, uint32_t threshold) {
  return types::copies_of(signature_fallbacks(types::refs_of(fragments), sizes, threshold));
}

std::vector<BoltzmannCandidate> boltzmann_candidates(const std::vector<types::Fragment>& fragments,
                                                     const types::FragmentIdSet& core,
                                                     const types::FragmentIdMap<double>& scores, double t) {
  std::vector<BoltzmannCandidate> out;
  for (const auto& fragment : fragments) {
    if (core.contains(fragment.id) || tokens::tokens_of(fragment) == 0) continue;
    auto it = scores.find(fragment.id);
    const double score = it == scores.end() ? 0.0 : it->second;
    const double weight = score * std::exp(-(t * static_cast<double>(tokens::tokens_of(fragment))));
    // Drops fragments with no score or a negative one, and also those whose discount underflows to
    // zero at a high t. For scale, a score of 0.8 with t 0.01 and 100 tokens weighs 0.8 * exp(-1),
    // about 0.29.
    if (weight > 0.0) out.push_back({weight, fragment});
  }
  return out;
}

std::vector<utility::needs::Need> identifier_needs(const std::unordered_set<std::string>& identifiers) {
  // Read once per call, so all needs of one candidate carry the same weight.
  const double weight = env::RelatednessBonusSettings::get().identifier_need_weight;
  std::vector<utility::needs::Need> needs;
  needs.reserve(identifiers.size());
  for (const std::string& identifier : identifiers) needs.push_back({"definition", identifier, nullptr, weight});
  return needs;
}

}  // namespace tavolin::interval
