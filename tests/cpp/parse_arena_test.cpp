// The parse arena: trees made in it are the trees made without it, it is
// dropped whole, every thread has its own, memory from outside it stays
// with the general allocator, and memory that runs out is an exception.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "languages/registry.hpp"
#include "parsers/parse_arena.hpp"
#include "parsers/parser_service.hpp"
#include "platform/memory.hpp"

// The runtime's allocation hooks, which the arena fills.
extern "C" {
extern void* (*ts_current_malloc)(size_t);
extern void* (*ts_current_calloc)(size_t, size_t);
extern void* (*ts_current_realloc)(void*, size_t);
extern void (*ts_current_free)(void*);
}

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

using Outline = std::vector<std::tuple<std::string, uint32_t, uint32_t>>;

// Type and byte span of every node, in walk order.
Outline outline(const Tree& tree) {
  Outline out;
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree.get()));
  for (bool more = true; more;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    out.emplace_back(ts_node_type(node), ts_node_start_byte(node), ts_node_end_byte(node));
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor))
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

Outline parsed_outline(std::string_view language, std::string_view text) {
  Tree tree = parse_with_deadline(language, languages::GRAMMAR_REGISTRY->find(language), text);
  EXPECT_TRUE(tree) << language;
  EXPECT_EQ(in_parse_arena(tree.get()), parse_arena_open()) << language;
  return tree ? outline(tree) : Outline{};
}

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct Case {
  std::string_view language;
  std::string text;
};

std::vector<Case> cases() {
  return {
      {"python", repeated("def f(a, b):\n    return [x * a for x in range(b) if x % 3]\n\n", 3000)},
      {"yaml", repeated("- ", 300) + "x\n"},  // its external scanner serializes a deep indent stack
      {"cpp", repeated("template <class T> struct S { T f(T x) { return x + 1; } };\n", 500)},
      {"ruby", "x = <<~EOS\n  text\nEOS\nputs x\n"},
      {"javascript", "function f( {\n"},  // an error tree
  };
}

TEST(ParseArena, TreesMatchTheTreesMadeWithoutIt) {
  for (const Case& c : cases()) {
    const Outline plain = parsed_outline(c.language, c.text);
    for (int round = 0; round < 2; ++round) {  // the second round reuses the dropped arena
      ParseArenaScope scope;
      ASSERT_TRUE(parse_arena_open());
      EXPECT_EQ(parsed_outline(c.language, c.text), plain) << c.language << " round " << round;
    }
    EXPECT_FALSE(parse_arena_open());
    EXPECT_EQ(parsed_outline(c.language, c.text), plain) << c.language << " after the arena";
  }
}

TEST(ParseArena, AnInnerScopeLeavesTheOuterOneOpen) {
  const Outline plain = parsed_outline("python", "def f():\n    return 1\n");
  {
    ParseArenaScope outer;
    { ParseArenaScope inner; }
    EXPECT_TRUE(parse_arena_open());
    EXPECT_EQ(parsed_outline("python", "def f():\n    return 1\n"), plain);
  }
  EXPECT_FALSE(parse_arena_open());
}

TEST(ParseArena, EveryThreadHasItsOwnAndGivesItBackWhenItEnds) {
  const Case c = cases().front();
  const Outline plain = parsed_outline(c.language, c.text);
  std::vector<std::thread> together;
  // As many threads at once as the slices kept beyond the pool's own: the
  // pool threads of earlier tests in this process may hold theirs.
  std::vector<int> matched(4, 0);
  for (size_t t = 0; t < matched.size(); ++t)
    together.emplace_back([&, t] {
      ParseArenaScope scope;
      matched[t] = parse_arena_open() && parsed_outline(c.language, c.text) == plain;
    });
  for (std::thread& thread : together) thread.join();
  EXPECT_EQ(matched, std::vector<int>(matched.size(), 1));
  // More threads one after another than the arena space has slices.
  for (int t = 0; t < 100; ++t) {
    bool opened = false;
    std::thread([&] {
      ParseArenaScope scope;
      opened = parse_arena_open();
      (void)ts_current_malloc(64);  // left for the drop
    }).join();
    ASSERT_TRUE(opened) << "thread " << t;
  }
}

