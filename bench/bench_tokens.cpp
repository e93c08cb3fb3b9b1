// Token-counting throughput of the engine's counter: single-thread MB/s over
// the given files, and fragment-cost filling over all threads. Prints one
// "name count seconds" line per measurement for bench/tokens.py to compare.
//
//   bench_tokens LABEL FILE [REPEATS]     the file, whole on one thread, then
//                                         cut into 40-line fragments on all
//   bench_tokens --repository ROOT [REPEATS]
//                                         the fragments the graph build counts:
//                                         ROOT's candidate files parsed, their
//                                         fragment costs filled on one thread
//                                         and on all, best of REPEATS
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.hpp"
#include "edges/repository_graph.hpp"
#include "platform/canonical_path.hpp"
#include "tokens/tokens.hpp"
#include "types/fragment.hpp"

namespace {

// Best wall time of filling every fragment's cost from 0, in `arena`; the sum of
// the counts without their overhead.
std::pair<double, uint64_t> time_fill(std::vector<tavolin::types::Fragment>& fragments, tbb::task_arena& arena,
                                      int repeats) {
  double best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    for (auto& f : fragments) f.token_count = 0;
    auto t0 = std::chrono::steady_clock::now();
    arena.execute([&] { tavolin::tokens::fill_token_counts(fragments); });
    best = std::min(best, bench::seconds_since(t0));
  }
  uint64_t total = 0;
  for (auto& f : fragments) total += f.token_count - tavolin::tokens::kFragmentTokenOverhead;
  return {best, total};
}

int repository(const char* root_arg, int repeats) {
  auto canonical = tavolin::platform::canonicalize_without_verbatim_prefix(root_arg);
  if (!canonical) {
    std::fprintf(stderr, "cannot resolve %s\n", root_arg);
    return 1;
  }
  std::vector<tavolin::types::Fragment> fragments =
      tavolin::edges::parse_candidate_files(tavolin::edges::list_candidate_files(*canonical), *canonical);
  uint64_t bytes = 0;
  for (const auto& f : fragments) bytes += f.content_view().size();
  std::printf("fragments %zu bytes %llu\n", fragments.size(), static_cast<unsigned long long>(bytes));
  tbb::task_arena one(1), all;
  auto [one_seconds, one_total] = time_fill(fragments, one, repeats);
  std::printf("repository one_thread %llu %.6f\n", static_cast<unsigned long long>(one_total), one_seconds);
  auto [all_seconds, all_total] = time_fill(fragments, all, repeats);
  std::printf("repository all_threads %llu %.6f\n", static_cast<unsigned long long>(all_total), all_seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--repository") return repository(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_tokens <label> <file> [repeats] | --repository <root> [repeats]\n");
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
  tbb::task_arena all;
  auto [seconds, total] = time_fill(fragments, all, repeats);
  std::printf("%s parallel %llu %.6f\n", argv[1], static_cast<unsigned long long>(total), seconds);
  return 0;
}
