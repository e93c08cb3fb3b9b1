/*
 * Plain text tests decide whether every hunk on a definition merely extends it. is_compatible
 * finds where the header ends and sends each hunk one of two ways: pure insertions are judged line
 * by line, while hunks that remove lines are judged by comparing the old and new signatures.
 * Whatever does not fit these shapes counts as incompatible.
 */
#include "impact/compatible.hpp"

#include <algorithm>

#include "bindings/fragment_context.hpp"
#include "impact/changed_definitions.hpp"
#include "util/lazy.hpp"
#include "util/lines.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tavolin::impact {
namespace {

using change_class::ChangeRun;
using types::Fragment;

constexpr size_t kMaxHeaderLines = 12;

// A line that declares a member or a parameter.
constinit const util::Lazy<util::Regex> MEMBER_REGEX([] {
  // Matches "timeout: int", "name?: string", "size = 3" and "**kwargs,", but not "return x".
  return util::Regex(R"(^\s*(readonly\s+)?\*{0,2}[A-Za-z_$][\w$]*\s*(\??\s*:|=|,\s*$))");
});

// A member line with an optional marker or a default value.
constinit const util::Lazy<util::Regex> DEFAULTED_LINE_REGEX([] {
  // "x?: string", "x: int = 3" and "x = 3" match. "x: int" has neither marker nor default, and "x
  // == 3" is ruled out because the character after the first equals sign may not be another one.
  return util::Regex(R"(^\s*(readonly\s+)?[A-Za-z_$][\w$]*\s*(\?\s*:[^=]*|:[^=]*=\s*\S.*|=\s*[^=\s].*)$)");
});

bool has_text(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_blank(std::string_view line) { return util::trim_white(line).empty(); }

std::string joined(const change_class::RunLines& lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

int depth_change(char c) {
  // Angle brackets count as brackets so that the comma in Map<k, v> does not split a parameter.
  if (c == '(' || c == '[' || c == '<' || c == '{') return 1;
  if (c == ')' || c == ']' || c == '>' || c == '}') return -1;
  return 0;
}

// Index of the ")" that closes the "(" at `open`; npos without one.
size_t matching_paren(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    // Tested before the depth changes: in "f(a, g(b))" the first ")" is met at depth 2 and only
    // lowers it, the second is met at depth 1 and index 9 is returned.
    if (text[i] == ')' && depth == 1) return i;
    depth += depth_change(text[i]);
  }
  return std::string_view::npos;
}

std::vector<std::string> split_parameters(std::string_view inner) {
  std::vector<std::string> parameters;
  int depth = 0;
  size_t start = 0;
  // Running one step past the end flushes the last piece. "a, b: Map<k, v>," gives "a" and "b:
  // Map<k, v>"; the empty piece after the trailing comma is dropped.
  for (size_t i = 0; i <= inner.size(); ++i) {
    if (i < inner.size() && (inner[i] != ',' || depth != 0)) {
      depth += depth_change(inner[i]);
      continue;
    }
    std::string piece = util::collapse_white(inner.substr(start, i - start));
    if (!piece.empty()) parameters.push_back(std::move(piece));
    start = i + 1;
  }
  return parameters;
}

bool is_acceptable_parameter(std::string_view parameter) {
  if (parameter.empty()) return false;
  // "x=1" passes here. "x: int = ..." does not, since the caller still has to supply a value, and
  // it fails the tests below too.
  if (has_text(parameter, "=") && !has_text(parameter, "=>") && !is_required_default(parameter)) return true;
  return has_text(parameter, "?:") || parameter.starts_with('*') || parameter.starts_with("...");
}

// Whether the first non-blank line of the definition after `last` declares a member.
bool followed_by_member(const Fragment& definition, uint32_t last) {
  uint32_t number = definition.id.start;
  bool member = false;
  util::for_each_line(definition.content_view(), [&](std::string_view line) {
    if (number++ <= last || is_blank(line)) return true;
    member = MEMBER_REGEX->matches_anywhere(line);
    return false;
  });
  return member;
}

bool is_defaulted_line(std::string_view line) {
  if (util::trim_white_start(line).starts_with("__")) return false;
  return DEFAULTED_LINE_REGEX->matches_anywhere(line) && !has_text(line, "=>") && !is_required_default(line);
}

bool is_compatible_insertion(const Fragment& definition, const ChangeRun& hunk, uint32_t header_end) {
  uint32_t last = hunk_span(hunk).second;
  // A member further down means the insertion is not at the end, so it could shift the positions
  // of existing members or parameters.
  if (followed_by_member(definition, last)) return false;
  // header_end is the first line after the header. Outside class-like definitions, an insertion
  // reaching that line touches the body and may change behaviour.
  if (!bindings::is_class_like(definition.kind) && last >= header_end) return false;
  return std::all_of(hunk.added.begin(), hunk.added.end(),
                     [](std::string_view line) { return is_blank(line) || is_defaulted_line(line); });
}

bool is_compatible_signature_edit(const Fragment& definition, const ChangeRun& hunk, uint32_t header_end) {
  auto [first, last] = hunk_span(hunk);
  if (first < definition.id.start || last >= header_end) return false;
  // Both sides need their parentheses within the hunk's own lines; a hunk showing only part of a
  // parameter list fails to parse and is rejected.
  auto before = parse_signature(joined(hunk.removed));
  auto after = parse_signature(joined(hunk.added));
  if (!before || !after || before->head != after->head || before->tail != after->tail) return false;
  // The new list must be strictly longer, which also keeps std::equal below from reading past its
  // end.
  if (before->parameters.size() >= after->parameters.size()) return false;
  // Old parameters must be an unchanged prefix. From "def f(a):" to "def f(a, b=1):" the head "def
  // f" and tail "):" agree, "a" matches, and only "b=1" is left to judge.
  if (!std::equal(before->parameters.begin(), before->parameters.end(), after->parameters.begin())) return false;
  return std::all_of(after->parameters.begin() + static_cast<std::ptrdiff_t>(before->parameters.size()),
                     after->parameters.end(), [](const std::string& p) { return is_acceptable_parameter(p); });
}

}  // namespace

std::string definition_header(std::string_view content) {
  std::vector<std::string_view> pieces;
  util::for_each_line(bindings::skip_decorators(content), [&](std::string_view line) {
    // The arrow is looked for before the brace, so "({a}) => {" is cut after the arrow and not at
    // the destructuring brace.
    if (size_t arrow = line.find("=>"); arrow != std::string_view::npos) {
      pieces.push_back(line.substr(0, arrow + 2));
      return false;
    }
    if (size_t brace = line.find('{'); brace != std::string_view::npos) {
      pieces.push_back(line.substr(0, brace + 1));
      return false;
    }
    pieces.push_back(line);
    std::string_view end = util::trim_white_end(line);
    return !(end.ends_with(':') || end.ends_with(';')) && pieces.size() < kMaxHeaderLines;
  });
  std::string header;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) header += '\n';
    header += pieces[i];
  }
  return header;
}

