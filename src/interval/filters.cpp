#include "interval/filters.hpp"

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

}  // namespace tavolin::interval
