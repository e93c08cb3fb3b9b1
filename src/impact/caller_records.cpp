/*
 * Turns a CallerList into the report's records. caller_records builds one per fragment through
 * record_of, folds those that describe the same caller, then sorts. Folding comes first because it
 * changes the weights and lines that the order depends on. One TestReachCache is passed along for
 * all records.
 */
#include "impact/caller_records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "bindings/reference.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/language_links.hpp"
#include "resource/run_budget.hpp"
#include "util/total_order.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;

// from_chars takes no "+", so one is removed first. "+" alone, "++5" and a value above 4294967295
// all give none.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The symbol has to be set, and the view returned points into it.
std::string_view before_bracket(const std::optional<std::string>& symbol) {
  return name_before_bracket(*symbol);
}

// Two records without a symbol count as the same name; one with and one without do not.
bool same_name(const ImpactCaller& a, const ImpactCaller& b) {
  if (!a.symbol || !b.symbol) return !a.symbol && !b.symbol;
  return before_bracket(a.symbol) == before_bracket(b.symbol);
}

void merge_into(ImpactCaller& kept, ImpactCaller& other) {
  auto a = parse_line_span(kept.lines), b = parse_line_span(other.lines);
  // "10-20" and "15-30" become "10-30". If either span cannot be parsed, the kept lines stay as
  // they are.
  if (a && b) kept.lines = lines_text(std::min(a->first, b->first), std::max(a->second, b->second));
  if (kept.symbol) kept.symbol = std::string(before_bracket(kept.symbol));
  kept.weight = std::max(kept.weight, other.weight);
  kept.sites.insert(kept.sites.end(), other.sites.begin(), other.sites.end());
  std::sort(kept.sites.begin(), kept.sites.end());
  kept.sites.erase(std::unique(kept.sites.begin(), kept.sites.end()), kept.sites.end());
  if (other.relation == "call") kept.relation = "call";
  // The test and the way it was reached are moved together, so they always come from the same
  // record.
  if (!kept.tested_by) {
    kept.tested_by = std::move(other.tested_by);
    kept.tested_via = std::move(other.tested_via);
  }
  // A known test makes the weaker file-level flag redundant, so the two are never set together
  // after a merge.
  kept.file_tested = kept.tested_by ? false : (kept.file_tested || other.file_tested);
}

ImpactCaller record_of(AnalysisContext& analysis, TestReachCache& cache, const CallerList& list, const Fragment& x) {
  const std::string& root = analysis.state->root;
  ImpactCaller record;
  record.path = bindings::relative_path(root, x.id.path_view());
  record.symbol = x.symbol;
  record.lines = lines_text(x.id.start, x.id.end);
  auto weight = list.weights.find(x.id);
  record.weight = rounded_weight(weight == list.weights.end() ? 0.0 : weight->second);
  // The answers go from strong to weak: a test that reaches the fragment, else a registration,
  // else whether the file is tested. Each is asked for only when the one before found nothing.
  if (std::optional<TestReach> reach = nearest_test(analysis, cache, x)) {
    record.tested_by = bindings::relative_path(root, reach->tested_by);
    record.tested_via = reach->tested_via;
  } else {
    record.registered_by = registered_by(analysis, x);
    if (!record.registered_by) record.file_tested = file_is_tested(analysis, x.id.path_view());
  }
  auto evidence = list.evidence.find(x.id);
  if (evidence != list.evidence.end()) {
    const bindings::BindingEvidence& found = evidence->second;
    record.evidence = found.verdict == bindings::Verdict::Bound ? "resolved" : "candidate";
    if (!found.reason.empty()) record.reason = std::string(found.reason);
    record.relation = std::string(relation_text(relation_of(found)));
    record.sites = found.lines;
  }
  return record;
}

}  // namespace

// For example, 0.0625 becomes 62.5, then 63, then 0.063.
double rounded_weight(double weight) { return std::round(weight * 1000.0) / 1000.0; }

std::vector<ImpactCaller> caller_records(AnalysisContext& analysis, TestReachCache& cache, const CallerList& list) {
  std::vector<ImpactCaller> records;
  records.reserve(list.callers.size());
  // When the budget check ends the loop, the remaining callers get no record; those already made
  // are still merged and ordered.
  for (size_t i = 0; i < list.callers.size() && resource::check_every(i, 1); ++i)
    records.push_back(record_of(analysis, cache, list, *list.callers[i]));
  records = merge_callers(std::move(records));
  order_callers(records);
  return records;
}

void order_callers(std::vector<ImpactCaller>& records) {
  std::stable_sort(records.begin(), records.end(), [](const ImpactCaller& a, const ImpactCaller& b) {
    // The integer keys give even a NaN weight a fixed place, which the sort needs for a consistent
    // order.
    int64_t ka = util::total_order_key(a.weight), kb = util::total_order_key(b.weight);
    if (ka != kb) return ka > kb;
    if (a.path != b.path) return a.path < b.path;
    // Lines are compared as text, so "10-12" comes before "9-9".
    return a.lines < b.lines;
  });
}

std::vector<ImpactCaller> merge_callers(std::vector<ImpactCaller> records) {
  std::vector<ImpactCaller> merged;
  for (ImpactCaller& record : records) {
    // Done before merging so that the union of sites includes this record: "12-30" gives site 12.
    if (record.sites.empty())
      if (std::optional<uint32_t> start = parse_u32(std::string_view(record.lines).substr(0, record.lines.find('-'))))
        record.sites = {*start};
    auto kept = std::find_if(merged.begin(), merged.end(), [&](const ImpactCaller& r) {
      // Evidence has to match too, so a resolved caller and a candidate of the same name stay
      // separate records.
      return r.path == record.path && r.evidence == record.evidence && same_name(r, record);
    });
    if (kept == merged.end()) merged.push_back(std::move(record));
    else merge_into(*kept, record);
  }
  return merged;
}

// The order of the two numbers is not checked: "20-10" is returned as it stands. "12" and "1-2-3"
// give none.
std::optional<std::pair<uint32_t, uint32_t>> parse_line_span(std::string_view lines) {
  size_t dash = lines.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> start = parse_u32(lines.substr(0, dash)), end = parse_u32(lines.substr(dash + 1));
  if (!start || !end) return std::nullopt;
  return std::make_pair(*start, *end);
}

}  // namespace tavolin::impact
