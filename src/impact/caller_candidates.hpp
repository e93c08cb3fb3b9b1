// The fragments outside the diff that call or reference one changed
// definition: the graph's edges into it, a name search through fragments
// whose edges were capped, pytest fixture users, the Kotlin and Go
// resolvers' reference sites and Kotlin overriding members; then anonymous
// pieces lifted to their named container and what lies in the definition or
// the diff removed. Also whether the diff itself uses the definition.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "impact/analysis_context.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/changed_definitions.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

// The callers of one definition: fragments in (path, start, end) order, the
// weight of each caller, and the evidence of those a binding found.
struct CallerList {
  std::vector<const types::Fragment*> callers;
  types::FragmentIdMap<double> weights;
  types::FragmentIdMap<bindings::BindingEvidence> evidence;
  bool called_in_diff = false;
};

// The callers of the definition the facts describe, in the order above;
// `excluded` holds the definitions the exclusion test set aside.
CallerList collect_callers(AnalysisContext& analysis, const DefinitionFacts& facts,
                           const types::FragmentIdSet& excluded);

// The Go facts collect_callers will bind for each Go definition, made ahead
// in one walk on the pool: the facts are per file and independent, so each
// definition's own walk finds its files' facts already made.
void prefetch_go_caller_facts(AnalysisContext& analysis, std::span<const DefinitionFacts* const> definitions);

// A core fragment (unless excluded); without a symbol query, any fragment overlapping changed lines.
bool is_inside_diff(const AnalysisContext& analysis, const types::FragmentIdSet& excluded, const types::FragmentId& id);

// The fragment's lines meet a hunk's new-side span; without hunks, its file is a changed file.
bool overlaps_changed_lines(const AnalysisContext& analysis, const types::FragmentId& id);

// The capped fragments of a file that are not yet examined and whose
// identifiers, lower-cased, hold the lower-cased name, in list order.
std::vector<const types::Fragment*> find_by_name(std::span<const types::Fragment* const> capped,
                                                 std::string_view name, const types::FragmentIdSet& examined);

}  // namespace tavolin::impact
