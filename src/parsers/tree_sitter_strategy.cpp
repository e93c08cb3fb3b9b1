#include "parsers/tree_sitter_strategy.hpp"

#include <algorithm>

#include "facts/kotlin/cache.hpp"
#include "parsers/embedded_blocks.hpp"
#include "parsers/walk.hpp"
#include "languages/detection.hpp"
#include "languages/registry.hpp"
#include "parsers/parse_health.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_languages.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

// Detection names the language when the text decides it (a header written in
// C++, an interpreter line); otherwise the path does.
const LanguageSpec* spec_for_file(std::string_view path, std::string_view content) {
  if (std::optional<std::string_view> language = languages::detect_language(path, content)) {
    return spec_named(*language);
  }
  return spec_for_path(path);
}

struct Piece {
  uint32_t first;
  uint32_t last;
};

// A run P..Q of more than 30 lines is cut into pieces of about 20 lines, each
// ending on the last blank line within 10 lines of its 20-line mark if any.
std::vector<Piece> cut_run(uint32_t first, uint32_t last, std::span<const std::string_view> lines) {
  const uint32_t target = PARSER_LIMITS.chunk_lines;
  const uint32_t half_window = std::max<uint32_t>(target / 2, 1);
  if (last - first + 1 <= PARSER_LIMITS.max_definition_lines) return {{first, last}};
  std::vector<Piece> pieces;
  for (uint32_t p = first; p <= last;) {
    uint32_t u = p + target - 1;
    if (u < last) {
      uint32_t low = std::max(p, u > half_window ? u - half_window : 1);
      uint32_t high = std::min(last, u + half_window);
      for (uint32_t n = high; n >= low; --n) {
        if (is_blank(lines[n - 1])) {
          u = n;
          break;
        }
      }
    } else {
      u = last;
    }
    if (last - u < PARSER_LIMITS.min_fragment_lines) u = last;
    pieces.push_back({p, u});
    p = u + 1;
  }
  return pieces;
}

void push_uncovered_chunks(WalkContext& ctx, uint32_t count, std::vector<types::Fragment>& out) {
  std::vector<uint32_t> uncovered = uncovered_lines(count, ctx.covered_spans);
  std::span<const std::string_view> lines = ctx.lines;
  for (size_t i = 0; i < uncovered.size();) {
    size_t j = i;
    while (j + 1 < uncovered.size() && uncovered[j + 1] == uncovered[j] + 1) ++j;
    for (Piece piece : cut_run(uncovered[i], uncovered[j], lines)) {
      uint32_t a = piece.first, b = piece.last;
      while (a <= b && is_blank(lines[a - 1])) ++a;
      while (b >= a && is_blank(lines[b - 1])) --b;
      if (b < a || b - a + 1 < PARSER_LIMITS.min_fragment_lines) continue;
      std::optional<std::string> text = line_range_text(lines, a, b);
      if (!text) continue;
      out.push_back(line_fragment(ctx.path, a, b, std::move(*text), types::FragmentKind::Chunk));
    }
    i = j + 1;
  }
}

}  // namespace

std::vector<uint32_t> uncovered_lines(uint32_t line_count, std::span<const std::pair<uint32_t, uint32_t>> covered) {
  std::vector<bool> is_covered(static_cast<size_t>(line_count) + 1, false);
  for (auto [start, end] : covered) {
    for (uint32_t n = std::max<uint32_t>(start, 1); n <= std::min(end, line_count); ++n) is_covered[n] = true;
  }
  std::vector<uint32_t> out;
  for (uint32_t n = 1; n <= line_count; ++n) {
    if (!is_covered[n]) out.push_back(n);
  }
  return out;
}

std::optional<std::string_view> parse_language(std::string_view path, std::string_view content) {
  const LanguageSpec* spec = spec_for_file(path, content);
  if (spec == nullptr || languages::GRAMMAR_REGISTRY->find(spec->name) == nullptr) return std::nullopt;
  return spec->name;
}

bool TreeSitterStrategy::can_parse(std::string_view path, std::string_view content) const {
  return spec_for_file(path, content) != nullptr;
}

std::vector<types::Fragment> TreeSitterStrategy::parse(const SharedText& path, std::string_view content) const {
  const LanguageSpec* spec = spec_for_file(*path, content);
  if (spec == nullptr) return {};
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find(spec->name);
  if (grammar == nullptr) return {};
  // The tree and everything made while it is cut are dropped together at the end.
  ParseArenaScope arena;
  bool cut = false;
  Tree tree = parse_within_run(spec->name, grammar, content, stopping_run(), cut);
  if (cut) return {};
  // Later stages ask for the health of this text; a parse gives no tree only past its deadline.
  remember_parse_outcome(spec->name, content,
                         tree ? error_lines(tree.get()) : ParseOutcome{ParseOutcome::Kind::TimedOut, {}});
  if (!tree) return {};
  const bool is_kotlin = spec->name == "kotlin";
  // The resolver asks for the facts of this text later: build them while the tree is at hand.
  if (is_kotlin) facts::kotlin::facts_from_tree(tree.get(), content);
  TSNode root = ts_tree_root_node(tree.get());
  WalkContext ctx(path, content, spec->definition_kinds, is_kotlin, spec->barren_kinds,
                  {spec->gated_kinds, spec->gate_word});
  walk_definitions(ctx, root, 0);
  std::vector<types::Fragment> out = std::move(ctx.fragments);
  // Uncovered lines are counted by the line iterator: a final "\n" starts no line
  // (the split lines end with the empty piece after it).
  const size_t count = ctx.lines.size() - 1 + (!content.empty() && content.back() != '\n' ? 1 : 0);
  if (count > 0) push_uncovered_chunks(ctx, static_cast<uint32_t>(count), out);
  if (spec->name == "html" || spec->name == "svelte") parse_embedded_blocks(root, content, path, out, 0);
  return out;
}

}  // namespace tavolin::parsers::tree_sitter_strategy
