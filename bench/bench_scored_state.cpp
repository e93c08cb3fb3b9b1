// One scored request end to end (compute_scored_state) on a given number of
// threads: the best of N rounds by total time, with the stage timings the
// state reports for that round. Prints "stage milliseconds" lines and the
// request's fragment count and peak memory, for bench/scored_state.py.
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench_util.hpp"
#include "pipeline/driver.hpp"
#include "platform/memory.hpp"

namespace {

struct Round {
  double total_ms = 0;
  tavolin::pipeline::ScoredState state;
};

void print(const Round& round) {
  const tavolin::pipeline::ScoredState& s = round.state;
  const std::pair<const char*, double> stages[] = {
      {"pre_phase", s.pre_phase_ms},         {"parse_changed", s.parse_changed_ms},
      {"universe_walk", s.universe_walk_ms}, {"discovery", s.discovery_ms},
      {"parse_discovered", s.parse_discovered_ms}, {"tokenization", s.tokenization_ms},
      {"graph_build", s.graph_build_ms},     {"scoring", s.scoring_ms},
      {"total", round.total_ms},
  };
  for (const auto& [name, ms] : stages) std::printf("%s %.3f\n", name, ms);
  std::printf("fragments %zu\n", s.fragments.size());
  std::printf("candidates %llu\n", static_cast<unsigned long long>(s.budget->counters().candidate_files));
  std::printf("peak_rss_kib %llu\n", static_cast<unsigned long long>(tavolin::platform::peak_rss_bytes() / 1024));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_scored_state <root> <range> <threads> [rounds]\n");
    return 2;
  }
  tavolin::pipeline::ScoredRequest request;
  request.repo_root = argv[1];
  request.target = tavolin::pipeline::RunTarget::range(argv[2]);
  const int threads = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

  tbb::task_arena arena(threads);
  std::optional<Round> best;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto computed = arena.execute([&] { return tavolin::pipeline::compute_scored_state(request); });
    const double total_ms = bench::seconds_since(t0) * 1000.0;
    if (!computed) {
      std::fprintf(stderr, "compute_scored_state failed: %s\n", computed.error().message().c_str());
      return 1;
    }
    if (!best || total_ms < best->total_ms) best = Round{total_ms, std::move(computed).value()};
  }
  print(*best);
  return 0;
}
