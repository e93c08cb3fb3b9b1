// parse_with_deadline: per-thread parsers, the deadline, refused grammars.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"

// After api.h: the runtime's TSLanguage layout, to forge a refused grammar.
#include TAVOLIN_TS_PARSER_H

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

using namespace std::chrono_literals;

const TSLanguage* grammar(std::string_view name) { return languages::GRAMMAR_REGISTRY->find(name); }

std::string root_type(const Tree& tree) { return ts_node_type(ts_tree_root_node(tree.get())); }

std::string large_python(size_t functions) {
  std::string text;
  for (size_t i = 0; i < functions; ++i) {
    text += "def f" + std::to_string(i) + "(a, b):\n    return [x * a for x in range(b) if x % 3]\n\n";
  }
  return text;
}

TEST(ParseWithDeadline, ParsesTextAndEmptyText) {
  Tree tree = parse_with_deadline("python", grammar("python"), "def f():\n    return 1\n");
  ASSERT_TRUE(tree);
  EXPECT_EQ(root_type(tree), "module");
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  Tree empty = parse_with_deadline("python", grammar("python"), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(ts_node_child_count(ts_tree_root_node(empty.get())), 0u);
}

TEST(ParseWithDeadline, EveryGrammarParsesOnOneThread) {
  for (const auto& entry : languages::GRAMMAR_REGISTRY->entries()) {
    EXPECT_TRUE(parse_with_deadline(entry.language, entry.grammar, "x\n")) << entry.language;
  }
}

TEST(ParseWithDeadline, AParsePastTheDeadlineGivesNothingAndTheNextParseWorks) {
  std::string text = large_python(20000);
  EXPECT_FALSE(parse_with_deadline("python", grammar("python"), text, 0ns));
  // The cancelled parse was reset: the same parser now parses from scratch.
  Tree tree = parse_with_deadline("python", grammar("python"), "x = 1\n");
  ASSERT_TRUE(tree);
  EXPECT_EQ(ts_node_end_byte(ts_tree_root_node(tree.get())), 6u);
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
  EXPECT_TRUE(parse_with_deadline("python", grammar("python"), text, 1h));
}

TEST(ParseWithDeadline, TheProgressCallbackStopsAtTheDeadline) {
  platform::Instant past = platform::now() - 1s;
  platform::Instant future = platform::now() + 1h;
  TSParseState at_past{&past, 0, false};
  TSParseState at_future{&future, 0, false};
  EXPECT_TRUE(deadline_progress(&at_past));
  EXPECT_FALSE(deadline_progress(&at_future));
}

// On a fresh thread, whose parser map is empty.
TEST(ParseWithDeadline, RefusesAGrammarOutsideTheAcceptedAbisAndRemembersNothing) {
  std::thread([] {
    TSLanguage old_abi = *grammar("json");
    old_abi.abi_version = 12;
    EXPECT_FALSE(parse_with_deadline("json", &old_abi, "{}"));
    old_abi.abi_version = 16;
    EXPECT_FALSE(parse_with_deadline("json", &old_abi, "{}"));
    Tree tree = parse_with_deadline("json", grammar("json"), "{}");
    ASSERT_TRUE(tree);
    EXPECT_EQ(root_type(tree), "document");
    EXPECT_FALSE(parse_with_deadline("other", nullptr, "{}"));
  }).join();
}

// Threads parse the same language at once, each with its own parser.
TEST(ParseWithDeadline, ThreadsParseTheSameLanguageAtOnce) {
  std::string text = large_python(300);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        Tree tree = parse_with_deadline("python", grammar("python"), text);
        if (tree && !ts_node_has_error(ts_tree_root_node(tree.get()))) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 30);
}

TEST(ParseWithDeadline, TreesOutliveTheirThread) {
  Tree tree;
  std::thread([&] { tree = parse_with_deadline("go", grammar("go"), "package main\nfunc main() {}\n"); }).join();
  ASSERT_TRUE(tree);
  EXPECT_EQ(root_type(tree), "source_file");
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