TEST(ParseArena, AllocationsKeepTheirContentsAndCallocZeroes) {
  ParseArenaScope scope;
  auto* text = static_cast<char*>(ts_current_malloc(10));
  std::memcpy(text, "0123456789", 10);
  auto* grown = static_cast<char*>(ts_current_realloc(text, 5000));
  EXPECT_EQ(std::string(grown, 10), "0123456789");
  EXPECT_TRUE(in_parse_arena(grown));
  auto* dirty = static_cast<unsigned char*>(ts_current_malloc(64));
  std::memset(dirty, 0xAB, 64);
  ts_current_free(dirty);
  auto* zeroed = static_cast<unsigned char*>(ts_current_calloc(4, 16));
  EXPECT_EQ(std::vector<unsigned char>(zeroed, zeroed + 64), std::vector<unsigned char>(64, 0));
  ts_current_free(grown);
  ts_current_free(zeroed);
}

TEST(ParseArena, MemoryFromOutsideStaysOutsideAndBlocksPastTheSliceAreDroppedToo) {
  void* before = ts_current_malloc(32);
  EXPECT_FALSE(in_parse_arena(before));
  {
    ParseArenaScope scope;
    before = ts_current_realloc(before, 4096);
    EXPECT_FALSE(in_parse_arena(before));
    // Larger than a thread's slice: from the general allocator, yet the drop frees it.
    void* huge = ts_current_malloc(size_t{3} << 29);
    ASSERT_NE(huge, nullptr);
    EXPECT_FALSE(in_parse_arena(huge));
    void* kept = ts_current_realloc(huge, size_t{1} << 29);
    EXPECT_EQ(kept, huge);
  }
  ts_current_free(before);
}

TEST(ParseArena, AnAllocationThatCannotBeMadeThrowsInsteadOfEndingTheProcess) {
  {
    ParseArenaScope scope;
    EXPECT_THROW(ts_current_malloc(SIZE_MAX / 2), std::bad_alloc);
    EXPECT_THROW(ts_current_calloc(SIZE_MAX / 2, 4), std::bad_alloc);
    void* small = ts_current_malloc(16);
    EXPECT_THROW(ts_current_realloc(small, SIZE_MAX / 2), std::bad_alloc);
  }
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reports an impossible size itself
  EXPECT_THROW(ts_current_malloc(SIZE_MAX / 2), std::bad_alloc);
#endif
}

// Under an address-space limit a few MB above what the process maps, a
// large parse runs out partway: std::bad_alloc comes out through the
// runtime's own frames, and once the limit is lifted the thread parses again.
int parse_runs_out_then_parses_again() {
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find("python");
  const std::string text = repeated("def f(a, b):\n    return [x * a for x in range(b) if x % 3]\n\n", 60000);
  rlimit unlimited{};
  getrlimit(RLIMIT_AS, &unlimited);
  rlimit tight = unlimited;
  tight.rlim_cur = platform::mapped_bytes() + (uint64_t{16} << 20);
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 2;
  bool threw = false;
  try {
    ParseArenaScope scope;
    Tree tree = parse_with_deadline("python", grammar, text, std::chrono::seconds(60));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  if (setrlimit(RLIMIT_AS, &unlimited) != 0) return 3;
  ParseArenaScope scope;
  Tree again = parse_with_deadline("python", grammar, "def g():\n    return 1\n");
  return threw && again ? 0 : 1;
}

TEST(ParseArena, AParseThatRunsOutOfMemoryFailsAndTheThreadParsesAgain) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory cannot live under an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(parse_runs_out_then_parses_again()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
