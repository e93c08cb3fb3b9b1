/*
 * Defines the four parsing strategies in the order a file is offered to them, and the text helpers
 * that turn line ranges into fragments. The strategy objects hold no state and are built at
 * compile time, so threads may share them without a lock. A line-based parser picks a range, has
 * `join_lines` make its text, and hands that text to `line_fragment`, which derives the
 * identifiers and the id.
 */
#include "parsers/strategy.hpp"

#include "identifiers/identifiers.hpp"
#include "parsers/config_parser.hpp"
#include "parsers/generic.hpp"
#include "parsers/markdown.hpp"
#include "parsers/tree_sitter_strategy.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::parsers {
namespace {

constinit const tree_sitter_strategy::TreeSitterStrategy kTreeSitter;
constinit const markdown::MarkdownParser kMarkdown;
constinit const config_parser::ConfigParser kConfig;
constinit const generic::GenericParser kGeneric;

}  // namespace

// The order is part of the behaviour: an empty answer passes the file on, so a strategy moved
// forward takes files from those behind it.
constinit const std::array<const ParserStrategy*, 4> STRATEGIES = {&kTreeSitter, &kMarkdown, &kConfig, &kGeneric};

std::string extension_of(std::string_view path) {
  size_t dot = path.rfind('.');
  // The dot is sought in the whole path, not the file name: "conf.d/Makefile" gives ".d/makefile".
  return dot == std::string_view::npos ? std::string() : util::ascii_lower(path.substr(dot));
}

bool is_blank(std::string_view text) { return util::trim_white(text).empty(); }

namespace {

// Lines first..last lie one after the other in one text, each parted from
// the next by a single "\n" (as the line splitters leave them).
bool adjacent_lines(std::span<const std::string_view> lines, size_t first, size_t last) {
  for (size_t n = first + 1; n <= last; ++n) {
    const std::string_view before = lines[n - 2], line = lines[n - 1];
    // The address test must come first: only once it holds is the byte after `before` known to lie
    // inside the shared text. Lines parted by "\r\n" fail it when the "\r" was stripped, and are
    // then joined one by one.
    if (line.data() != before.data() + before.size() + 1 || before.data()[before.size()] != '\n') return false;
  }
  return true;
}

}  // namespace

std::string join_lines(std::span<const std::string_view> lines, size_t first, size_t last) {
  std::string text;
  // Adjacent lines are copied in one block, separators included; a single line counts as adjacent.
  if (adjacent_lines(lines, first, last)) {
    const char* begin = lines[first - 1].data();
    const char* end = lines[last - 1].data() + lines[last - 1].size();
    text.reserve(static_cast<size_t>(end - begin) + 1);
    text.append(begin, end);
  } else {
    for (size_t n = first; n <= last; ++n) {
      if (n > first) text += '\n';
      text += lines[n - 1];
    }
  }
  // A single empty line becomes "\n"; lines "a" and "" join to "a\n" and get no second one.
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

types::Fragment line_fragment(const SharedText& path, uint32_t first, uint32_t last, std::string content,
                              types::FragmentKind kind, std::optional<std::string> symbol) {
  types::Fragment fragment;
  fragment.symbol = std::move(symbol);
  fragment.id = types::fragment_id(path, first, last);
  // Must run before the next statement, which moves `content` away.
  fragment.identifiers = identifiers::identifier_set(content, identifiers::FRAGMENT_MIN_LEN);
  fragment.content = std::make_shared<const std::string>(std::move(content));
  fragment.kind = kind;
  return fragment;
}

}  // namespace tavolin::parsers
