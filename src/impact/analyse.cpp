#include "impact/analyse.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "bindings/reference.hpp"
#include "bindings/targets.hpp"
#include "git/queries.hpp"
#include "pathutil/pathutil.hpp"
#include "impact/caller_candidates.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/changed_definitions.hpp"
#include "impact/commit_counts.hpp"
#include "impact/contracts.hpp"
#include "impact/definition_analysis.hpp"
#include "impact/late_release.hpp"
#include "impact/parse_status.hpp"
#include "impact/removed_declarations.hpp"
#include "impact/stale_references.hpp"
#include "util/utf8.hpp"

namespace tavolin::impact {
namespace {

using resource::LimitReason;

// The calling thread's budget, request timeout and cancel flag, put around a
// job the pool may run on another thread, so its polls and git children
// answer to the request.
struct RequestThreadState {
  resource::BudgetHandle budget = resource::current_budget();
  uint64_t timeout = resource::request_timeout();
  resource::CancelFlag cancel = resource::current_cancel_flag();

  template <class Job>
  void run(Job&& job) const {
    resource::BudgetScope budget_scope(budget);
    resource::RequestTimeoutScope timeout_scope(timeout);
    resource::CancelFlagScope cancel_scope(cancel);
    job();
  }
};

// What the per-definition loop hands to the phases after it.
struct LoopFindings {
  std::vector<PublicApiEntry> public_api;
  TestReachCache test_reach;
};

// A changed definition opened ahead of the loop: its facts, or the
// layout-only line it gave instead.
struct OpenedDefinition {
  std::optional<DefinitionFacts> facts;
  std::vector<std::string> layout_only;
};

// Opening reads only the run, so every definition is opened before the loop
// and their commit counts can be asked side by side.
std::vector<OpenedDefinition> open_definitions(const AnalysisContext& context, const CandidateList& candidates) {
  std::vector<OpenedDefinition> opened(candidates.definitions.size());
  for (size_t position = 0; position < opened.size() && resource::check_every(position, 1); ++position) {
    ImpactReport scratch;
    opened[position].facts = open_definition(*candidates.definitions[position], context, candidates, scratch);
    opened[position].layout_only = std::move(scratch.layout_only);
  }
  return opened;
}

// Each opened definition's commit count by position; 0 for those not counted.
std::vector<uint64_t> counts_by_position(const AnalysisContext& context, const std::vector<OpenedDefinition>& opened) {
  std::vector<CountQuestion> questions;
  for (size_t position = 0; position < opened.size() && position < kMaxCountedDefinitions; ++position)
    if (const std::optional<DefinitionFacts>& facts = opened[position].facts)
      questions.push_back({position, facts->definition->id.start, facts->definition->id.end, facts->path});
  std::vector<uint64_t> answers = commit_counts(context.state->root, context.commit_range, context.deadline,
                                                questions, context.state->budget);
  std::vector<uint64_t> counts(opened.size(), 0);
  for (size_t i = 0; i < questions.size(); ++i) counts[questions[i].index] = answers[i];
  return counts;
}

// The oversized files are read once for every name the loop will ask them about.
void ask_oversized_names(const AnalysisContext& context, const std::vector<OpenedDefinition>& opened) {
  for (const OpenedDefinition& definition : opened)
    if (definition.facts && definition.facts->symbol) context.links->oversized.asked.insert(*definition.facts->symbol);
}

// The Go callers of every definition are looked for through every Go file by
// name, so the names are asked before the loop and searched for together.
void ask_go_names(const AnalysisContext& context, const std::vector<OpenedDefinition>& opened) {
  for (const OpenedDefinition& definition : opened) {
    if (!definition.facts || !is_go_path(definition.facts->definition->id.path_view())) continue;
    if (std::optional<std::string> name = bindings::go_declaration_name(*definition.facts->definition))
      context.links->go_naming.asked.insert(std::move(*name));
  }
}

// The Go facts the loop's caller searches bind are made before it, side by side.
void prefetch_go_callers(AnalysisContext& context, const std::vector<OpenedDefinition>& opened) {
  std::vector<const DefinitionFacts*> definitions;
  for (const OpenedDefinition& definition : opened)
    if (definition.facts) definitions.push_back(&*definition.facts);
  prefetch_go_caller_facts(context, definitions);
}

// One iteration per changed definition, polling first; a stop ends the loop
// and keeps what earlier iterations gathered. A count taken ahead is used
// only while the analysis deadline has not passed, as asking then would.
void analyse_definitions(AnalysisContext& context, const CandidateList& candidates, ImpactReport& report,
                         LoopFindings& findings) {
  const resource::BudgetHandle& budget = context.state->budget;
  std::vector<OpenedDefinition> opened = open_definitions(context, candidates);
  std::vector<uint64_t> counts = counts_by_position(context, opened);
  ask_oversized_names(context, opened);
  ask_go_names(context, opened);
  prefetch_go_callers(context, opened);
  for (size_t position = 0; position < opened.size(); ++position) {
    if (!budget->poll()) break;
    OpenedDefinition& definition = opened[position];
    std::move(definition.layout_only.begin(), definition.layout_only.end(), std::back_inserter(report.layout_only));
    if (!definition.facts) continue;
    uint64_t commits = platform::now() < context.deadline ? counts[position] : 0;
    analyse_definition(context, *definition.facts, candidates, commits, report, findings.test_reach,
                       findings.public_api);
  }
}

std::string relative_text(const std::string& root, const std::string& path) {
  return bindings::relative_path(root, util::lossy_utf8(path));
}

// The ledger names limited files below the root, so the changed paths are compared in that form.
std::vector<LimitReason> report_limits(const AnalysisContext& context) {
  std::unordered_set<std::string> changed;
  for (const std::string& path : context.changed_paths) changed.insert(relative_text(context.state->root, path));
  resource::Ledger ledger =
      context.state->budget->ledger({}, [&](const std::string& path) { return changed.contains(path); });
  std::erase(ledger.limit_reasons, LimitReason::FragmentLimit);
  return std::move(ledger.limit_reasons);
}

}  // namespace

AnalysisContext set_up_context(const pipeline::ScoredState& state, const std::optional<std::string>& range_text,
                               const std::optional<std::string>& symbol, platform::Instant deadline) {
  AnalysisContext context;
  context.state = &state;
  context.range_text = state.range_text ? state.range_text : range_text;
  context.symbol = symbol;
  context.deadline = deadline;
  context.changed_paths = changed_path_set(state);
  context.changed_line_spans = line_spans(state.diff_files);
  context.commit_range = commit_range(context.range_text, state.commit_count);
  context.base_revision = base_revision(context.range_text);
  // The indexes read only the run and each fills members of its own, so they are made side by side.
  const RequestThreadState request;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { request.run([&] { context.fragments = fragment_map(state.fragments); }); },
                         [&] {
                           request.run([&] {
                             context.test_links = test_links(state);
                             context.test_fragments = test_fragments(state.root, state.fragments);
                             // A changed definition's callers ask for their tests: the index the
                             // first question would build is built here, beside the others.
                             if (!state.core_ids.empty() && !context.test_fragments.empty())
                               context.links->test_texts.emplace(context.test_fragments, state.budget);
                           });
                         },
                         [&] { request.run([&] { build_repository_context(context); }); },
                         [&] { request.run([&] { index_files(context, state.fragments); }); });
  });
  return context;
}

