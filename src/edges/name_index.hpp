// The name index language builders fill with the names their fragments
// define, and the discover step most of them share: the candidate files whose
// file name or path carries one of the names the changed files mention.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"

namespace tavolin::edges::base {

// Lower-cased name -> the fragments filed under it, in filing order, repeats kept.
using NameIndex = std::unordered_map<std::string, std::vector<types::FragmentId>>;

void index_names(NameIndex& index, std::unordered_set<std::string> names, const types::FragmentId& id);

// The candidates (not changed files) that a name matches by file name, or by
// an occurrence in the root-relative path between component boundaries; in
// the candidates' order.
std::vector<CandidateEntry> discover_by_names(const std::unordered_set<std::string>& names,
                                              std::span<const CandidateEntry> changed,
                                              std::span<const CandidateEntry> candidates, Root root);

}  // namespace tavolin::edges::base
