// Throughput of the parse stage over a repository's files on a given number
// of threads: the best of N rounds, each with a fresh seen set and an
// unbounded budget. The chain is a stand-in for the parser strategies: a
// tree-sitter parse (with its parse health recorded) for files of a language
// with a grammar, then 200-line chunks with their identifier sets.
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
#include "languages/registry.hpp"
#include "parsers/parse_health.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "platform/memory.hpp"
#include "types/identifiers.hpp"
#include "util/lines.hpp"

namespace {

namespace ts = tavolin::parsers::tree_sitter_strategy;
using tavolin::types::Fragment;

std::vector<Fragment> chunks(const tavolin::SharedText& path, std::string_view content) {
  std::vector<std::string_view> lines = tavolin::util::split_lines(content);
  std::vector<Fragment> out;
  for (size_t first = 0; first < lines.size(); first += 200) {
    const size_t last = std::min(first + 200, lines.size());
    std::string text;
    for (size_t i = first; i < last; ++i) text.append(lines[i]).push_back('\n');
    Fragment f;
    f.id = tavolin::types::fragment_id(path, static_cast<uint32_t>(first + 1), static_cast<uint32_t>(last));
    f.identifiers = tavolin::types::identifier_set(text, 3);
    f.content = tavolin::make_shared_text(text);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Fragment> parse_and_chunk(const tavolin::SharedText& path, std::string_view content) {
  if (const ts::LanguageSpec* spec = ts::spec_for_path(*path)) {
    if (const TSLanguage* grammar = tavolin::languages::GRAMMAR_REGISTRY->find(spec->name)) {
      ts::Tree tree = ts::parse_with_deadline(spec->name, grammar, content);
      ts::remember_parse_outcome(spec->name, content,
                                 tree ? ts::error_lines(tree.get()) : ts::ParseOutcome{ts::ParseOutcome::Kind::TimedOut, {}});
    }
  }
  return chunks(path, content);
}

const tavolin::fragmentation::ParserChain kStandIn = {
    {[](std::string_view, std::string_view) { return true; }, parse_and_chunk}};

}  // namespace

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
    request.chain = &kStandIn;
    auto t0 = std::chrono::steady_clock::now();
    arena.execute([&] { fragments = tavolin::fragmentation::parse_files(request, seen).size(); });
    best = std::min(best, bench::seconds_since(t0));
    bytes = budget->counters().source_bytes;
    parsed = budget->counters().parsed_files;
  }
  std::printf("%llu %llu %zu %.6f %llu\n", static_cast<unsigned long long>(parsed), static_cast<unsigned long long>(bytes),
              fragments, best, static_cast<unsigned long long>(tavolin::platform::peak_rss_bytes() / 1024));
  return 0;
}
