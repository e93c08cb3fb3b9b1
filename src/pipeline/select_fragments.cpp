/*
 * Chooses which fragments of a scored state go into the answer under a token budget.
 * select_fragments settles the budget, takes off the overhead of header, commit messages and
 * changed files, and lets postpass::run_selection choose within the rest. ensure_changed then
 * spends what is left on changed files that got nothing. The steps share one SelectionResult,
 * whose selected fragments and substituted ids must be filled in before ensure_changed reads them.
 */
#include "pipeline/select_fragments.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <unordered_map>

#include "edges/base.hpp"
#include "env/settings.hpp"
#include "fragmentation/file_loading.hpp"
#include "fragmentation/generated.hpp"
#include "fragmentation/parse_stage.hpp"
#include "git/watched_command.hpp"
#include "graph/paths.hpp"
#include "identifiers/identifiers.hpp"
#include "interval/path_runs.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/clock.hpp"
#include "postpass/selection_postpass.hpp"
#include "provenance/fragment_provenance.hpp"
#include "tokens/fragment_tokens.hpp"
#include "tokens/tokens.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::pipeline {
namespace {

using types::Fragment;
using types::FragmentKind;

// The most that one core fragment adds to the default budget, so a single huge fragment cannot
// drive it up alone.
constexpr uint32_t kCoreTokenCap = 1500;
constexpr uint32_t kBudgetFloor = 8000;
constexpr uint32_t kBudgetCeiling = 48000;
// Charged by selection_overhead for each changed file, whether or not the file ends up in the
// selection.
constexpr uint32_t kTokensPerChangedFile = 8;
constexpr size_t kGeneratedLinesKept = 30;
constexpr size_t kMinIdentifierLen = 3;
// A range of at most this many fragments is not split further between threads.
constexpr size_t kBudgetSumGrain = 4096;

std::string subject_of(std::string_view message) {
  // Without a newline find gives npos, and substr then takes the whole message.
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(util::trim_white(first));
}

bool is_config_or_doc(std::string_view path) {
  static const std::vector<std::string_view> extensions = {
      ".yaml", ".yml", ".json", ".toml", ".ini", ".cfg", ".conf", ".xml", ".properties", ".adoc", ".rst", ".txt", ".md"};
  const std::string ext = edges::base::extension_of(path);
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// The change class is tested before the path, so a generated test file gets 4 and not 1. Test
// paths come before extensions, so a .json file on a test path gets 1 and not 2.
uint8_t file_priority(std::string_view path, change_class::ChangeClass cls) {
  using change_class::ChangeClass;
  if (cls == ChangeClass::Mechanical || cls == ChangeClass::Layout) return 3;
  if (cls == ChangeClass::Generated) return 4;
  if (graph::is_test_path(path)) return 1;
  if (is_config_or_doc(path)) return 2;
  return 0;
}

interval::FilePriorities file_priorities(const ScoredState& state) {
  interval::FilePriorities priorities;
  // The lists are matched by index; taking the shorter length keeps both lookups in range, and
  // files beyond it get no entry.
  const size_t n = std::min(state.changed_files.size(), state.change_classes.size());
  for (size_t i = 0; i < n; ++i) {
    // Judged below the root: a checkout kept under a "tests" folder has ordinary files.
    const std::string below = graph::relative_display_path(state.changed_files[i], state.root);
    priorities[state.changed_files[i]] = file_priority(below, state.change_classes[i].change_class);
  }
  return priorities;
}

uint32_t selection_overhead(const ScoredState& state, const std::vector<std::string>& messages) {
  std::string joined;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += messages[i];
  }
  const int64_t subject = state.commit_message ? tokens::text_token_cost(*state.commit_message) : 0;
  // The subtraction is signed and floored at zero, since the messages can cost less than
  // commit_message and an unsigned difference would wrap. With 100 header tokens, a commit message
  // of 10, messages of 25 and 3 changed files, the overhead is 100 + 15 + 24 = 139.
  const int64_t extra = std::max<int64_t>(0, int64_t{tokens::text_token_cost(joined)} - subject);
  const uint64_t overhead = uint64_t{state.header_tokens} + static_cast<uint64_t>(extra) +
                            uint64_t{kTokensPerChangedFile} * state.changed_files.size();
  return static_cast<uint32_t>(std::min<uint64_t>(overhead, UINT32_MAX));
}

// Stops at zero where a plain subtraction would wrap: a budget of 100 with 130 used leaves 0.
uint32_t left_after(uint32_t budget, uint64_t used) { return used >= budget ? 0 : static_cast<uint32_t>(budget - used); }

// A file nothing else stands for gets itself, whole (or shortened when generated).
std::optional<Fragment> whole_file_candidate(const std::string& path, const ScoredState& state,
                                             git::WatchedCommand& reader) {
  fragmentation::LoadOutcome loaded = fragmentation::load_file(path, state.root, state.revisions, &reader, true);
  if (loaded.kind == fragmentation::LoadOutcome::Kind::Lost && state.budget)
    state.budget->shortage_file(fragmentation::ledger_path(path, state.root));
  // Only loaded text can become a candidate. Every other outcome, and blank text below, leaves the
  // file without one.
  if (loaded.kind != fragmentation::LoadOutcome::Kind::Text) return std::nullopt;
  std::string text = std::move(loaded.decoded.text);
  if (util::trim_white(text).empty()) return std::nullopt;
  if (fragmentation::is_generated(graph::relative_display_path(path, state.root), text))
    text = shortened_generated_text(text);
  Fragment f;
  // Counted after any shortening, so the id ends at the last line of the text kept and not at the
  // last line of the file.
  const uint32_t lines = static_cast<uint32_t>(util::line_count(text));
  f.id = types::fragment_id(make_shared_text(path), 1, lines);
  f.identifiers = identifiers::identifier_set(text, kMinIdentifierLen);
  f.token_count = tokens::fragment_token_cost(text);
  f.kind = FragmentKind::Chunk;
  // The text is moved away last, because the line count, identifiers and token count above are all
  // read from it.
  f.content = make_shared_text(std::move(text));
  return f;
}

// Lower ranks are tried first: core fragments, then excerpts and substituted fragments, then the
// rest.
int candidate_rank(const Fragment& f, const ScoredState& state, const types::FragmentIdSet& substituted) {
  if (state.core_ids.contains(f.id)) return 0;
  if (f.kind == FragmentKind::Excerpt || substituted.contains(f.id)) return 1;
  return 2;
}

// One fragment for each changed file the selection left out, while the budget allows.
void ensure_changed(const ScoredState& state, SelectionResult& result, uint32_t remaining) {
  git::WatchedCommand reader(state.root);
  const platform::Instant start = platform::now();
  interval::PathSet shown;
  for (const Fragment& f : result.selected) shown.emplace(f.id.path_view());
  std::vector<std::string> missing;
  for (const std::string& path : state.changed_files)
    if (!shown.contains(path)) missing.push_back(path);
  if (!missing.empty()) {
    // The order decides which files are served when few tokens remain, so it is fixed by path
    // here. The hash map of groups is only looked up by key and does not influence it.
    std::stable_sort(missing.begin(), missing.end(), pathutil::component_order_less);
    const interval::PathSet wanted(missing.begin(), missing.end());
    std::unordered_map<std::string, std::vector<Fragment>> groups;
    auto group = [&](const Fragment& f) {
      if (wanted.contains(f.id.path_view())) groups[std::string(f.id.path_view())].push_back(f);
    };
    // A file's fragments are adjacent in the state: the wanted files' runs are found over the pool.
    const auto is_wanted = [&](std::string_view path) { return wanted.contains(path); };
    for (const interval::PathRun& run : interval::accepted_path_runs(state.fragments, is_wanted)) {
      std::vector<Fragment>& into = groups[std::string(state.fragments[run.begin].id.path_view())];
      into.insert(into.end(), state.fragments.begin() + static_cast<std::ptrdiff_t>(run.begin),
                  state.fragments.begin() + static_cast<std::ptrdiff_t>(run.end));
    }
    // Excerpts are kept in a map of their own, so they are added to the groups separately from the
    // runs above.
    for (const auto& [core, excerpt] : state.excerpts) group(excerpt);
    interval::ChosenIntervals index;
    for (const Fragment& f : result.selected) index.record(f.id);
    for (const std::string& path : missing) {
      // A file without fragments gets an empty group from this lookup, which leads to reading the
      // file itself below.
      std::vector<Fragment> candidates = std::move(groups[path]);
      if (candidates.empty()) {
        if (auto whole = whole_file_candidate(path, state, reader)) candidates.push_back(std::move(*whole));
      }
      // Within one rank the cheaper fragment comes first, which leaves more tokens for the files
      // still to come.
      std::stable_sort(candidates.begin(), candidates.end(), [&](const Fragment& a, const Fragment& b) {
        const int ra = candidate_rank(a, state, result.substituted_ids), rb = candidate_rank(b, state, result.substituted_ids);
        return ra != rb ? ra < rb : tokens::tokens_of(a) < tokens::tokens_of(b);
      });
      // Takes the first candidate that fits, not the best ranked at any price. With 50 tokens
      // remaining, a core fragment of 80 is passed over for an ordinary one of 40. Fragments
      // counted as zero tokens are passed over too.
      auto taken = std::find_if(candidates.begin(), candidates.end(), [&](const Fragment& f) {
        return tokens::tokens_of(f) != 0 && !index.contains(f.id) && tokens::tokens_of(f) <= remaining;
      });
      // The end test guards the dereference after it. An overlap with a recorded fragment gives up
      // on the file; its later candidates are not tried.
      if (taken == candidates.end() || index.overlaps(taken->id)) continue;
      // The id and the token count are read before the fragment is moved into the result.
      index.record(taken->id);
      remaining = left_after(remaining, tokens::tokens_of(*taken));
      result.selected.push_back(std::move(*taken));
    }
  }
  git::wait_child(reader);
  if (env::tracing_builders())
    std::fprintf(stderr, "selection ensure_changed: %.1fs\n", platform::elapsed_ms(start) / 1000.0);
}

void dump_provenance(const ScoredState& state, const std::vector<Fragment>& selected) {
  const std::optional<std::string> path = provenance::dump_path_from_env();
  if (!path) return;
  const provenance::ScoredRun run{state.fragments, state.score.graph, state.score.scores, state.core_ids,
                                  state.discovered_sources};
  (void)provenance::fragment_provenance(run, selected, *path);  // a failed dump leaves the answer as it is
}

// Compares by path: a changed file counts as dropped when the state has a fragment of it and the
// selection has none. A changed file that never had a fragment in the state does not count.
bool evidence_dropped(const ScoredState& state, const std::vector<Fragment>& selected) {
  // Only the changed paths are looked for among the fragments' paths.
  const interval::PathSet changed(state.changed_files.begin(), state.changed_files.end());
  interval::PathSet had, shown;
  const auto is_changed = [&](std::string_view path) { return changed.contains(path); };
  for (const interval::PathRun& run : interval::accepted_path_runs(state.fragments, is_changed))
    had.emplace(state.fragments[run.begin].id.path_view());
  for (const Fragment& f : selected) shown.emplace(f.id.path_view());
  for (const std::string& path : state.changed_files)
    if (had.contains(path) && !shown.contains(path)) return true;
  return false;
}

}  // namespace

