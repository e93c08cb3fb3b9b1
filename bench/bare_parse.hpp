// The bare tree-sitter parse the whole-graph benchmarks are judged against:
// the files the tree-sitter strategy takes, each parsed once with the grammar
// it would choose, and nothing else.
#pragma once

#include <tbb/parallel_for.h>
#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_util.hpp"
#include "languages/detection.hpp"
#include "languages/registry.hpp"
#include "parsers/tree_sitter_languages.hpp"

namespace bench {

struct ParseInput {
  std::string text;
  const TSLanguage* grammar;
};

// The listed paths are the root joined with relative paths.
inline std::vector<ParseInput> grammar_files(const std::vector<std::string>& files) {
  namespace ts = tavolin::parsers::tree_sitter_strategy;
  std::vector<ParseInput> out;
  for (const std::string& path : files) {
    std::string text = read_file(path);
    std::optional<std::string_view> detected = tavolin::languages::detect_language(path, text);
    const ts::LanguageSpec* spec = detected ? ts::spec_named(*detected) : ts::spec_for_path(path);
    const TSLanguage* grammar = spec ? tavolin::languages::GRAMMAR_REGISTRY->find(spec->name) : nullptr;
    if (grammar) out.push_back({std::move(text), grammar});
  }
  return out;
}

// Parses every file once, each thread with its own parser per grammar.
inline void bare_parse(const std::vector<ParseInput>& inputs) {
  tbb::parallel_for(size_t{0}, inputs.size(), [&](size_t i) {
    thread_local std::unordered_map<const TSLanguage*, TSParser*> parsers;
    TSParser*& parser = parsers[inputs[i].grammar];
    if (!parser) {
      parser = ts_parser_new();
      ts_parser_set_language(parser, inputs[i].grammar);
    }
    const std::string& text = inputs[i].text;
    ts_tree_delete(ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size())));
  });
}

}  // namespace bench
