// Throughput of the parse stage, with the engine's parser strategies, over a
// repository's files on a given number of threads: the best of N rounds, each
// with a fresh seen set and an unbounded budget, from the working tree.
// Prints "files bytes fragments seconds peak_rss_kib" for bench/parse_stage.py.
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "fragmentation/parse_stage.hpp"
#include "platform/memory.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_parse_stage <root> <file listing> <threads> [rounds]\n");
    return 2;
  }
  const std::string root = argv[1];
  std::vector<std::string> files;
  std::ifstream listing(argv[2]);
  for (std::string line; std::getline(listing, line);) files.push_back(root + "/" + line);
  const int threads = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

  tbb::task_arena arena(threads);
  double best = 1e18;
  uint64_t bytes = 0, parsed = 0;
  size_t fragments = 0;
  for (int round = 0; round < rounds; ++round) {
    auto budget = tavolin::resource::RunBudget::unbounded();
    tavolin::types::FragmentIdSet seen;
    tavolin::fragmentation::ParseRequest request;
    request.files = files;
    request.root = root;
    request.budget = budget;
    std::vector<tavolin::types::Fragment> out;
    auto t0 = std::chrono::steady_clock::now();
    arena.execute([&] { out = tavolin::fragmentation::parse_files(request, seen); });
    best = std::min(best, bench::seconds_since(t0));
    fragments = out.size();
    bytes = budget->counters().source_bytes;
    parsed = budget->counters().parsed_files;
  }
  std::printf("%llu %llu %zu %.6f %llu\n", static_cast<unsigned long long>(parsed), static_cast<unsigned long long>(bytes),
              fragments, best, static_cast<unsigned long long>(tavolin::platform::peak_rss_bytes() / 1024));
  return 0;
}