// Triples the capped tokens of the core fragments and clamps the result. Core fragments of 400,
// 2000 and 900 tokens count as 400 + 1500 + 900 = 2800, which gives 8400. Without core fragments
// the sum is 0 and the floor of 8000 applies.
uint32_t default_budget(const ScoredState& state) {
  // Summed over the pool: each fragment asks the core set, a large tree's list
  // took milliseconds on one thread, and a sum of integers has no order.
  const std::vector<Fragment>& fragments = state.fragments;
  // Isolation keeps this thread from picking up unrelated outer tasks while it waits for the sum.
  const uint64_t sum = tbb::this_task_arena::isolate([&] {
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, fragments.size(), kBudgetSumGrain), uint64_t{0},
        [&](const tbb::blocked_range<size_t>& r, uint64_t part) {
          for (size_t i = r.begin(); i != r.end(); ++i)
            if (state.core_ids.contains(fragments[i].id)) part += std::min(tokens::tokens_of(fragments[i]), kCoreTokenCap);
          return part;
        },
        std::plus<>());
  });
  const double scaled = static_cast<double>(sum) * 3.0;
  return static_cast<uint32_t>(std::clamp<double>(std::trunc(scaled), kBudgetFloor, kBudgetCeiling));
}

// Starts with the subject line of each message, then puts full texts back from the front while the
// running cost stays within a tenth of the budget. The subjects are kept even when they alone cost
// more than that.
std::vector<std::string> budgeted_commit_messages(const std::vector<std::string>& messages, uint32_t budget_tokens) {
  std::vector<std::string> out;
  uint64_t cost = 0;
  for (const std::string& m : messages) {
    out.push_back(subject_of(m));
    cost += uint64_t{tokens::text_token_cost(out.back())} + 1;
  }
  const uint64_t share = budget_tokens / 10;
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string full(util::trim_white(messages[i]));
    if (full == out[i]) continue;
    const int64_t extra = int64_t{tokens::text_token_cost(full)} - int64_t{tokens::text_token_cost(out[i])};
    cost += static_cast<uint64_t>(std::max<int64_t>(0, extra));
    // Stops at the first text that does not fit, even if a later one would. For a budget of 8000
    // the share is 800: with subjects costing 100 and full texts adding 300 and 500, the first is
    // restored (400) and the second is not (900).
    if (cost > share) break;
    out[i] = full;
  }
  return out;
}

