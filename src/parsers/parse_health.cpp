/*
 * Tells how well a text parses and makes copies of it with comments and strings blanked out.
 * parse_outcome() and masked_source() look up the language by path, consult a cache keyed by
 * language and text, and parse only on a miss. Both read the tree through TreeWalk, one to gather
 * error lines, the other to overwrite bytes. Masking puts spaces for bytes and leaves newlines, so
 * offsets still match the source. blanked_form() relies on that to reduce a masked copy to byte
 * ranges, from which apply_blanked_form() rebuilds it.
 */
#include "parsers/parse_health.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "util/bounded_cache.hpp"
#include "util/text_fingerprint.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

util::BoundedCache<ParseOutcome>& outcome_cache() {
  static auto* cache = new util::BoundedCache<ParseOutcome>(kHealthCacheEntries);
  return *cache;
}

util::BoundedCache<SharedText>& masked_cache() {
  static auto* cache = new util::BoundedCache<SharedText>(kHealthCacheEntries);
  return *cache;
}

// The language's fingerprint goes into the text's, so the same text under two languages gets
// separate entries.
uint64_t cache_key(std::string_view language, std::string_view text) {
  return util::text_fingerprint(text, util::text_fingerprint(language));
}

// A walk over every node (named or not) below a root in document order, with
// the choice at each node whether to enter it.
class TreeWalk {
 public:
  explicit TreeWalk(TSNode root) : cursor_(ts_tree_cursor_new(root)) {}
  ~TreeWalk() { ts_tree_cursor_delete(&cursor_); }
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }
  // Into the current node's first child; false when it has none.
  bool enter() {
    if (!ts_tree_cursor_goto_first_child(&cursor_)) return false;
    ++depth_;
    return true;
  }
  // To the next node that is not inside the current one; false at the end.
  // `on_leave` is called once per level climbed.
  template <class OnLeave>
  bool skip(OnLeave&& on_leave) {
    while (!ts_tree_cursor_goto_next_sibling(&cursor_)) {
      if (depth_ == 0 || !ts_tree_cursor_goto_parent(&cursor_)) return false;
      --depth_;
      on_leave();
    }
    return true;
  }

 private:
  TSTreeCursor cursor_;
  size_t depth_ = 0;
};

constexpr std::array<std::string_view, 5> kInterpolationKinds = {
    "interpolation", "string_interpolation", "template_substitution", "interpolated_expression",
    "interpolated_identifier"};

bool is_interpolation_kind(std::string_view type) {
  return std::find(kInterpolationKinds.begin(), kInterpolationKinds.end(), type) != kInterpolationKinds.end();
}

// The last test is needed because "string_interpolation" contains "string" but holds code that
// must stay visible.
bool is_string_kind(std::string_view type) {
  return (type.find("string") != std::string_view::npos || type.find("char_literal") != std::string_view::npos ||
          type.find("heredoc") != std::string_view::npos) &&
         !is_interpolation_kind(type);
}

void blank_range(TSNode node, std::string& output) {
  const size_t end = std::min<size_t>(ts_node_end_byte(node), output.size());
  for (size_t i = ts_node_start_byte(node); i < end; ++i) {
    if (output[i] != '\n') output[i] = ' ';
  }
}

void restore_range(TSNode node, std::string_view source, std::string& output) {
  const size_t start = ts_node_start_byte(node);
  const size_t end = std::min<size_t>(ts_node_end_byte(node), output.size());
  if (start < end) output.replace(start, end - start, source.substr(start, end - start));
}

// Masking: comments and strings are blanked. Inside a blanked string: only
// interpolations are looked for; each is restored and then masked itself.
enum class Mode : uint8_t { Mask, KeepInterpolations };

// The mode for the node's children, or nothing to leave them alone.
std::optional<Mode> visit(TSNode node, Mode mode, std::string_view source, std::string& output) {
  const std::string_view type = ts_node_type(node);
  if (mode == Mode::KeepInterpolations) {
    if (!is_interpolation_kind(type)) return Mode::KeepInterpolations;
    // The string around it is blanked already, so the code is copied back here and its own strings
    // are blanked next: f"{d['k']}" keeps {d[   ]} with spaces around it.
    restore_range(node, source, output);
    return Mode::Mask;
  }
  if (type.find("comment") != std::string_view::npos) {
    blank_range(node, output);
    return std::nullopt;
  }
  if (is_string_kind(type)) {
    blank_range(node, output);
    return Mode::KeepInterpolations;
  }
  return Mode::Mask;
}

