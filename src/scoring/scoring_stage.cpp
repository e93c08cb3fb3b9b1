#include "scoring/scoring_stage.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/core_fragments.hpp"
#include "env/settings.hpp"
#include "graph/pooled_table.hpp"
#include "identifiers/identifiers.hpp"
#include "platform/clock.hpp"
#include "scoring/seed_weights.hpp"
#include "signatures/signatures.hpp"
#include "tokens/tokens.hpp"
#include "tokens/fragment_tokens.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::scoring {
namespace {

// Fragments this short are shown whole; an excerpt would save too little.
constexpr uint32_t kMinExcerptSpan = 12;
constexpr uint32_t kExcerptContext = 3;
constexpr double kMaxExcerptShare = 0.7;

// Few enough fragments between two looks at the budget that a stop is seen
// within a few milliseconds of counting (the simple partitioner keeps each
// block at this size).
constexpr size_t kCountGrain = 256;

uint32_t span_of(const types::FragmentId& id) { return id.end - id.start + 1; }

// Excerpts cut ordinary fragments only, never an excerpt or a signature.
bool excerptable_kind(types::FragmentKind kind) { return kind <= types::FragmentKind::Chunk; }

struct LineWindow {
  uint32_t first = 0;
  uint32_t last = 0;
};

// The changed lines of the fragment's own ranges that overlap it, clipped to it.
std::optional<LineWindow> changed_window(const types::Fragment& fragment,
                                         std::span<const pipeline::ChangedRange> ranges) {
  std::optional<LineWindow> window;
  for (const pipeline::ChangedRange& range : ranges) {
    if (!range.path || *range.path != fragment.id.path_view()) continue;
    const core::ChangedLines lines = core::changed_lines(range);
    if (lines.last < fragment.id.start || fragment.id.end < lines.first) continue;
    const uint32_t lo = std::max(lines.first, fragment.id.start);
    const uint32_t hi = std::min(lines.last, fragment.id.end);
    if (!window) {
      window = LineWindow{lo, hi};
    } else {
      window->first = std::min(window->first, lo);
      window->last = std::max(window->last, hi);
    }
  }
  return window;
}

// The content's lines first..last of the fragment, joined with "\n".
std::optional<std::string> window_text(const types::Fragment& fragment, LineWindow window) {
  const std::vector<std::string_view> lines = util::split_lines(fragment.content_view());
  const size_t from = window.first - fragment.id.start;
  if (from >= lines.size()) return std::nullopt;
  const size_t to = std::min<size_t>(window.last - fragment.id.start, lines.size() - 1);
  std::string text;
  for (size_t i = from; i <= to; ++i) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  if (util::trim_white(text).empty()) return std::nullopt;
  return text;
}

// Each core fragment is cut against its own path's ranges only, which are
// the only ones excerpt_of reads: a wide change's every range is not walked
// once per core fragment.
types::FragmentIdMap<types::Fragment> make_excerpts(const std::vector<types::Fragment>& fragments,
                                                    const types::FragmentIdSet& core,
                                                    std::span<const pipeline::ChangedRange> ranges) {
  types::FragmentIdMap<types::Fragment> excerpts;
  if (ranges.empty()) return excerpts;
  std::unordered_map<std::string_view, std::vector<pipeline::ChangedRange>> ranges_of_path;
  for (const pipeline::ChangedRange& range : ranges)
    if (range.path) ranges_of_path[*range.path].push_back(range);
  for (size_t i = 0; i < fragments.size(); ++i) {
    if (!resource::check_every(i, 1024)) break;
    const types::Fragment& fragment = fragments[i];
    if (!core.contains(fragment.id)) continue;
    const auto own = ranges_of_path.find(fragment.id.path_view());
    if (own == ranges_of_path.end()) continue;
    std::optional<types::Fragment> excerpt = excerpt_of(fragment, own->second);
    if (!excerpt) continue;
    excerpt->token_count = tokens::fragment_token_cost(excerpt->content_view());
    excerpts.emplace(fragment.id, std::move(*excerpt));
  }
  return excerpts;
}

// Counted side by side while the run goes on. Once it has stopped, the rest
// are left to their readers: a partial answer reads the costs of a few.
void count_until_stopped(std::span<types::Fragment> fragments, const resource::BudgetHandle& budget) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size(), kCountGrain),
                    [&](const tbb::blocked_range<size_t>& r) {
                      const bool going = !budget || budget->check();
                      for (size_t i = r.begin(); i != r.end(); ++i) {
                        types::Fragment& f = fragments[i];
                        if (!going) {
                          tokens::leave_uncounted(f);
                        } else if (f.token_count == 0) {
                          f.token_count = tokens::fragment_token_cost(f.content_view());
                        }
                      }
                    },
                    tbb::simple_partitioner());
}

