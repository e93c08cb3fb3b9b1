#include "pipeline/driver.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <thread>

#include "candidate_files/listing.hpp"
#include "discovery/ensemble.hpp"
#include "edges/history/cochange.hpp"
#include "edges/registry.hpp"
#include "effective_config/strict_mode.hpp"
#include "env/settings.hpp"
#include "fragmentation/generated.hpp"
#include "fragmentation/parse_stage.hpp"
#include "git/queries.hpp"
#include "git/range.hpp"
#include "git/side_by_side.hpp"
#include "git/watched_command.hpp"
#include "identifiers/identifiers.hpp"
#include "pipeline/request/resolve_path.hpp"
#include "pipeline/request/scope.hpp"
#include "pipeline/symbol_targeting.hpp"
#include "platform/clock.hpp"
#include "scoring/scoring_stage.hpp"
#include "source/source_reader.hpp"
#include "token_corpus/record_writer.hpp"
#include "util/free_beside.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::pipeline {
namespace {

double ms_between(platform::Instant from, platform::Instant to) {
  return to > from ? platform::elapsed_ms(from, to) : 0.0;
}

// Untracked files count for the working tree, a single revision and a
// duration window; not for two revisions compared.
bool includes_untracked(const git::ResolvedRange& resolved) {
  return !(resolved.range && !resolved.window && resolved.range->find("..") != std::string::npos);
}

// The co-change builder starts from the range's head commit, HEAD without
// one. Its log is read from here on beside the stages before the graph build,
// which waited for that git child on a small tree.
void store_history_head(const std::string& root, const ChangeSet& changes, resource::RunBudget& budget) {
  if (std::optional<std::string> id = git::verify_rev(root, changes.head_revision.value_or("HEAD")))
    budget.set_history_head(std::move(*id));
  if (!edges::disabled_builder_names().contains("cochange")) edges::history::cochange::read_log_ahead(root);
}

// The request's range as the change collection and provenance see it.
struct RangeRequest {
  std::optional<std::string> text;  // the diff argument; none for the working tree and symbols
  std::optional<git::IndexSnapshot> snapshot;
};

fragmentation::ParseRequest parse_request(const std::vector<std::string>& files, const std::string& root,
                                          const ChangeSet& changes, git::WatchedCommand& batch, bool must_parse,
                                          const resource::BudgetHandle& budget) {
  fragmentation::ParseRequest request;
  request.files = files;
  request.root = root;
  request.revisions = changes.revisions;
  request.reader = &batch;
  request.must_parse = must_parse;
  if (must_parse) request.hunks = changes.ranges;
  request.budget = budget;
  return request;
}

// The per-run records of the patch whose path has a changed range.
std::vector<change_class::ChangeRun> diff_records(const std::string& root, const ChangeSet& changes) {
  std::unordered_set<std::string> changed;
  for (const ChangedRange& range : changes.ranges) {
    if (!range.path) continue;
    if (std::optional<std::string> relative = relative_form(root, *range.path)) changed.insert(std::move(*relative));
  }
  std::vector<change_class::ChangeRun> records = change_class::parse_diff_hunks(changes.diff_text);
  std::erase_if(records, [&](const change_class::ChangeRun& run) { return !changed.contains(run.path); });
  return records;
}

// The universe walk, skipped when the run is already stopped.
std::vector<std::string> candidate_list(const std::string& root, const ChangeSet& changes,
                                        const std::vector<std::string>& pathspecs, resource::RunBudget& budget) {
  std::vector<std::string> candidates;
  if (budget.poll()) {
    candidates = candidate_files::list_repository_files(root, candidate_files::ExcludedSet(changes.changed_files),
                                                        pathspecs, budget);
    if (candidates.size() > budget.limits().max_candidate_files) {
      candidates.resize(budget.limits().max_candidate_files);
      budget.record_limit(resource::LimitReason::CandidateLimit);
    }
  } else {
    budget.record_limit(resource::LimitReason::DiscoveryTruncated);
  }
  budget.set_candidate_files(candidates.size());
  return candidates;
}

bool commit_signal_enabled() { return env::commit_signal_on(); }

// Each discovered path made canonical on the pool: thousands of them, each a
// walk over its components, held up the stage's end on one thread. A stopped
// run keeps the paths before the first one left unresolved.
std::vector<std::string> resolved_paths(const std::vector<discovery::DiscoveredFile>& files, const std::string& root) {
  std::vector<std::string> resolved(files.size());
  std::vector<char> done(files.size(), 0);
  const BaseResolver resolve(root);
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      resource::BudgetScope installed(budget);
      if (!resource::check_every(i, 64)) return;
      resolved[i] = resolve(files[i].path);
      done[i] = 1;
    });
  });
  resolved.resize(std::ranges::find(done, 0) - done.begin());
  return resolved;
}

