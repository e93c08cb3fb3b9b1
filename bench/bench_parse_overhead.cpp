// What the parse stage of the whole-graph build (token counts included) costs
// above a bare tree-sitter parse of the same files: interleaved rounds
// on THREADS threads, the least CPU time of each over the rounds, so that a
// loaded machine touches both sides alike.
//
//   bench_parse_overhead ROOT THREADS [ROUNDS]
//
// Prints "threads files fragments bare_cpu_s stage_cpu_s stage_over_bare
// bare_s stage_s" (the last two are wall times).
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bare_parse.hpp"
#include "bench_util.hpp"
#include "edges/repository_graph.hpp"
#include "languages/detection.hpp"
#include "languages/registry.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "platform/canonical_path.hpp"
#include "platform/clock.hpp"

namespace {

using namespace tavolin;

using bench::bare_parse;
using bench::grammar_files;
using bench::ParseInput;

struct Least {
  double wall = 1e30, cpu = 1e30;
  template <class Stage>
  void time(Stage&& stage) {
    platform::Instant t0 = platform::now();
    std::clock_t cpu0 = std::clock();
    stage();
    cpu = std::min(cpu, static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC);
    wall = std::min(wall, platform::elapsed_ms(t0) / 1000.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOT THREADS [ROUNDS]\n", argv[0]);
    return 2;
  }
  auto canonical = platform::canonicalize_without_verbatim_prefix(argv[1]);
  if (!canonical) {
    std::fprintf(stderr, "cannot resolve %s\n", argv[1]);
    return 1;
  }
  const std::string root = *canonical;
  const int threads = std::atoi(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::vector<std::string> files = edges::list_candidate_files(root);
  const std::vector<ParseInput> inputs = grammar_files(files);
  tbb::task_arena arena(threads);
  Least bare, stage;
  size_t fragments = 0;
  for (int round = 0; round < rounds; ++round) {
    bare.time([&] { arena.execute([&] { bare_parse(inputs); }); });
    std::vector<types::Fragment> out;
    stage.time([&] { arena.execute([&] { out = edges::parse_candidate_files(files, root); }); });
    fragments = out.size();
  }
  std::printf("%d %zu %zu %.3f %.3f %.3f %.3f %.3f\n", threads, inputs.size(), fragments, bare.cpu, stage.cpu,
              stage.cpu / bare.cpu, bare.wall, stage.wall);
  return 0;
}