// The excerpts read the fragments before their signatures join them: they
// are cut on the pool while the signatures are cut here, which polls this
// thread's budget.
void cut_excerpts_and_signatures(std::vector<types::Fragment>& fragments, std::span<const pipeline::ChangedRange> ranges,
                                 ScoringOutput& out, const resource::BudgetHandle& budget) {
  tbb::task_group excerpting;
  excerpting.run([&] {
    resource::BudgetScope installed(budget);
    out.excerpts = make_excerpts(fragments, out.core, ranges);
  });
  std::vector<types::Fragment> signatures = signatures::extract_signatures(fragments);
  count_until_stopped(signatures, budget);
  excerpting.wait();
  graph::append_moved(fragments, std::move(signatures));
}

// The two weightings of the core, one on the pool beside the other; the
// pool's job polls the request's budget as this thread does.
ScoreMap weigh_seeds(std::span<const pipeline::ChangedRange> ranges, const std::vector<types::Fragment>& fragments,
                     ScoringOutput& out, const resource::BudgetHandle& budget) {
  ScoreMap line_weights;
  tbb::this_task_arena::isolate([&] {
    tbb::task_group weighing;
    weighing.run([&] {
      resource::BudgetScope installed(budget);
      out.overlap_seed_weights = seed_weights(ranges, out.core, fragments, SeedWeightMode::Overlap);
    });
    line_weights = seed_weights(ranges, out.core, fragments, SeedWeightMode::LineCount);
    weighing.wait();
  });
  return line_weights;
}

}  // namespace

std::optional<types::Fragment> excerpt_of(const types::Fragment& fragment,
                                          std::span<const pipeline::ChangedRange> ranges) {
  if (!excerptable_kind(fragment.kind) || span_of(fragment.id) < kMinExcerptSpan) return std::nullopt;
  std::optional<LineWindow> changed = changed_window(fragment, ranges);
  if (!changed) return std::nullopt;
  const uint32_t lo = changed->first < kExcerptContext ? 0 : changed->first - kExcerptContext;
  const uint64_t hi = uint64_t{changed->last} + kExcerptContext;
  const LineWindow window{std::max(fragment.id.start, lo),
                          static_cast<uint32_t>(std::min<uint64_t>(fragment.id.end, hi))};
  if (kMaxExcerptShare * span_of(fragment.id) < double(window.last - window.first + 1)) return std::nullopt;
  std::optional<std::string> text = window_text(fragment, window);
  if (!text) return std::nullopt;
  types::Fragment excerpt;
  excerpt.symbol = fragment.symbol;
  excerpt.id = types::fragment_id(fragment.id.path, window.first, window.last);
  excerpt.identifiers = identifiers::identifier_set(*text, 3);
  excerpt.content = make_shared_text(*text);
  excerpt.kind = types::FragmentKind::Excerpt;
  return excerpt;
}

std::unique_ptr<Scorer> scorer_for(const effective_config::ScoringKnobs& knobs) {
  return mode_row(knobs.mode).make_scorer(knobs);
}

void cap_needs(std::vector<utility::needs::Need>& needs, uint64_t max_needs, resource::RunBudget* budget) {
  if (needs.size() <= max_needs) return;
  utility::needs::sort_needs(needs);
  needs.resize(max_needs);
  if (budget) budget->record_limit(resource::LimitReason::NeedLimit);
}

ScoringOutput score_fragments(std::vector<types::Fragment> fragments, std::span<const pipeline::ChangedRange> ranges,
                              std::string_view diff_text, const effective_config::ScoringKnobs& knobs,
                              const std::string& root, const PathSet& discovered_paths,
                              const resource::BudgetHandle& budget) {
  ScoringOutput out;
  const platform::Instant started = platform::now();
  count_until_stopped(fragments, budget);
  out.core = core::core_fragments(ranges, fragments);
  cut_excerpts_and_signatures(fragments, ranges, out, budget);
  out.tokenization_ms = platform::elapsed_ms(started);

  const ScoreMap line_weights = weigh_seeds(ranges, fragments, out, budget);
  // The needs read only the fragments, the core and the diff: they are found
  // on the pool beside the scores, which poll this thread's budget. Their
  // settings are read here first, so that no pool thread reads the
  // environment.
  env::RelatednessBonusSettings::get();
  tbb::task_group needs;
  needs.run([&] {
    resource::BudgetScope installed(budget);
    out.needs = utility::needs::extract_needs(fragments, out.core, diff_text, root);
  });
  out.score = scorer_for(knobs)->score(fragments, out.core, ranges, root, line_weights, discovered_paths, budget);
  needs.wait();
  cap_needs(out.needs, budget ? budget->limits().max_needs : resource::kUnlimited, budget.get());
  out.fragments = std::move(fragments);
  return out;
}

}  // namespace tavolin::scoring