struct Discovered {
  std::vector<std::string> paths;  // resolved against the root, in the ensemble's order
  provenance::DiscoveryMap sources;
  source::ContentCache texts;  // the candidates' texts the sources read, kept for the parse
  token_corpus::RecordWriter records;  // the token cache's new records, stored while the stages go on
  std::shared_ptr<std::jthread> context_release;  // the rest of the context, being freed
};

// The rest of discovery's context (its corpus, the candidate list) freed
// beside the parse: tens of milliseconds on this thread held up every
// request, a stopped one most of all.
std::shared_ptr<std::jthread> release_context(std::unique_ptr<discovery::DiscoveryContext> context) {
  context->reader = nullptr;  // that thread may outlive the request: no git child may go with it
  return util::free_beside(std::move(context));
}

Discovered discover(const std::string& root, const ChangeSet& changes, std::vector<std::string> candidates,
                    const effective_config::ScoringKnobs& knobs, bool reverse_reference) {
  auto owned = std::make_unique<discovery::DiscoveryContext>();
  discovery::DiscoveryContext& context = *owned;
  context.root = root;
  context.changed = changes.changed_files;
  context.content_cache = load_content_cache(root, candidates);
  context.candidates = std::move(candidates);
  context.diff_text = *changes.diff_text;
  context.signal_identifiers = signal_identifiers(root, changes);
  context.reader = source::current_reader();
  discovery::TaggedPaths tagged;
  {
    const discovery::EnsembleDiscovery ensemble =
        discovery::ensemble_sources(knobs.bm25_discovery_top_k, reverse_reference);
    tagged = discovery::run_ensemble(ensemble, context);
  }
  Discovered out;
  out.texts = std::move(context.content_cache);
  out.records = context.release_records();
  std::vector<std::string> resolved = resolved_paths(tagged.files, root);
  for (size_t i = 0; i < resolved.size(); ++i) {
    out.sources.emplace(resolved[i], std::string(tagged.files[i].source));
    out.paths.push_back(std::move(resolved[i]));
  }
  out.context_release = release_context(std::move(owned));
  return out;
}

// Discovery's texts and paths and the set of fragments seen are freed beside
// the later stages, and that thread also waits for the freeing of the rest of
// discovery's context: hundreds of megabytes given back held up the request
// on the calling thread, most of all after a stop.
std::shared_ptr<std::jthread> release_after_parse(source::ContentCache texts, types::FragmentIdSet seen,
                                                  std::vector<std::string> paths,
                                                  std::vector<types::Fragment> dropped,
                                                  std::shared_ptr<std::jthread> context_release) {
  texts.stop_reading();  // that thread may outlive the request: no git child may go with it
  return util::free_beside(std::move(texts), std::move(seen), std::move(paths), std::move(dropped),
                     std::move(context_release));
}

// A run stopped by the end of the parse scores the changed files' fragments
// alone, which lead the list: the discovered ones its stop cut short would
// hold up its end through every later stage, each a pass over all of them.
// The rest is handed back to be freed off this thread.
std::vector<types::Fragment> keep_changed_only(std::vector<types::Fragment>& fragments, size_t changed_count) {
  std::vector<types::Fragment> dropped = std::move(fragments);
  fragments.assign(std::make_move_iterator(dropped.begin()),
                   std::make_move_iterator(dropped.begin() + static_cast<std::ptrdiff_t>(changed_count)));
  return dropped;
}

// Discovery read the candidates through the analysed revision's reader; its
// texts stand in for that revision's blobs when it is the first one the parse reads.
const source::ContentCache* texts_of_first_revision(const Discovered& discovered, const ChangeSet& changes) {
  const source::ReaderHandle reader = source::current_reader();
  if (!reader || changes.revisions.empty() || reader->revision != changes.revisions.front()) return nullptr;
  return &discovered.texts;
}

ProvenanceRequest provenance_request(const std::string& root, const std::optional<std::string>& range_text,
                                     const effective_config::ScoringKnobs& knobs, uint64_t timeout_secs) {
  return resolve_provenance_input(root, range_text, effective_config::EffectiveConfig::from_env(knobs, timeout_secs));
}

