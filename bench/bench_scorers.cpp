// The five scorers on one synthetic request: 200,000 fragments (20,000 files
// of ten), 2 million edges with a heavy tail, 50 changed fragments. The edge
// run is left out: every mode starts from the built graph, as the scorers do
// once their graph road is done. Each mode runs in its own child process so
// that its peak memory is its own; prints "mode seconds extra-peak-MiB".
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_util.hpp"
#include "identifiers/identifiers.hpp"
#include "platform/memory.hpp"
#include "ppr/ppr_scorer.hpp"
#include "scoring/bm25.hpp"
#include "scoring/ego_scorer.hpp"
#include "scoring/fusion.hpp"
#include "scoring/seed_weights.hpp"

namespace {

using namespace tavolin;

constexpr size_t kFiles = 20000;
constexpr uint32_t kPerFile = 10;
// These are distinct directed pairs, drawn by rejection, so the count has to stay far below the
// number of possible pairs or make_request slows down and may never finish.
constexpr size_t kEdges = 2000000;
// At most one seed comes from each file, so this must not exceed kFiles or the loop that fills the
// core never ends.
constexpr size_t kSeeds = 50;

// Everything here outlives the scoring call except edges, which road_of moves out.
struct Request {
  std::vector<types::Fragment> fragments;
  types::FragmentIdSet core;
  std::vector<pipeline::ChangedRange> hunks;
  scoring::ScoreMap seed_weights;
  std::vector<graph::RawEdge> edges;
};

// Twelve words per fragment from a vocabulary of 5,000, a few of them common.
std::string content(std::mt19937_64& rng) {
  // One word in four is common, about three of the twelve in a fragment.
  std::uniform_int_distribution<int> word(0, 4999), common(0, 9), pick(0, 3);
  std::string text;
  for (int w = 0; w < 12; ++w) text += (pick(rng) == 0 ? "common_" + std::to_string(common(rng)) : "word_" + std::to_string(word(rng))) + " ";
  return text;
}

// The fixed generator seed gives each child the same request. All parts draw from one generator in
// turn, so an extra draw anywhere shifts everything after it.
Request make_request() {
  std::mt19937_64 rng(7);
  Request r;
  for (size_t f = 0; f < kFiles; ++f) {
    auto path = make_shared_text("/repo/src/module" + std::to_string(f) + "/file.py");
    for (uint32_t k = 0; k < kPerFile; ++k) {
      types::Fragment frag;
      // Ten ranges of 20 lines that never overlap: k = 0 covers 1 to 20 and k = 9 covers 181 to
      // 200.
      frag.id = types::fragment_id(path, k * 20 + 1, k * 20 + 20);
      frag.kind = types::FragmentKind::Function;
      frag.content = make_shared_text(content(rng));
      frag.identifiers = identifiers::identifier_set(frag.content_view(), identifiers::FRAGMENT_MIN_LEN);
      frag.token_count = 60 + k;
      r.fragments.push_back(std::move(frag));
    }
  }
  std::uniform_int_distribution<size_t> any_file(0, kFiles - 1);
  while (r.core.size() < kSeeds) {
    const types::Fragment& f = r.fragments[any_file(rng) * kPerFile + 3];
    // A file drawn twice is skipped, which keeps one hunk for each core fragment.
    if (!r.core.insert(f.id).second) continue;
    r.hunks.push_back({f.id.path, f.id.start + 2, 4, f.id.start + 2, 3});
  }
  r.seed_weights = scoring::seed_weights(r.hunks, r.core, r.fragments, scoring::SeedWeightMode::LineCount);

  const uint32_t n = static_cast<uint32_t>(r.fragments.size());
  std::uniform_int_distribution<uint32_t> any(0, n - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::unordered_set<uint64_t> seen;
  // Room for twice the pairs avoids rehashing while the set fills.
  seen.reserve(kEdges * 2);
  using C = graph::EdgeCategory;
  // Semantic stands twice among six, so it gets a third of the edges.
  const C categories[] = {C::Semantic, C::Semantic, C::Structural, C::Sibling, C::Similarity, C::ConfigGeneric};
  while (r.edges.size() < kEdges) {
    uint32_t s = any(rng);
    // Cubing pulls targets towards low indices and makes the heavy tail: a draw of 0.5 becomes
    // 0.125 and lands near node 25,000 of 200,000, so about half the edges point into the first
    // eighth.
    uint32_t t = static_cast<uint32_t>(std::pow(unit(rng), 3.0) * (n - 1));
    // The source fills the high half of the key, so s to t and t to s count as different edges.
    if (s == t || !seen.insert((uint64_t{s} << 32) | t).second) continue;
    r.edges.push_back({0.05 + unit(rng) * 0.9, s, t, categories[r.edges.size() % std::size(categories)], false});
  }
  return r;
}

// The graph as the road would leave it (the fragments' ids are already in natural order).
scoring::GraphRoad road_of(Request& r) {
  // Nodes are pushed in fragment order because the raw edges name their ends by fragment index.
  // The node index is built from the finished list, and moving the edges out means a request can
  // yield only one full road.
  graph::EdgeBuildResult built;
  for (const types::Fragment& f : r.fragments) built.nodes.push_back(f.id);
  built.node_index = graph::NodeIndex(built.nodes);
  built.edges = std::move(r.edges);
  scoring::GraphRoad road;
  road.graph = graph::build_graph(std::move(built));
  road.file_seeds = scoring::file_seed_fragments(r.fragments, r.core);
  return road;
}

// Takes the road by value, so a mode may consume it; bm25 never reads it. rrf and pit share the
// base rankings and the finishing step and differ only in the fusion between them. pit is the
// fall-through, so a name that matches no other mode runs it too.
scoring::ScoreResult run_mode(const std::string& mode, Request& r, scoring::GraphRoad road,
                              const resource::BudgetHandle& budget) {
  if (mode == "ppr")
    return graph::ppr_score_on_road(std::move(road), r.fragments, r.core, r.hunks, r.seed_weights, 0.6, budget);
  if (mode == "bm25") return scoring::bm25_score(r.fragments, r.core);
  if (mode == "ego") return scoring::ego_score_on_road(std::move(road), r.fragments, r.core, 2);
  scoring::FusionInputs in = scoring::fuse_base_rankings_on_road(std::move(road), r.fragments, r.core, 2);
  scoring::ScoreMap fused = mode == "rrf" ? scoring::rrf_fuse(in, r.core, 60)
                                          : scoring::pit_fuse(in, r.core, env::PitSettings::get());
  // The fusion must be done by now, since this call gives the rankings away.
  return scoring::finish_fused_scores(std::move(in), std::move(fused), r.fragments, r.core);
}

int child(const std::string& mode) {
  Request r = make_request();
  scoring::GraphRoad road = road_of(r);
  auto budget = resource::RunBudget::unbounded();
  // Read after the request and graph exist, so only growth beyond the set-up's own peak is
  // reported. A scorer that fits under that peak shows 0 MiB.
  uint64_t before = platform::peak_rss_bytes();
  auto t0 = std::chrono::steady_clock::now();
  scoring::ScoreResult result = run_mode(mode, r, std::move(road), budget);
  double seconds = bench::seconds_since(t0);
  double extra_mib = static_cast<double>(platform::peak_rss_bytes() - before) / (1024.0 * 1024.0);
  std::printf("%-5s %8.3f s %8.1f MiB  (%zu scored, %zu candidates", mode.c_str(), seconds, extra_mib,
              result.scores.size(), result.fragments.size());
  if (mode == "ppr")
    std::printf(", pushes %llu/%llu%s", static_cast<unsigned long long>(result.ppr_forward_pushes),
                static_cast<unsigned long long>(result.ppr_backward_pushes), result.ppr_truncated ? ", truncated" : "");
  std::printf(")\n");
  std::fflush(stdout);  // the child leaves through _exit
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modes = {"ppr", "ego", "bm25", "rrf", "pit"};
  if (argc > 1) modes.assign(argv + 1, argv + argc);
  std::printf("scorers: %zu fragments, %zu edges, %zu seeds\n", kFiles * kPerFile, kEdges, kSeeds);
  // Text still buffered at fork would be copied into each child and printed again by its flush.
  std::fflush(stdout);
  int failed = 0;
  for (const std::string& mode : modes) {
    // Each child is waited for before the next fork, so modes never compete for cores or memory.
    pid_t pid = fork();
    if (pid == 0) _exit(child(mode));
    int status = 0;
    // The order matters: waitpid with -1 would wait for any child, and status means something only
    // once waitpid has succeeded. A child killed by a signal counts as failed, and the remaining
    // modes still run.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: failed\n", mode.c_str());
      failed = 1;
    }
  }
  return failed;
}
