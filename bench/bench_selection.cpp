// The submodular selection over 20,000 candidates and 4,000 needs, timed per
// phase: the starting state, the core interval phase, the candidate filters,
// the first rating of every candidate (the heap building), and the whole
// selection with its greedy passes and end game.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "interval/core_phase.hpp"
#include "interval/filters.hpp"
#include "interval/orders.hpp"
#include "interval/submodular.hpp"
#include "interval/utility_gain.hpp"
#include "interval/relevance_cap.hpp"

namespace {

using bench::seconds_since;
using Clock = std::chrono::steady_clock;
using tavolin::types::Fragment;
namespace interval = tavolin::interval;

constexpr int kCandidates = 20000;
constexpr int kNeeds = 4000;
// The stride of 333 in make_corpus offers 61 positions among the 20,060 fragments, so a larger
// core than that needs a shorter stride.
constexpr int kCore = 60;
constexpr int kFilesPerDir = 10;
constexpr int kFragmentsPerFile = 10;
constexpr uint32_t kBudget = 32000;

// Each fragment is either in core, with a weight and an excerpt, or in scores, never both.
struct Corpus {
  std::vector<Fragment> fragments;
  tavolin::types::FragmentIdSet core;
  tavolin::types::FragmentIdMap<double> scores;
  std::vector<tavolin::utility::needs::Need> needs;
  interval::FragmentMap excerpts;
  interval::WeightMap weights;
};

Corpus make_corpus() {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> need_pick(0, kNeeds * 3 - 1);  // a third of the names are needs
  std::uniform_int_distribution<uint32_t> tokens(60, 900);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  Corpus c;
  // Needs are name_0 to name_3999, so a drawn number below 4,000 hits one. One in five is a
  // signature and one in three carries 1.0, so need 15 has both.
  for (int i = 0; i < kNeeds; ++i)
    c.needs.push_back({i % 5 == 0 ? "signature" : "definition", "name_" + std::to_string(i), nullptr, i % 3 == 0 ? 1.0 : 0.7});
  for (int i = 0; i < kCandidates + kCore; ++i) {
    const int file = i / kFragmentsPerFile;
    const std::string path = "/repo/pkg" + std::to_string(file / kFilesPerDir / 10) + "/dir" +
                             std::to_string(file / kFilesPerDir) + "/f" + std::to_string(file) + ".py";
    const uint32_t start = static_cast<uint32_t>(i % kFragmentsPerFile) * 40 + 1;
    Fragment f;
    // Each range spans 31 lines of a 40-line step, so fragments of one file never overlap and the
    // overlap filter reacts only to what the core phase selected.
    f.id = tavolin::types::fragment_id(tavolin::make_shared_text(path), start, start + 30);
    f.token_count = tokens(rng);
    f.symbol = "name_" + std::to_string(need_pick(rng));
    // Repeated draws fold together in the set, so a fragment can hold fewer than twenty names;
    // about a third of them match a need.
    for (int k = 0; k < 20; ++k) f.identifiers.insert("name_" + std::to_string(need_pick(rng)));
    f.content = tavolin::make_shared_text("def f():\n    pass\n");
    // Multiples of 333 become core until 60 are taken, the last at 19,647; 19,980 is then an
    // ordinary candidate. That leaves exactly 20,000 scored fragments.
    if (i % 333 == 0 && static_cast<int>(c.core.size()) < kCore) {
      c.core.insert(f.id);
      c.weights[f.id] = 5.0;
      Fragment excerpt = f;
      // The excerpt lies inside its fragment, eight lines from the sixth on, at a third of the
      // token cost.
      excerpt.id = tavolin::types::fragment_id(f.id.path, start + 5, start + 12);
      excerpt.kind = tavolin::types::FragmentKind::Excerpt;
      excerpt.token_count = f.token_count / 3;
      c.excerpts.emplace(f.id, std::move(excerpt));
    } else {
      c.scores[f.id] = score(rng);
    }
    c.fragments.push_back(std::move(f));
  }
  return c;
}

// The clock is read here, so call this straight after the phase, before any other work.
void report(const char* phase, Clock::time_point t0, size_t items) {
  std::printf("  %-34s %9.1f ms  (%zu)\n", phase, seconds_since(t0) * 1000.0, items);
}

}  // namespace

int main() {
  const Corpus c = make_corpus();
  std::printf("submodular selection: %zu fragments, %zu core, %zu needs, budget %u\n", c.fragments.size(), c.core.size(),
              c.needs.size(), kBudget);

  const auto start = Clock::now();
  auto t0 = start;
  // This state is carried through the phases: the core phase works on it, then the filters read
  // its intervals and remaining budget, so the phases can't be reordered.
  tavolin::interval::SelectionState state = tavolin::interval::relevance_cap(c.core, c.scores, kBudget, {});
  report("starting state (relevance cap)", t0, c.scores.size());

  // Indexing the needs and sorting the core stay out of the core phase's own figure but count in
  // parts_ms, which runs from start.
  const interval::IndexedNeeds needs(c.needs);
  std::vector<Fragment> core = interval::fragments_in_set(c.fragments, c.core);
  interval::sort_core_order(core);
  t0 = Clock::now();
  const auto handled = interval::select_core_intervals(core, needs, state, kBudget, {}, c.excerpts, nullptr, &c.weights);
  report("core interval phase", t0, handled.size());

  t0 = Clock::now();
  const std::vector<Fragment> pool = interval::fragments_not_in_set(c.fragments, c.core);
  const std::vector<Fragment> clear = interval::without_overlaps(pool, state.intervals.intervals_by_path);
  const std::vector<Fragment> candidates = interval::signature_fallbacks(clear, interval::start_line_sizes(clear), state.remaining);
  report("candidate filters", t0, candidates.size());

  t0 = Clock::now();
  // The sum is printed at the end, so the rating loop has a visible result and can't be optimised
  // away.
  double total = 0.0;
  // at() throws on an id without a score, so the filters must pass on only ids that make_corpus
  // scored.
  for (const Fragment& f : candidates) total += interval::gain_density(f, needs, state.utility, c.scores.at(f.id));
  report("first rating of every candidate", t0, candidates.size());

  // The whole selection starts again from the corpus, not from state. Subtracting the parts is
  // therefore an estimate that assumes it repeats the same steps, and timing noise goes straight
  // into it.
  const double parts_ms = seconds_since(start) * 1000.0;
  t0 = Clock::now();
  const interval::ObjectiveResult r =
      interval::select_submodular({c.fragments, c.core, c.scores, c.needs, kBudget, {}, 0.05, c.excerpts, nullptr,
                                   nullptr, nullptr, &c.weights});
  const double whole_ms = seconds_since(t0) * 1000.0;
  report("whole selection", t0, r.selected.size());
  std::printf("  %-34s %9.1f ms\n", "of which greedy passes and end game", whole_ms - parts_ms);
  std::printf("  greedy_iters %llu, stop_reason %u, used %u tokens, value %.3f (%g)\n",
              static_cast<unsigned long long>(r.greedy_iters), r.stop_reason, r.used_tokens, r.objective_value, total);
  return 0;
}