// The state of a range that changes no code: its lists, no fragments, every timing 0.
RunResult<ScoredState> empty_scored_state(const RepoScope& scope, const RangeRequest& range, NonCodeChanges changes,
                                          uint64_t timeout_secs, const resource::BudgetHandle& budget) {
  auto gone = deleted_and_renamed_files(scope.root, range.text, scope.paths, budget);
  if (!gone) return make_err(RunError(std::move(gone).error()));
  ScoredState state;
  state.root = scope.root;
  state.deleted_files = std::move(gone->deleted);
  state.renamed_files = std::move(gone->renamed);
  state.knobs = effective_config::ScoringKnobs::from_env(scoring::ScoringMode::Ego);
  state.provenance_input = provenance_request(scope.root, range.text, state.knobs, timeout_secs);
  state.budget = budget;
  state.change_classes =
      change_class::classify_changed_files(scope.root, changes.changed_files, {}, {}, {}, fragmentation::is_generated);
  state.changed_files = std::move(changes.changed_files);
  state.untracked_files = std::move(changes.untracked_files);
  state.lockfile_changes = std::move(changes.lockfile_changes);
  state.ignored_changes = std::move(changes.ignored_changes);
  state.policy_excluded_count = changes.policy_excluded_count;
  if (range.snapshot) state.staged_revision = range.snapshot->tree;
  state.range_text = range.text;
  state.header_tokens = header_token_cost(state);
  return state;
}

// A request stopped by its cancel flag or its deadline before its change set
// was in hand: nothing found, "cancelled" or "deadline" recorded by the poll.
ScoredState stopped_state(const std::string& root, const ScoredRequest& request, const RangeRequest& range,
                            const resource::BudgetHandle& budget) {
  budget->poll();
  ScoredState state;
  state.root = root;
  state.knobs = effective_config::ScoringKnobs::from_env(request.scoring_mode);
  state.knobs.ppr_alpha = request.alpha;
  state.provenance_input.effective_config =
      effective_config::EffectiveConfig::from_env(state.knobs, request.timeout_secs);
  state.provenance_input.input.diff_range = range.text;
  state.budget = budget;
  if (range.snapshot) state.staged_revision = range.snapshot->tree;
  state.range_text = range.text;
  state.header_tokens = header_token_cost(state);
  return state;
}

// A git child killed by the request's cancel flag, which a partial answer takes.
bool cancelled_by_flag(const RunError& error, const resource::RunBudget& budget) {
  const git::GitError* git_error = error.git_error();
  return git_error && git_error->kind() == git::GitError::Kind::Cancelled &&
         budget.cancel_flag()->load(std::memory_order_relaxed);
}

// A git child killed by the request's cancel flag or at its passed deadline,
// which a partial answer takes as every later stop does.
bool stopped_by_run(const RunError& error, const resource::RunBudget& budget) {
  const git::GitError* git_error = error.git_error();
  const bool past_deadline = budget.deadline() && platform::now() >= *budget.deadline();
  return cancelled_by_flag(error, budget) ||
         (git_error && git_error->kind() == git::GitError::Kind::Timeout && past_deadline);
}

// The instants that bound the stages, t1 (change set in hand) to t6 (scored).
struct StageInstants {
  platform::Instant t1, t2, t3, t4, t5, t6;
};

void set_timings(ScoredState& state, const StageInstants& at, double pre_phase_ms, double tokenization_ms) {
  state.pre_phase_ms = pre_phase_ms;
  state.parse_changed_ms = ms_between(at.t1, at.t2);
  state.universe_walk_ms = ms_between(at.t2, at.t3);
  state.discovery_ms = ms_between(at.t3, at.t4);
  state.parse_discovered_ms = ms_between(at.t4, at.t5);
  state.tokenization_ms = tokenization_ms;
  state.graph_build_ms = state.score.graph_build_ms;
  state.scoring_ms = std::max(0.0, ms_between(at.t5, at.t6) - tokenization_ms - state.graph_build_ms);
}

// The lists of the change set that the state keeps as they are.
void take_change_lists(ScoredState& state, ChangeSet& changes) {
  state.changed_files = std::move(changes.changed_files);
  state.untracked_files = std::move(changes.untracked_files);
  state.deleted_files = std::move(changes.deleted_files);
  state.renamed_files = std::move(changes.renamed_files);
  state.lockfile_changes = std::move(changes.lockfile_changes);
  state.ignored_changes = std::move(changes.ignored_changes);
  state.revisions = std::move(changes.revisions);
  state.commit_message = std::move(changes.commit_message);
  state.commit_messages = std::move(changes.commit_messages);
  state.policy_excluded_count = changes.policy_excluded_count;
  state.commit_count = changes.commit_count;
}