size_t indent_width(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// Pieces of the text cut after every "\n", each keeping its "\n".
std::vector<std::string_view> inclusive_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The text with the common indentation of its non-blank lines taken off, and
// what was taken off each line.
struct Dedented {
  std::string text;
  std::vector<std::string_view> prefixes;
};

Dedented dedent(std::string_view text) {
  const std::vector<std::string_view> lines = inclusive_lines(text);
  size_t common = SIZE_MAX;
  for (std::string_view line : lines) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!util::trim_white(line).empty()) common = std::min(common, indent_width(line));
  }
  if (common == SIZE_MAX) common = 0;
  Dedented out;
  out.text.reserve(text.size());
  for (std::string_view line : lines) {
    // A blank line may be shorter than the common indentation: with lines indented by 4 and 8 and
    // a blank one of 2 spaces, the cuts are 4, 4 and 2.
    const size_t cut = std::min(indent_width(line), common);
    out.prefixes.push_back(line.substr(0, cut));
    out.text.append(line.substr(cut));
  }
  return out;
}

// Puts the prefixes back line by line, which works because masking keeps each "\n". A last line
// that dedent() cut to nothing has no piece in `masked` and is left out, so the result can be
// shorter than the source: "    a\n  " comes back as "    a\n".
std::string reindent(std::string_view masked, const std::vector<std::string_view>& prefixes) {
  std::string out;
  out.reserve(masked.size() + prefixes.size());
  const std::vector<std::string_view> lines = inclusive_lines(masked);
  for (size_t k = 0; k < lines.size() && k < prefixes.size(); ++k) {
    out.append(prefixes[k]);
    out.append(lines[k]);
  }
  return out;
}

}  // namespace

ParseOutcome error_lines(const TSTree* tree) {
  TSNode root = ts_tree_root_node(tree);
  if (!ts_node_has_error(root)) return {ParseOutcome::Kind::Clean, {}};
  std::vector<uint32_t> lines;
  TreeWalk walk(root);
  for (;;) {
    TSNode node = walk.node();
    // An error or missing node is recorded and not entered; clean subtrees are not entered either,
    // so the walk goes down only where an error lies.
    if (ts_node_is_error(node) || ts_node_is_missing(node)) lines.push_back(ts_node_start_point(node).row + 1);
    else if (ts_node_has_error(node) && walk.enter()) continue;
    if (!walk.skip([] {})) break;
  }
  // Sorted before the cut, so that the lowest line numbers are the ones kept.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  if (lines.size() > kMaxErrorLines) lines.resize(kMaxErrorLines);
  return {ParseOutcome::Kind::ErrorLines, std::move(lines)};
}

// Lets a caller that has parsed the text already spare parse_outcome() the work. That function
// finds the entry only if `language` is the name in the path's language spec.
void remember_parse_outcome(std::string_view language, std::string_view text, const ParseOutcome& outcome) {
  outcome_cache().insert(cache_key(language, text), outcome);
}

std::optional<ParseOutcome> remembered_outcome(std::string_view language, std::string_view text) {
  return outcome_cache().find(cache_key(language, text));
}

ParseOutcome parse_outcome(std::string_view path, std::string_view text) {
  const LanguageSpec* spec = spec_for_path(path);
  const TSLanguage* grammar = spec != nullptr ? languages::GRAMMAR_REGISTRY->find(spec->name) : nullptr;
  if (grammar == nullptr) return {ParseOutcome::Kind::NoGrammar, {}};
  const uint64_t key = cache_key(spec->name, text);
  if (std::optional<ParseOutcome> cached = outcome_cache().find(key)) return std::move(*cached);
  Tree tree = parse_with_deadline(spec->name, grammar, text);
  // A timeout is cached like the other parse results, so the text is not parsed again while its
  // entry lasts; NoGrammar returns before the cache.
  ParseOutcome outcome = tree ? error_lines(tree.get()) : ParseOutcome{ParseOutcome::Kind::TimedOut, {}};
  outcome_cache().insert(key, outcome);
  return outcome;
}

