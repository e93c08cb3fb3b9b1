// parse_with_deadline: per-thread parsers, the deadline, refused grammars.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "platform/clock.hpp"
#include "resource/limits.hpp"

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
  ParseDeadline past(0ns);
  ParseDeadline future(1h);
  TSParseState at_past{&past, 0, false};
  TSParseState at_future{&future, 0, false};
  EXPECT_TRUE(deadline_progress(&at_past));
  EXPECT_FALSE(deadline_progress(&at_future));
}

// The calling thread kept off the processor for a while, as a busy host
// does: once it has used `after` of its own CPU time, a signal sent to it
// alone sleeps `away` in its handler.
class Descheduled {
 public:
  Descheduled(std::chrono::nanoseconds after, std::chrono::nanoseconds away) {
    away_ = away;
    slept_ = 0;
    struct sigaction action {};
    action.sa_handler = sleep_away;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, &previous_);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGUSR2;
    event._sigev_un._tid = gettid();
    armed_ = timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer_) == 0;
    itimerspec when{};
    when.it_value = timespec_of(after);
    armed_ = armed_ && timer_settime(timer_, 0, &when, nullptr) == 0;
  }
  ~Descheduled() {
    timer_delete(timer_);
    sigaction(SIGUSR2, &previous_, nullptr);
  }
  bool armed() const { return armed_; }
  bool happened() const { return slept_ != 0; }

 private:
  static timespec timespec_of(std::chrono::nanoseconds span) {
    return {static_cast<time_t>(span.count() / 1000000000), static_cast<long>(span.count() % 1000000000)};
  }
  static void sleep_away(int) {
    timespec left = timespec_of(away_);
    while (nanosleep(&left, &left) != 0) {
    }
    slept_ = 1;
  }

  static inline std::chrono::nanoseconds away_{0};
  static inline volatile sig_atomic_t slept_ = 0;
  struct sigaction previous_ {};
  timer_t timer_{};
  bool armed_ = false;
};

// The bound is the parsing thread's own CPU time: a parse the wall clock
// would have passed its bound in while the thread waited keeps its tree, on
// both roads (the run's own deadline, far off here, is the wall clock's).
TEST(ParseWithDeadline, AThreadKeptWaitingStillGetsItsTree) {
  const std::string text = large_python(2000);
  const resource::BudgetHandle run = resource::RunBudget::create(resource::ResourceLimits{}, 600);
  struct Road {
    const char* name;
    std::chrono::nanoseconds bound;
    std::function<Tree()> parse;
  };
  const Road roads[] = {
      {"deadline", 500ms, [&] { return parse_with_deadline("python", grammar("python"), text, 500ms); }},
      {"run", kParseTimeout, [&] {
         bool cut = false;
         return parse_within_run("python", grammar("python"), text, run.get(), cut);
       }}};
  for (const Road& road : roads) {
    Descheduled waiting(2ms, road.bound + 300ms);
    ASSERT_TRUE(waiting.armed());
    const platform::Instant start = platform::now();
    Tree tree = road.parse();
    ASSERT_TRUE(waiting.happened()) << road.name;
    EXPECT_GT(platform::now() - start, road.bound) << road.name;
    ASSERT_TRUE(tree) << road.name;
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get()))) << road.name;
  }
}

// A text that takes far more than its bound of CPU time still stops there.
TEST(ParseWithDeadline, AParseThatUsesItsBoundStops) {
  const std::string text = large_python(20000);
  const std::chrono::nanoseconds before = platform::thread_cpu_time().value();
  EXPECT_FALSE(parse_with_deadline("python", grammar("python"), text, 20ms));
  EXPECT_LT(platform::thread_cpu_time().value() - before, 2s);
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