// The stages of a change with code in it, from the changed files' parse to scoring.
ScoredState scored_state(const RepoScope& scope, const ScoredRequest& request, const RangeRequest& range,
                         ChangeSet changes, git::WatchedCommand& batch, const resource::BudgetHandle& budget) {
  const std::string& root = scope.root;
  store_history_head(root, changes, *budget);
  const platform::Instant t1 = platform::now();
  types::FragmentIdSet seen;
  std::vector<types::Fragment> fragments =
      fragmentation::parse_files(parse_request(changes.changed_files, root, changes, batch, true, budget), seen);
  std::vector<change_class::ChangeRun> records = diff_records(root, changes);
  std::vector<change_class::ChangeClassEntry> classes = change_class::classify_changed_files(
      root, changes.changed_files, changes.ranges, records, fragments, fragmentation::is_generated);

  const platform::Instant t2 = platform::now();
  std::vector<std::string> candidates = candidate_list(root, changes, scope.paths, *budget);

  const platform::Instant t3 = platform::now();
  effective_config::ScoringKnobs knobs = effective_config::ScoringKnobs::from_env(request.scoring_mode);
  knobs.ppr_alpha = request.alpha;
  ProvenanceRequest provenance = provenance_request(root, range.text, knobs, request.timeout_secs);
  Discovered discovered = discover(root, changes, std::move(candidates), knobs, request.reverse_reference);

  const platform::Instant t4 = platform::now();
  // The set of discovered paths is made beside the parse: thousands of
  // strings hashed on the calling thread held up a stopped run's end.
  scoring::PathSet discovered_set;
  tbb::task_group beside_parse;
  beside_parse.run([&] { discovered_set = scoring::PathSet(discovered.paths.begin(), discovered.paths.end()); });
  std::vector<types::Fragment> dropped;
  {
    fragmentation::ParseRequest discovered_request = parse_request(discovered.paths, root, changes, batch, false, budget);
    discovered_request.read_texts = texts_of_first_revision(discovered, changes);
    const size_t changed_count = fragments.size();
    fragments = fragmentation::parse_unseen_files(discovered_request, seen, std::move(fragments));
    if (!budget->check()) dropped = keep_changed_only(fragments, changed_count);
  }
  beside_parse.wait();
  std::shared_ptr<std::jthread> releasing = release_after_parse(std::move(discovered.texts), std::move(seen),
                                                                std::move(discovered.paths), std::move(dropped),
                                                                std::move(discovered.context_release));

  const platform::Instant t5 = platform::now();
  scoring::ScoringOutput scored = scoring::score_fragments(std::move(fragments), changes.ranges, *changes.diff_text,
                                                           knobs, root, discovered_set, budget);
  const platform::Instant t6 = platform::now();
  if (scored.score.graph.build_stats.edges_dropped_by_cap > 0) budget->record_limit(resource::LimitReason::EdgeLimit);
  git::wait_child(batch);

  ScoredState state;
  state.root = root;
  state.texts_release = std::move(releasing);
  state.fragments = std::move(scored.fragments);
  state.core_ids = std::move(scored.core);
  state.excerpts = std::move(scored.excerpts);
  state.score = std::move(scored.score);
  state.needs = std::move(scored.needs);
  state.overlap_seed_weights = std::move(scored.overlap_seed_weights);
  take_change_lists(state, changes);
  state.discovered_sources = std::move(discovered.sources);
  state.change_classes = std::move(classes);
  state.provenance_input = std::move(provenance);
  state.budget = budget;
  if (range.snapshot) state.staged_revision = range.snapshot->tree;
  state.range_text = range.text;
  state.diff_files = std::move(records);
  state.knobs = knobs;
  set_timings(state, {t1, t2, t3, t4, t5, t6}, changes.elapsed_ms, scored.tokenization_ms);
  state.header_tokens = header_token_cost(state);
  return state;
}

