// Token-counting throughput of the engine's counter: single-thread MB/s over
// the given files, and fragment-cost filling over all threads. Prints one
// "name count seconds" line per measurement for bench/tokens.py to compare.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "tokens/tokens.hpp"
#include "types/fragment.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_tokens <label> <file> [repeats]\n");
    return 2;
  }
  std::string text = bench::read_file(argv[2]);
  int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  (void)tavolin::tokens::count_tokens("warm up");

  double best = 1e9;
  uint32_t count = 0;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    count = tavolin::tokens::count_tokens(text).value();
    best = std::min(best, bench::seconds_since(t0));
  }
  std::printf("%s single %u %.6f\n", argv[1], count, best);

  // Fragments of 40 lines each, counted over all threads.
  std::vector<tavolin::types::Fragment> fragments;
  size_t at = 0;
  auto path = tavolin::make_shared_text("bench");
  while (at < text.size()) {
    size_t end = at;
    for (int lines = 0; lines < 40 && end < text.size(); ++lines) {
      size_t nl = text.find('\n', end);
      end = nl == std::string::npos ? text.size() : nl + 1;
    }
    tavolin::types::Fragment f;
    f.id = tavolin::types::fragment_id(path, 1, 1);
    f.content = tavolin::make_shared_text(std::string_view(text).substr(at, end - at));
    fragments.push_back(std::move(f));
    at = end;
  }
  best = 1e9;
  uint64_t total = 0;
  for (int r = 0; r < repeats; ++r) {
    for (auto& f : fragments) f.token_count = 0;
    auto t0 = std::chrono::steady_clock::now();
    tavolin::tokens::fill_token_counts(fragments);
    best = std::min(best, bench::seconds_since(t0));
  }
  for (auto& f : fragments) total += f.token_count - tavolin::tokens::kFragmentTokenOverhead;
  std::printf("%s parallel %llu %.6f\n", argv[1], static_cast<unsigned long long>(total), best);
  return 0;
}