// A text of 100 lines becomes its first 30 and a closing "# ... [70 more lines]"; one of 30 lines
// or fewer comes back unchanged.
std::string shortened_generated_text(std::string_view text) {
  const std::vector<std::string_view> lines = util::split_lines(text);
  if (lines.size() <= kGeneratedLinesKept) return std::string(text);
  std::string out;
  for (size_t i = 0; i < kGeneratedLinesKept; ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  out += "\n# ... [" + std::to_string(lines.size() - kGeneratedLinesKept) + " more lines]";
  return out;
}

std::optional<std::string> tau_failure(double tau) {
  // isfinite turns away NaN and both infinities, so the message covers those as well as negative
  // values. Zero passes.
  if (std::isfinite(tau) && tau >= 0.0) return std::nullopt;
  return "tau must be a finite value >= 0, got " + util::plain_decimal(tau);
}

SelectionResult select_fragments(const ScoredState& state, std::optional<uint32_t> budget, std::optional<double> tau) {
  const platform::Instant start = platform::now();
  // Stays in place until the function returns, so it also spans ensure_changed and its file reads.
  resource::BudgetScope budget_scope(state.budget);
  SelectionResult result;
  result.budget_requested = budget;
  // A requested budget is used as given, without the floor and ceiling of the default: 500 stays
  // 500.
  result.budget_tokens = budget ? *budget : default_budget(state);
  // The messages are cut against the whole budget first, because the overhead on the next line
  // depends on what they cost.
  result.commit_messages = budgeted_commit_messages(state.commit_messages, result.budget_tokens);
  result.selection_budget = left_after(result.budget_tokens, selection_overhead(state, result.commit_messages));

  const interval::FilePriorities priorities = file_priorities(state);
  postpass::PostpassResult chosen = postpass::run_selection({
      .score = state.score, .state_fragments = state.fragments, .core_ids = state.core_ids, .needs = state.needs,
      .excerpts = state.excerpts, .tau = tau, .objective = static_cast<uint8_t>(state.knobs.boltzmann ? 1 : 0), .budget = result.selection_budget,
      .file_priorities = priorities, .overlap_weights = state.overlap_seed_weights, .root = state.root});
  result.selected = std::move(chosen.selected);
  result.substituted_ids = std::move(chosen.substituted_ids);
  result.greedy_iters = chosen.greedy_iters;
  result.stopping_certificate = chosen.stopping_certificate;
  result.tau = chosen.tau;
  result.admission_active = chosen.admission_active;

  uint64_t used = 0;
  for (const Fragment& f : result.selected) used += tokens::tokens_of(f);
  ensure_changed(state, result, left_after(result.selection_budget, used));
  dump_provenance(state, result.selected);
  // Runs after ensure_changed, which may have added excerpts of its own.
  for (const Fragment& f : result.selected)
    if (f.kind == FragmentKind::Excerpt) result.substituted_ids.insert(f.id);
  // Judged on the final selection, so a file that ensure_changed brought back is not reported as
  // dropped.
  if (evidence_dropped(state, result.selected))
    result.limit_reasons.push_back(resource::LimitReason::EvidenceBudgetExceeded);
  result.selection_ms = platform::elapsed_ms(start);
  return result;
}

}  // namespace tavolin::pipeline