uint32_t header_line_count(std::string_view content) {
  std::string_view code = bindings::skip_decorators(content);
  // skip_decorators leaves the end of the content, so the difference in length is the decorator
  // part. One decorator line and a two-line header give 3.
  size_t skipped = util::line_count(content.substr(0, content.size() - code.size()));
  std::string header = definition_header(content);
  size_t lines = header.empty() ? 1 : std::count(header.begin(), header.end(), '\n') + 1;
  return static_cast<uint32_t>(skipped + lines);
}

std::optional<SignatureParts> parse_signature(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = matching_paren(text, open);
  if (close == std::string_view::npos) return std::nullopt;
  return SignatureParts{util::collapse_white(text.substr(0, open)),
                        split_parameters(text.substr(open + 1, close - open - 1)),
                        util::collapse_white(text.substr(close))};
}

bool is_required_default(std::string_view parameter) {
  size_t equals = parameter.find('=');
  if (equals == std::string_view::npos) return false;
  // For "x: int = Field(..., gt=0)," the value starts after the first equals sign and begins with
  // "Field(...", so it is required. Trailing commas are removed so that "x = ...," is recognised
  // as well.
  std::string_view value = util::trim_white(parameter.substr(equals + 1));
  while (value.ends_with(',')) value.remove_suffix(1);
  value = util::trim_white(value);
  return value == "..." || value.starts_with("Field(...") || value.starts_with("Field( ...");
}

bool is_compatible(const Fragment& definition, const std::vector<const ChangeRun*>& hunks) {
  if (hunks.empty()) return false;
  uint32_t header_end = definition.id.start + header_line_count(definition.content_view());
  return std::all_of(hunks.begin(), hunks.end(), [&](const ChangeRun* hunk) {
    // A pure deletion takes the signature path and fails there, because its empty added side has
    // no parenthesis to parse.
    return hunk->removed.empty() ? is_compatible_insertion(definition, *hunk, header_end)
                                 : is_compatible_signature_edit(definition, *hunk, header_end);
  });
}

}  // namespace tavolin::impact