// Change collection for a range, symbol targeting for a query.
RunResult<CollectedChanges> collect(const RepoScope& scope, const RunTarget& target, RangeRequest& range,
                                    git::WatchedCommand& batch, const resource::BudgetHandle& budget,
                                    platform::Instant start) {
  if (target.kind == RunTarget::Kind::Symbol) return target_symbol(scope.root, scope.paths, target.text, budget, start);
  std::optional<std::string> text;
  if (!target.text.empty()) text = target.text;
  auto resolved = git::resolve_diff_range(scope.root, text);
  if (!resolved) return make_err(RunError(std::move(resolved).error()));
  range.text = resolved->range;
  range.snapshot = resolved->snapshot;
  if (source::ReaderHandle reader = open_revision_reader(scope.root, range.text)) budget->set_blob_reader(reader);
  ChangeRequest changes;
  changes.root = scope.root;
  changes.range = range.text;
  changes.staged = range.snapshot ? &*range.snapshot : nullptr;
  changes.paths = scope.paths;
  changes.include_untracked = includes_untracked(*resolved);
  changes.budget = budget;
  changes.start = start;
  changes.blob_reader = &batch;
  auto collected = collect_changes(changes);
  if (!collected) return make_err(RunError(std::move(collected).error()));
  return std::move(collected).value();
}

}  // namespace

std::optional<std::string> alpha_failure(double alpha) {
  if (alpha > 0.0 && alpha < 1.0) return std::nullopt;
  return "alpha must be in (0, 1), got " + util::plain_decimal(alpha);
}

// Lower-cased as the corpus's terms are, so "ParseConfig" meets the files
// that mention it.
std::unordered_set<std::string> signal_identifiers(const std::string& root, const ChangeSet& changes) {
  std::unordered_set<std::string> signal;
  for (std::string_view word : identifiers::identifier_set(*changes.diff_text, 3))
    signal.insert(util::unicode_lower(word));
  if (!commit_signal_enabled()) return signal;
  std::vector<std::string> messages = changes.commit_messages;
  if (messages.empty() && changes.head_revision) {
    std::string message = git::commit_message(root, *changes.head_revision);
    if (!message.empty()) messages.push_back(std::move(message));
  }
  for (const std::string& message : messages)
    for (std::string_view word : identifiers::identifier_set(message, 3)) signal.insert(util::unicode_lower(word));
  return signal;
}

source::ContentCache load_content_cache(const std::string& root, const std::vector<std::string>& candidates) {
  return source::ContentCache(root, source::current_reader(), candidates);
}

RunResult<ScoredState> compute_scored_state(const ScoredRequest& request) {
  const platform::Instant t0 = platform::now();
  if (std::optional<std::string> failure = effective_config::strict_mode_failure()) return make_err(RunError(*failure));
  resource::RequestTimeoutScope timeout(request.timeout_secs);
  const resource::BudgetHandle budget = resource::RunBudget::from_timeout(request.timeout_secs);
  resource::BudgetScope installed(budget);
  const git::BackgroundReads background_reads;  // joined before the budget scope ends

  // Polled before the first git child: a request cancelled before it started,
  // or while it found its scope, answers partial.
  std::optional<RepoScope> scope;
  if (!budget->cancel_flag()->load(std::memory_order_relaxed)) {
    if (request.target.kind == RunTarget::Kind::Range) {
      if (std::optional<std::string> top = git::read_range_ahead(request.repo_root, request.target.text))
        read_history_ahead(*top, request.target.text);
    }
    auto resolved = resolve_scope(request.repo_root, request.paths);
    if (!resolved && !cancelled_by_flag(RunError(resolved.error()), *budget))
      return make_err(RunError(std::move(resolved).error()));
    if (resolved) scope = std::move(resolved).value();
  }
  if (std::optional<std::string> failure = alpha_failure(request.alpha)) return make_err(RunError(*failure));
  RangeRequest range;
  if (!scope) return stopped_state(request.repo_root, request, range, budget);

  git::WatchedCommand batch(scope->root);
  auto collected = collect(*scope, request.target, range, batch, budget, t0);
  if (!collected) {
    if (stopped_by_run(collected.error(), *budget)) return stopped_state(scope->root, request, range, budget);
    return make_err(std::move(collected).error());
  }
  if (auto* none = std::get_if<NonCodeChanges>(&collected.value())) {
    // A cancel or deadline that cut a read short can leave no code change (the
    // ignore check fails closed): the answer says it is partial.
    budget->check();
    return empty_scored_state(*scope, range, std::move(*none), request.timeout_secs, budget);
  }
  ChangeSet& changes = *std::get<std::unique_ptr<ChangeSet>>(collected.value());
  return scored_state(*scope, request, range, std::move(changes), batch, budget);
}

}  // namespace tavolin::pipeline
