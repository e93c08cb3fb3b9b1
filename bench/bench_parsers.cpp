// Parsing throughput of the parser service against the bare tree-sitter parse
// of the same files: for one language and a list of files, the best of N
// rounds of each, interleaved. Prints "language files bytes bare_s service_s"
// for bench/parsers.py.
#include <tree_sitter/api.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"

namespace {

double bare_round(TSParser* parser, const std::vector<std::string>& texts) {
  auto t0 = std::chrono::steady_clock::now();
  for (const std::string& text : texts) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
    ts_tree_delete(tree);
  }
  return bench::seconds_since(t0);
}

double service_round(std::string_view language, const TSLanguage* grammar, const std::vector<std::string>& texts) {
  auto t0 = std::chrono::steady_clock::now();
  for (const std::string& text : texts) {
    (void)tavolin::parsers::tree_sitter_strategy::parse_with_deadline(language, grammar, text);
  }
  return bench::seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_parsers <language> <file listing paths> [rounds]\n");
    return 2;
  }
  std::string language = argv[1];
  const TSLanguage* grammar = tavolin::languages::GRAMMAR_REGISTRY->find(language);
  if (grammar == nullptr) {
    std::fprintf(stderr, "no grammar for %s\n", language.c_str());
    return 2;
  }
  std::vector<std::string> texts;
  size_t bytes = 0;
  std::ifstream list(argv[2]);
  for (std::string path; std::getline(list, path);) {
    texts.push_back(bench::read_file(path));
    bytes += texts.back().size();
  }
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, grammar);
  bare_round(parser, texts);  // warm both paths up
  service_round(language, grammar, texts);
  double bare = 1e9, service = 1e9;
  for (int r = 0; r < rounds; ++r) {
    bare = std::min(bare, bare_round(parser, texts));
    service = std::min(service, service_round(language, grammar, texts));
  }
  ts_parser_delete(parser);
  std::printf("%s %zu %zu %.6f %.6f\n", language.c_str(), texts.size(), bytes, bare, service);
  return 0;
}
