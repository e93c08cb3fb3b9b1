#include "parsers/parser_service.hpp"

#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "parsers/dense_table.h"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

struct ParserDeleter {
  void operator()(TSParser* parser) const {
    try {
      ts_parser_delete(parser);
    } catch (const std::bad_alloc&) {
    }
  }
};
using Parser = std::unique_ptr<TSParser, ParserDeleter>;

// One map per thread, created on its first parse and destroyed with it.
thread_local std::unordered_map<std::string, Parser> thread_parsers;

// Full rows paid off for tables up to about this size (Go's is 0.6 MiB);
// larger ones crowd the caches, and the scan they save is no longer the cost.
constexpr size_t kMaxFullTableBytes = size_t{1} << 20;

// The grammar a parser is given: its full-row copy when there is one, made
// once per grammar for the process.
const TSLanguage* parsing_grammar(const TSLanguage* grammar) {
  thread_local std::unordered_map<const TSLanguage*, const TSLanguage*> known;
  if (auto found = known.find(grammar); found != known.end()) return found->second;
  static std::mutex mutex;
  static auto* copies = new std::unordered_map<const TSLanguage*, const TSLanguage*>();
  const TSLanguage* chosen = grammar;
  {
    std::lock_guard lock(mutex);
    auto [copy, made] = copies->try_emplace(grammar, nullptr);
    if (made) copy->second = tav_dense_language(grammar, kMaxFullTableBytes);
    if (copy->second != nullptr) chosen = copy->second;
  }
  known.emplace(grammar, chosen);
  return chosen;
}

// A parser for the grammar, or nothing for an ABI outside 13..15.
Parser new_parser(const TSLanguage* grammar) {
  uint32_t abi = ts_language_abi_version(grammar);
  if (abi < kMinGrammarAbi || abi > kMaxGrammarAbi) return nullptr;
  Parser parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), parsing_grammar(grammar))) return nullptr;
  return parser;
}

// This thread's parser for the language, created with its grammar on first use.
TSParser* parser_for(std::string_view language, const TSLanguage* grammar) {
  auto found = thread_parsers.find(std::string(language));
  if (found != thread_parsers.end()) return found->second.get();
  Parser parser = new_parser(grammar);
  if (!parser) return nullptr;
  return thread_parsers.emplace(std::string(language), std::move(parser)).first->second.get();
}

// A kept parser left halfway through its work by memory that ran out is let
// go unfreed rather than trusted again (an arena's own goes with the arena).
void forget_parser(std::string_view language) {
  auto found = thread_parsers.find(std::string(language));
  if (found == thread_parsers.end()) return;
  (void)found->second.release();
  thread_parsers.erase(found);
}

struct Source {
  std::string_view text;
};

thread_local resource::BudgetHandle thread_stopping_run;

struct RunWatch {
  ParseDeadline deadline;
  resource::RunBudget* run;
  bool cut = false;
};

bool run_progress(TSParseState* state) {
  auto* watch = static_cast<RunWatch*>(state->payload);
  if (watch->deadline.passed()) return true;
  watch->cut = !watch->run->check();
  return watch->cut;
}

const char* read_from(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  std::string_view text = static_cast<const Source*>(payload)->text;
  if (byte_index >= text.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(text.size() - byte_index);
  return text.data() + byte_index;
}

}  // namespace

ParseDeadline::ParseDeadline(std::chrono::nanoseconds timeout)
    : timeout_(timeout),
      wall_end_(platform::now() + std::chrono::duration_cast<platform::Clock::duration>(timeout)),
      cpu_start_(platform::thread_cpu_time()) {}

bool ParseDeadline::passed() const {
  // A thread's CPU time never runs ahead of the wall clock: before the wall
  // clock reaches the end, the cheap clock answers and the thread's is not read.
  if (platform::now() < wall_end_) return false;
  const std::optional<std::chrono::nanoseconds> cpu = platform::thread_cpu_time();
  return !cpu || !cpu_start_ || *cpu - *cpu_start_ >= timeout_;
}

bool deadline_progress(TSParseState* state) { return static_cast<const ParseDeadline*>(state->payload)->passed(); }

namespace {

// The parse itself under `options`, whose payload carries its stop test.
Tree parse_with_options(std::string_view language, const TSLanguage* grammar, std::string_view text,
                        TSParseOptions options) {
  if (grammar == nullptr || text.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  // A kept parser would hold arena memory past its arena.
  const bool in_arena = parse_arena_open();
  Parser own = in_arena ? new_parser(grammar) : nullptr;
  TSParser* parser = in_arena ? own.get() : parser_for(language, grammar);
  if (parser == nullptr) return nullptr;
  Source source{text};
  TSInput input{&source, read_from, TSInputEncodingUTF8, nullptr};
  try {
    Tree tree(ts_parser_parse_with_options(parser, nullptr, input, options));
    if (!tree) ts_parser_reset(parser);
    return tree;
  } catch (const std::bad_alloc&) {
    if (!in_arena) forget_parser(language);
    throw;
  }
}

}  // namespace

Tree parse_with_deadline(std::string_view language, const TSLanguage* grammar, std::string_view text,
                         std::chrono::nanoseconds timeout) {
  ParseDeadline deadline(timeout);
  return parse_with_options(language, grammar, text, TSParseOptions{&deadline, deadline_progress});
}

Tree parse_within_run(std::string_view language, const TSLanguage* grammar, std::string_view text,
                      resource::RunBudget* run, bool& cut) {
  cut = false;
  if (run == nullptr) return parse_with_deadline(language, grammar, text);
  if (!run->check()) {
    cut = true;
    return nullptr;
  }
  RunWatch watch{ParseDeadline(kParseTimeout), run};
  Tree tree = parse_with_options(language, grammar, text, TSParseOptions{&watch, run_progress});
  cut = !tree && watch.cut;
  return tree;
}

StopWithRunScope::StopWithRunScope(resource::BudgetHandle run)
    : previous_(std::exchange(thread_stopping_run, std::move(run))) {}

StopWithRunScope::~StopWithRunScope() { thread_stopping_run = std::move(previous_); }

resource::RunBudget* stopping_run() { return thread_stopping_run.get(); }

}  // namespace tavolin::parsers::tree_sitter_strategy
