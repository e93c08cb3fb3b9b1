// Parse health (error lines, the outcome cache) and the masked source.
#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "languages/registry.hpp"
#include "parsers/parse_health.hpp"
#include "parsers/parser_service.hpp"
#include "util/bounded_cache.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

using Kind = ParseOutcome::Kind;

ParseOutcome lines_outcome(std::vector<uint32_t> lines) { return {Kind::ErrorLines, std::move(lines)}; }

// 45 lines of valid statements, with `replaced` put in at the given lines.
std::string text_with(std::string_view filler, const std::vector<std::pair<int, std::string_view>>& replaced) {
  std::string text;
  for (int line = 1; line <= 45; ++line) {
    std::string_view content = filler;
    for (const auto& [at, other] : replaced) {
      if (at == line) content = other;
    }
    text.append(content).append("\n");
  }
  return text;
}

TEST(ErrorLines, TheFirstThreeDistinctLinesOfErrorAndMissingNodes) {
  // Line 3 holds two missing nodes; 9, 12 and 40 an error node each.
  const std::string text = text_with("x = 1;", {{3, "f(1; g(2;"}, {9, "}"}, {12, "}"}, {40, "}"}});
  Tree tree = parse_with_deadline("javascript", languages::GRAMMAR_REGISTRY->find("javascript"), text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(error_lines(tree.get()), lines_outcome({3, 9, 12}));
  Tree clean = parse_with_deadline("javascript", languages::GRAMMAR_REGISTRY->find("javascript"), "x = 1;\n");
  EXPECT_EQ(error_lines(clean.get()), (ParseOutcome{Kind::Clean, {}}));
}

TEST(ParseOutcomeLookup, GrammarLessPathsAndTheLanguageInTheKey) {
  EXPECT_EQ(parse_outcome("README", "# Title\n").kind, Kind::NoGrammar);
  EXPECT_EQ(parse_outcome("docs/notes.txt", "x = 1\n").kind, Kind::NoGrammar);
  EXPECT_EQ(parse_outcome("a.py", "x = 1\n").kind, Kind::Clean);
  // The same text under another language gets its own answer.
  EXPECT_EQ(parse_outcome("a.rs", "x = 1\n").kind, Kind::ErrorLines);
  EXPECT_EQ(parse_outcome("b.py", "x = 1\n").kind, Kind::Clean);
}

TEST(ParseOutcomeLookup, ARememberedOutcomeAnswersWithoutAParse) {
  remember_parse_outcome("python", "y = 2\n", lines_outcome({7}));
  EXPECT_EQ(parse_outcome("a.py", "y = 2\n"), lines_outcome({7}));
  EXPECT_EQ(parse_outcome("a.rs", "y = 2\n").lines, std::vector<uint32_t>{1});  // another key: parsed
}

TEST(HealthCaches, The16385thInsertionEmptiesTheCacheFirst) {
  util::BoundedCache<ParseOutcome> cache(kHealthCacheEntries);
  for (uint64_t key = 0; key < kHealthCacheEntries; ++key) cache.insert(key, lines_outcome({1}));
  EXPECT_EQ(cache.size(), kHealthCacheEntries);
  cache.insert(kHealthCacheEntries, lines_outcome({2}));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(kHealthCacheEntries), lines_outcome({2}));
  EXPECT_EQ(cache.find(0), std::nullopt);
  cache.insert(kHealthCacheEntries, lines_outcome({3}));  // the same key: replaced
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(kHealthCacheEntries), lines_outcome({3}));
}

TEST(MaskedSource, CommentsAndStringsBecomeSpaces) {
  struct Case {
    std::string path, text, masked;
  };
  const Case cases[] = {
      {"a.py", "x = \"a#b\"  # c\n", "x =           \n"},
      {"a.js", "let t = `a${g(\"s\")}b`;\n", "let t =   ${g(   )}  ;\n"},
      {"a.rb", "x = \"a#{g(\"s\")}b\" # c\n", "x =   #{g(   )}      \n"},
      {"a.rs", "let c = 'x'; /* a\nb */ f();\n", "let c =    ;     \n     f();\n"},
      {"a.js", "/* one\r\ntwo */ x;\n", "       \n       x;\n"},  // the CR of a CRLF inside a comment too
      // A method cut out of its class: parsed dedented, handed back aligned.
      {"a.py", "    def f(self):\n        return 'x'  # c\n", "    def f(self):\n        return         \n"},
      {"a.py", "", ""},
  };
  for (const Case& c : cases) {
    SharedText masked = masked_source(c.path, c.text);
    ASSERT_TRUE(masked) << c.text;
    EXPECT_EQ(*masked, c.masked) << c.text;
    EXPECT_EQ(masked->size(), c.text.size());
  }
}

