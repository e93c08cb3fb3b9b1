// A bounded random loop over the strategy, the outline and signatures: random
// bytes, randomly damaged real files and deep random nesting for a handful of
// grammars must give well-formed fragments, never a crash or a hang. The seed
// is fixed, so a failure reproduces.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parsers/outline.hpp"
#include "parser_test_support.hpp"
#include "parsers/tree_sitter_strategy.hpp"
#include "signatures/signatures.hpp"
#include "util/lines.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

constexpr std::string_view kFiles[] = {"sample.py", "sample.js", "sample.c", "sample.rs", "sample.html",
                                       "sample.kt", "sample.json", "sample.rb", "sample.svelte"};
constexpr int kRandomTexts = 25;
constexpr int kDamagedTexts = 25;
constexpr int kDeepTexts = 4;
// Grammars whose external scanners keep a stack between tokens.
constexpr std::string_view kScannerFiles[] = {"deep.yaml", "deep.py", "deep.rb", "deep.kt", "deep.html",
                                              "deep.svelte", "deep.hs", "deep.scala", "deep.cs", "deep.tf",
                                              "deep.sh", "deep.jl", "deep.php", "deep.r"};

std::string random_bytes(std::mt19937& rng) {
  // Mostly the bytes code is made of, with some of any value.
  static constexpr std::string_view kAlphabet = "{}()[]<>;:,.=\"'`#@/\\*\n\n\n  \tdefclassfnimpl$";
  std::string text(std::uniform_int_distribution<size_t>(0, 1500)(rng), '\0');
  for (char& c : text) {
    c = std::bernoulli_distribution(0.8)(rng) ? kAlphabet[rng() % kAlphabet.size()] : static_cast<char>(rng());
  }
  return text;
}

std::string damaged(std::string text, std::mt19937& rng) {
  int edits = std::uniform_int_distribution<int>(1, 12)(rng);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0: text[at] = static_cast<char>(rng()); break;
      case 1: text.insert(at, 1, "{}()\n\"'<>"[rng() % 9]); break;
      case 2: text.erase(at, std::uniform_int_distribution<size_t>(1, 40)(rng)); break;
      default: text.insert(at, text.substr(rng() % text.size(), 60)); break;
    }
  }
  return text;
}

// Openers with their closers, nested to a random depth past what a scanner's
// serialized state can hold; indentation and block sequences deepen by line.
std::string deep_nesting(std::mt19937& rng) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"{", "}"}, {"(", ")"}, {"[", "]"}, {"\"${", "}\""}, {"\"#{", "}\""}, {"`${", "}`"},
      {"$\"{", "}\""}, {"<my-el>", "</my-el>"}, {"- ", ""}, {"\"$(", ")\""}, {"''${", "}''"}};
  const size_t depth = std::uniform_int_distribution<size_t>(200, 1500)(rng);
  std::string text, closers;
  for (size_t level = 0; level < depth; ++level) {
    if (std::bernoulli_distribution(0.1)(rng)) {
      text += "\n" + std::string(level % 700, ' ') + (rng() % 2 ? "if a:" : "k:") + "\n" + std::string(level % 700 + 1, ' ');
      continue;
    }
    const auto& [open, close] = kPairs[rng() % std::size(kPairs)];
    text += open;
    closers.insert(0, close);
  }
  return text + "x" + (std::bernoulli_distribution(0.7)(rng) ? closers : closers.substr(0, closers.size() / 2)) + "\n";
}

void check(std::string_view path, const std::string& text) {
  std::vector<types::Fragment> found = TreeSitterStrategy().parse(make_shared_text(path), text);
  size_t lines = util::split_at_newlines(text).size();
  for (const types::Fragment& f : found) {
    ASSERT_GE(f.id.start, 1u);
    ASSERT_LE(f.id.start, f.id.end);
    ASSERT_LE(f.id.end, lines);
    ASSERT_TRUE(f.content_view().ends_with('\n'));
  }
  for (const types::Fragment& s : signatures::extract_signatures(found)) ASSERT_LE(s.id.end, lines);
  if (auto outline = definition_outline(path, text)) {
    for (size_t i = 0; i < outline->size(); ++i) {
      const OutlineEntry& e = (*outline)[i];
      ASSERT_LE(e.start_line, e.end_line);
      if (e.parent) {
        ASSERT_LT(*e.parent, i);
      }
    }
  }
}

TEST(WalkFuzz, RandomAndDamagedTexts) {
  std::mt19937 rng(20240611);
  for (std::string_view file : kFiles) {
    SCOPED_TRACE(file);
    std::string path = "/fuzz/" + std::string(file);
    std::string original = testing::read_language_fixture(file);
    for (int i = 0; i < kRandomTexts; ++i) ASSERT_NO_FATAL_FAILURE(check(path, random_bytes(rng)));
    for (int i = 0; i < kDamagedTexts; ++i) ASSERT_NO_FATAL_FAILURE(check(path, damaged(original, rng)));
  }
}

TEST(WalkFuzz, DeepNesting) {
  std::mt19937 rng(20261216);
  for (std::string_view file : kScannerFiles) {
    SCOPED_TRACE(file);
    std::string path = "/fuzz/" + std::string(file);
    for (int i = 0; i < kDeepTexts; ++i) ASSERT_NO_FATAL_FAILURE(check(path, deep_nesting(rng)));
  }
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
