// The definition walk over a tree-sitter tree: one fragment per definition
// node of the language row, a header fragment for containers whose members
// are emitted on their own, and chunks of about 20 lines over the body of a
// long definition. Every emitted span is recorded so that the strategy can
// cut the lines no definition covers into chunks of their own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::parsers::tree_sitter_strategy {

inline constexpr int8_t kUnknownSymbol = -1;  // not asked yet

// The (kind word, end line) pairs a walk has emitted. Its kind words are few:
// each gets a number, and a pair is one integer in a hash set.
class SeenDefinitions {
 public:
  bool contains(std::string_view word, uint32_t end_line) const;
  void insert(std::string_view word, uint32_t end_line);

 private:
  std::optional<uint64_t> number_of(std::string_view word) const;
  std::vector<std::string_view> words_;
  std::unordered_set<uint64_t> pairs_;
};

// Node types whose error-free subtrees hold no definition kind unless their
// text holds the gate word (Go's expressions reach a declaration only through
// a function literal, which opens with "func").
struct GatedKinds {
  std::span<const std::string_view> kinds;
  std::string_view word;
};

struct WalkContext {
  WalkContext(SharedText path, std::string_view source, std::span<const std::string_view> definition_kinds,
              bool is_kotlin, std::span<const std::string_view> barren_kinds = {}, GatedKinds gated = {});

  std::vector<types::Fragment> fragments;
  std::vector<std::pair<uint32_t, uint32_t>> covered_spans;  // one per fragment, 1-based, inclusive
  std::string_view source;
  SharedText path;
  std::vector<std::string_view> lines;  // split at every "\n", "\r" kept, a final empty line kept
  std::span<const std::string_view> definition_kinds;
  std::span<const std::string_view> barren_kinds;  // node types that hold no definition kind
  GatedKinds gated;
  std::vector<uint32_t> gate_offsets;  // where the source holds the gate word, ascending
  SeenDefinitions seen_definitions;
  bool is_kotlin;
  std::vector<TSNode> ancestors;  // of the node being walked, root first
  // Per grammar symbol: 1 a definition kind, 0 not, kUnknownSymbol, or the
  // walker's barren mark for the barren kinds.
  std::vector<int8_t> definition_symbols;
  std::vector<std::string_view> kind_words;  // per grammar symbol: its kind word once asked, else null
};

// Walks `node`'s subtree; the caller passes a root and depth 0.
void walk_definitions(WalkContext& ctx, TSNode node, uint32_t depth);

// Appends a fragment of lines start..end named by the kind word (any word that
// is no kind name makes a chunk); false when the lines give no text.
bool push_definition(WalkContext& ctx, uint32_t start, uint32_t end, std::string_view word,
                     std::optional<std::string> symbol);

// A chunk of a definition's body, named "symbol[start]" after its definition.
void push_chunk(WalkContext& ctx, uint32_t start, uint32_t end, const std::optional<std::string>& enclosing);

// Lines start..end (1-based) joined with "\n" plus a final "\n"; nothing when
// the range is empty or outside the lines, or the text is blank.
std::optional<std::string> line_range_text(std::span<const std::string_view> lines, uint32_t start, uint32_t end);

struct KindWordRow {
  std::span<const std::string_view> patterns;  // substrings of a node type
  std::string_view word;
};
extern const std::array<KindWordRow, 28> KIND_WORDS;

std::string_view kind_word_for(std::string_view type, TSNode node);

// The function or class a decorated definition wraps.
std::optional<TSNode> decorated_inner(TSNode node);

// The 1-based start line of the first descendant (pre-order, at most four
// levels down) whose type is one of `kinds`.
std::optional<uint32_t> find_descendant_kind(TSNode node, std::span<const std::string_view> kinds, uint32_t level);

// A variable declarator whose value is a function or arrow function.
bool declares_function_value(TSNode node);

}  // namespace tavolin::parsers::tree_sitter_strategy