void mask_comments_and_strings(TSNode node, std::string_view source, std::string& output) {
  TreeWalk walk(node);
  std::vector<Mode> modes = {Mode::Mask};  // the mode of the current node's level
  for (;;) {
    std::optional<Mode> inner = visit(walk.node(), modes.back(), source, output);
    if (inner && walk.enter()) {
      modes.push_back(*inner);
      continue;
    }
    // Pops one mode per level climbed, so `modes` stays in step with the cursor's depth.
    if (!walk.skip([&] { modes.pop_back(); })) break;
  }
}

SharedText masked_source(std::string_view path, std::string_view text) {
  const LanguageSpec* spec = spec_for_path(path);
  if (spec == nullptr) return nullptr;
  const uint64_t key = cache_key(spec->name, text);
  if (std::optional<SharedText> cached = masked_cache().find(key)) return std::move(*cached);
  // Parsed without its common indentation, so that a piece cut from a nested block reads as
  // top-level code. The cache key comes from the text as given, because the result carries the
  // original indentation.
  Dedented dedented = dedent(text);
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find(spec->name);
  Tree tree = grammar != nullptr ? parse_with_deadline(spec->name, grammar, dedented.text) : nullptr;
  // Null results are not cached, so the next call with this text tries again.
  if (!tree) return nullptr;
  std::string output = dedented.text;
  mask_comments_and_strings(ts_tree_root_node(tree.get()), dedented.text, output);
  tree.reset();
  // Invalid bytes in the source outside blanked ranges, or a node edge inside a multi-byte
  // character, would show up here.
  if (!util::is_valid_utf8(output)) return nullptr;
  SharedText masked = make_shared_text(reindent(output, dedented.prefixes));
  masked_cache().insert(key, masked);
  return masked;
}

void clear_masked_cache() { masked_cache().clear(); }

std::optional<BlankedForm> blanked_form(std::string_view source, std::string_view masked) {
  if (masked.size() > source.size() || masked.size() > UINT32_MAX) return std::nullopt;
  BlankedForm form;
  form.size = static_cast<uint32_t>(masked.size());
  for (uint32_t i = 0; i < form.size; ++i) {
    if (masked[i] == source[i]) continue;
    // A change other than a non-newline byte becoming a space cannot be expressed as ranges.
    if (masked[i] != ' ' || source[i] == '\n') return std::nullopt;
    // A run joins the one before it across bytes blanking leaves alone.
    auto& ranges = form.ranges;
    // Spaces and newlines in between may be covered, since blanking does not change them: for a "x
    // y" b the quotes, x and y all fall into the one range from 2 up to 7.
    const bool joins = !ranges.empty() && std::all_of(source.begin() + ranges.back().second, source.begin() + i,
                                                      [](char c) { return c == ' ' || c == '\n'; });
    if (joins) ranges.back().second = i + 1;
    else ranges.emplace_back(i, i + 1);
  }
  return form;
}

// Ranges must be in order, may touch but not overlap, and must end within `size`;
// apply_blanked_form() indexes its output by them without further checks.
bool blanked_form_fits(const BlankedForm& form, size_t source_size) {
  if (form.size > source_size) return false;
  uint32_t last = 0;
  for (const auto& [start, end] : form.ranges) {
    if (start < last || end < start || end > form.size) return false;
    last = end;
  }
  return true;
}

// Gives back the masked text. `source` must be the text the form was made from, since only sizes
// and bounds are checked here.
std::optional<std::string> apply_blanked_form(std::string_view source, const BlankedForm& form) {
  if (!blanked_form_fits(form, source.size())) return std::nullopt;
  std::string out(source.substr(0, form.size));
  for (const auto& [start, end] : form.ranges) {
    // Newlines are kept because a joined range can run across them.
    for (uint32_t i = start; i < end; ++i)
      if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

}  // namespace tavolin::parsers::tree_sitter_strategy