ImpactReport analyse(const pipeline::ScoredState& state, const std::optional<std::string>& range_text,
                     const std::optional<std::string>& symbol, platform::Instant deadline) {
  resource::BudgetScope budget_scope(state.budget);
  AnalysisContext context = set_up_context(state, range_text, symbol, deadline);
  CandidateList candidates = finish_candidates(seed_candidates(context), context);

  ImpactReport report;
  LoopFindings findings;
  analyse_definitions(context, candidates, report, findings);
  if (!symbol && state.budget->poll()) {
    removed_declarations(context, report);
  }
  sort_changed(report.changed);

  std::vector<std::string> relative = relative_changed_paths(state);
  collect_contracts(context, relative, std::move(findings.public_api), report);
  if (!symbol && (!state.deleted_files.empty() || !state.renamed_files.empty())) {
    find_stale_references(context, report);
  }
  report.unanalysed_files = parse_file_status(state, relative);
  assemble(context, range_text, relative, report);
  release_context_later(std::move(context));
  return report;
}

void sort_changed(std::vector<ChangedDefinition>& changed) {
  std::stable_sort(changed.begin(), changed.end(), [](const ChangedDefinition& a, const ChangedDefinition& b) {
    if (a.callers.size() != b.callers.size()) return a.callers.size() > b.callers.size();
    if (a.commits != b.commits) return a.commits > b.commits;
    if (a.path != b.path) return a.path < b.path;
    return a.lines < b.lines;
  });
}

std::vector<std::string> relative_changed_paths(const pipeline::ScoredState& state) {
  std::vector<std::string> relative;
  relative.reserve(state.changed_files.size());
  for (const std::string& path : state.changed_files) relative.push_back(relative_text(state.root, path));
  return relative;
}

void split_changed_paths(const std::vector<std::string>& relative, const pipeline::ScoredState& state,
                         ImpactReport& report) {
  std::unordered_set<std::string> untracked;
  for (const std::string& path : state.untracked_files) untracked.insert(relative_text(state.root, path));
  for (const std::string& path : relative)
    (untracked.contains(path) ? report.untracked_files : report.changed_files).push_back(path);
}

std::string report_name(const std::string& root) {
  auto name = pathutil::file_name(root);
  return util::lossy_utf8(name ? *name : std::string_view(root));
}

// The working tree without a range is compared with the index, not HEAD: a
// report that found no change there says so only when the index differs.
bool compares_with_the_index(const ImpactReport& report) {
  return !report.range && !report.index_tree && !report.symbol && report.changed_files.empty() &&
         report.untracked_files.empty() && report.deleted_files.empty();
}

void assemble(const AnalysisContext& context, const std::optional<std::string>& range_argument,
              const std::vector<std::string>& relative_paths, ImpactReport& report) {
  const pipeline::ScoredState& state = *context.state;
  report.limits = report_limits(context);
  report.lockfile_changes = state.lockfile_changes;
  report.empty = report_is_empty(report);
  report.name = report_name(state.root);
  if (!context.symbol && range_argument && !range_argument->empty()) report.range = range_argument;
  report.index_tree = state.staged_revision;
  report.symbol = context.symbol;
  split_changed_paths(relative_paths, state, report);
  report.deleted_files = state.deleted_files;
  report.tests_known = !context.test_fragments.empty() || !context.test_links.empty();
  report.withheld_files = state.policy_excluded_count + state.budget->noted_path_count();
  report.commit_count = state.commit_count;
  report.budget_tokens = kDefaultImpactBudget;
  report.staged_changes = compares_with_the_index(report) && git::index_differs_from_head(state.root).value_or(false);
}

}  // namespace tavolin::impact
