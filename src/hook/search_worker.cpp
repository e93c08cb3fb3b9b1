/*
 * Analyses the whole pending change once and sorts the findings by symbol, so that the search
 * handler can look up its names afterwards. impact_worker is the thread body; search_result_of
 * gathers the trimmed texts, the layout-only symbols and the partial flag from the report. The one
 * reply is either a tag or that result.
 */
#include "hook/search_worker.hpp"

#include <algorithm>
#include <vector>

#include "hook/review_worker.hpp"
#include "impact/budget.hpp"
#include "impact/road.hpp"
#include "impact/text_report.hpp"

namespace tavolin::hook {
namespace {

using Definitions = std::vector<impact::ChangedDefinition>;

// The changed definitions with a symbol, grouped by that exact text, report order kept.
std::map<std::string, Definitions> symbol_groups(const impact::ImpactReport& report) {
  std::map<std::string, Definitions> groups;
  for (const impact::ChangedDefinition& definition : report.changed)
    if (definition.symbol) groups[*definition.symbol].push_back(definition);
  return groups;
}

// Whether a searcher learns something from the group: a caller, an unresolved note or a missed-in file.
bool group_qualifies(const Definitions& group) {
  return std::any_of(group.begin(), group.end(), [](const impact::ChangedDefinition& d) {
    return !d.callers.empty() || d.unresolved.has_value() || !d.missed_in.empty();
  });
}

std::string group_text(const impact::ImpactReport& report, Definitions group) {
  // Trimming changes a report in place, and the caller's report still serves the other symbols;
  // with a copy for each, every symbol gets the full budget.
  impact::ImpactReport copy = report;
  copy.changed = std::move(group);
  impact::fit_to_budget(copy, kHookReportBudget, impact::hook_text_tokens);
  return impact::render_text(copy, impact::TextForm::Hook);
}

}  // namespace

std::set<std::string> layout_only_names(const impact::ImpactReport& report) {
  std::set<std::string> names;
  for (const std::string& location : report.layout_only) {
    // The first "::" ends the path: in "src/a.cpp::run (10-12)" it stands at 9, the symbol starts
    // at 11 and " (" follows at 14, which leaves "run". Later "::" stay in the symbol, so
    // "a.cpp::ns::run (3)" gives "ns::run".
    const size_t colons = location.find("::");
    if (colons == std::string::npos) continue;
    const size_t start = colons + 2;
    const size_t paren = location.find(" (", start);
    if (paren == std::string::npos) continue;
    names.insert(location.substr(start, paren - start));
  }
  return names;
}

std::map<std::string, std::string> hook_report_text(const impact::ImpactReport& report) {
  std::map<std::string, std::string> texts;
  for (auto& [symbol, group] : symbol_groups(report))
    if (group_qualifies(group)) texts.emplace(symbol, group_text(report, std::move(group)));
  return texts;
}

SearchResult search_result_of(const impact::ImpactReport& report) {
  SearchResult result;
  result.texts = hook_report_text(report);
  result.cosmetic = layout_only_names(report);
  result.partial = !report.limits.empty();
  return result;
}

void impact_worker(std::string root, util::Sender<SearchReply> reply) noexcept {
  try {
    auto report = impact::impact_scored_state(root, std::string("HEAD"), {}, scoring::ScoringMode::Ego, 0.6,
                                              kHookAnalysisSeconds);
    if (!report) {
      reply.send(std::string("error:pipeline"));
      return;
    }
    // An empty report gets no tag of its own here, unlike in the review worker: a complete result
    // without texts is what lets the handler say that a name has no callers.
    reply.send(search_result_of(*report));
  } catch (...) {
    // No reply: the sending end closes on return, which the handler reads as a failed worker.
  }
}

}  // namespace tavolin::hook