TEST(MaskedSource, NothingWithoutAGrammarAndTheSameSharedTextFromTheCache) {
  EXPECT_EQ(masked_source("README", "x = 1 # c\n"), nullptr);
  SharedText first = masked_source("a.py", "z = 'cached'\n");
  EXPECT_EQ(masked_source("b.py", "z = 'cached'\n"), first);
  clear_masked_cache();
  SharedText again = masked_source("a.py", "z = 'cached'\n");
  EXPECT_NE(again, first);
  EXPECT_EQ(*again, *first);
}

// A masked text told as its blanked form reads back byte for byte, a shorter
// one too (an indented text's last line of indentation alone is dropped).
TEST(MaskedSource, ABlankedFormGivesTheMaskedTextBack) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"A.java", "class A {\n  // c\n  String s = \"x /* y */\"; /* a\n b */ int f() { return g(\"s\"); }\n}\n"},
      {"A.java", "  void f() {\n    s = \"\"\"\n    text \"block\"\n    \"\"\";\n  }\n"},
      {"a.py", "    a = 1  # c\n   "},
      {"a.js", "let t = `a${g(\"s\")}b`;\n"},
      {"a.py", "x = 1\n"},
      {"a.py", ""},
  };
  for (const auto& [path, text] : texts) {
    SCOPED_TRACE(text);
    SharedText masked = masked_source(path, text);
    ASSERT_TRUE(masked);
    std::optional<BlankedForm> form = blanked_form(text, *masked);
    ASSERT_TRUE(form);
    EXPECT_EQ(apply_blanked_form(text, *form), *masked);
  }
  EXPECT_EQ(*masked_source("a.py", "    a = 1  # c\n   "), "    a = 1     \n");
  // A run joins the one before it across the spaces and line ends it leaves alone.
  EXPECT_EQ(blanked_form("a \"x y\"\n b", "a      \n b"), (BlankedForm{10, {{2, 7}}}));
  // Not so blanked: a byte made other than a space, a "\n" blanked, a longer text.
  EXPECT_FALSE(blanked_form("ab\n", "xb\n"));
  EXPECT_FALSE(blanked_form("a\nb", "a b"));
  EXPECT_FALSE(blanked_form("ab", "abc"));
  // Forms that do not fit their source.
  EXPECT_FALSE(apply_blanked_form("abc", BlankedForm{4, {}}));
  EXPECT_FALSE(apply_blanked_form("abcd", BlankedForm{4, {{2, 3}, {1, 2}}}));
  EXPECT_FALSE(apply_blanked_form("abc", BlankedForm{2, {{1, 3}}}));
}

// Runs `work` on a thread with a 256 KiB stack, which a walk that recursed
// once per tree level would overflow on deeply nested text.
template <class Work>
void on_small_stack(Work work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    (*static_cast<Work*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(MaskedSource, DeepNestingIsWalkedWithoutRecursion) {
  const std::string text = "x = " + std::string(20000, '[') + "'s'" + std::string(20000, ']') + "  # c\n";
  // The walk is under test, not the parse: a long deadline keeps a loaded
  // sanitizer run from cutting the parse short.
  const auto patient = std::chrono::seconds(120);
  Tree tree = parse_with_deadline("python", languages::GRAMMAR_REGISTRY->find("python"), text, patient);
  ASSERT_TRUE(tree);
  on_small_stack([&] {
    std::string output = text;
    mask_comments_and_strings(ts_tree_root_node(tree.get()), text, output);
    EXPECT_EQ(output.size(), text.size());
    EXPECT_EQ(output.find('\''), std::string::npos);
    EXPECT_EQ(output.find('#'), std::string::npos);
  });
  const std::string broken = "x = " + std::string(20000, '[') + "1 2" + std::string(20000, ']') + "\n";
  Tree broken_tree = parse_with_deadline("python", languages::GRAMMAR_REGISTRY->find("python"), broken, patient);
  ASSERT_TRUE(broken_tree);
  on_small_stack([&] { EXPECT_EQ(error_lines(broken_tree.get()), lines_outcome({1})); });
}

TEST(ParseHealth, ConcurrentCallersAgree) {
  std::vector<std::thread> threads;
  std::vector<ParseOutcome> outcomes(8);
  std::vector<SharedText> masked(8);
  for (size_t t = 0; t < outcomes.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        outcomes[t] = parse_outcome("c.py", "def f(:\n  pass # n\n");
        masked[t] = masked_source("c.py", "s = 'v'  # n\n");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < outcomes.size(); ++t) {
    EXPECT_EQ(outcomes[t].kind, Kind::ErrorLines);
    ASSERT_TRUE(masked[t]);
    EXPECT_EQ(*masked[t], "s = " + std::string(8, ' ') + "\n");
  }
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
