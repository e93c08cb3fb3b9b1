/*
 * Tells layout-only edits from real ones by reducing each side of a run to tokens and comparing
 * the results. The extension selects a CommentStyle, then a Normalizer takes one side's lines in
 * order, has a LineTokenizer cut each, and files the tokens under imports or code, with
 * indentation kept apart. Open comments, docstrings, brackets and unfinished imports carry over
 * from line to line, so the order of the lines matters and finish comes last. The context lines
 * around the run add no code of their own; they only settle indentation, docstring and
 * continuation questions at its edges.
 */
#include "change_class/cosmetic.hpp"

#include <algorithm>
#include <array>

#include "edges/base.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::change_class {
namespace {

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

constexpr std::array<std::string_view, 17> kHashComments = {"r",   "py",  "rb",   "sh",   "pl",   "jl",
                                                            "ex",  "mk",  "pyi",  "zsh",  "exs",  "nim",
                                                            "yml", "bash", "yaml", "toml", "cmake"};
// In these languages "#" starts a comment wherever it stands outside a string. For the rest of
// kHashComments it must begin the line or follow white space or ";", so a shell word such as a#b
// stays code.
constexpr std::array<std::string_view, 9> kHashAnywhere = {"r", "py", "rb", "jl", "ex", "pyi", "exs", "nim", "toml"};
constexpr std::array<std::string_view, 37> kCStyleExtensions = {
    "c",  "h",     "cc",  "cpp", "cxx", "hpp", "hh",  "cs", "java",  "kt",  "kts",  "scala", "sc",
    "groovy", "gradle", "js", "jsx", "mjs", "cjs", "ts", "tsx", "mts", "cts", "go", "rs", "swift",
    "dart", "php", "css", "scss", "less", "proto", "zig", "m", "mm", "vue", "svelte"};
constexpr std::array<std::string_view, 2> kPython = {"py", "pyi"};
constexpr std::array<std::string_view, 10> kJavaScriptFamily = {"js",  "jsx", "mjs", "cjs", "ts",
                                                                "tsx", "mts", "cts", "vue", "svelte"};
// Only these extensions record indentation; for others the indents list stays empty and
// re-indenting a line cannot make two sides differ.
constexpr std::array<std::string_view, 11> kSignificantIndentation = {"py",     "pyi",  "yml",  "yaml", "nim", "pug",
                                                                      "coffee", "sass", "haml", "fs",   "fsx"};

bool is_identifier_char(char32_t cp) {
  if (cp < 0x80) return util::is_script_word_byte(static_cast<unsigned char>(cp));
  return util::is_alphabetic_or_numeric(cp);
}

bool begins_with_identifier_char(std::string_view token) {
  if (token.empty()) return false;
  size_t i = 0;
  return is_identifier_char(util::next_code_point(token, i));
}

bool is_opening(std::string_view t) { return t == "(" || t == "[" || t == "{"; }
bool is_closing(std::string_view t) { return t == ")" || t == "]" || t == "}"; }
bool ends_statement(std::string_view t) { return t == ";" || t == "{" || t == "}"; }

// Needs at > 0, since at - 1 would wrap otherwise. Walks back over UTF-8 continuation bytes, at
// most four bytes in all, so that malformed text cannot send it far.
char32_t code_point_before(std::string_view line, size_t at) {
  size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80 && at - start < 4) --start;
  return util::next_code_point(line, start);
}

// One line cut into tokens; a block comment may carry over to the next line.
class LineTokenizer {
 public:
  LineTokenizer(std::string_view line, const CommentStyle& style, bool& in_block)
      : line_(line), style_(style), in_block_(in_block) {}

  Tokens run() {
    while (i_ < line_.size()) {
      if (in_block_) {
        skip_block_comment_char();
        continue;
      }
      size_t next = i_;
      const char32_t cp = util::next_code_point(line_, next);
      if (util::is_white_space(cp)) {
        i_ = next;
      } else if (style_.c_style && cp == '/' && at(i_ + 1, '/')) {
        break;
      } else if (style_.c_style && cp == '/' && at(i_ + 1, '*')) {
        in_block_ = true;
        i_ += 2;
      } else if (cp == '#' && starts_hash_comment()) {
        break;
      } else if (cp == '"' || cp == '\'' || cp == '`') {
        string_token(static_cast<char>(cp));
      } else if (is_identifier_char(cp)) {
        identifier_token(next);
      } else {
        // Any other character is a token by itself, so "a==b" and "a == b" both give a, =, =, b.
        tokens_.emplace_back(line_.substr(i_, next - i_));
        i_ = next;
      }
    }
    return std::move(tokens_);
  }

 private:
  bool at(size_t k, char c) const { return k < line_.size() && line_[k] == c; }

  void skip_block_comment_char() {
    if (at(i_, '*') && at(i_ + 1, '/')) {
      in_block_ = false;
      i_ += 2;
      return;
    }
    util::next_code_point(line_, i_);
  }

  bool starts_hash_comment() const {
    if (!style_.hash_comments) return false;
    // The test for position 0 also guards code_point_before, which needs a character to look back
    // at.
    if (style_.hash_anywhere || i_ == 0) return true;
    const char32_t previous = code_point_before(line_, i_);
    return util::is_white_space(previous) || previous == ';';
  }

  // Quotes and backquotes open strings; both quote kinds are written as ".
  void string_token(char open) {
    // Writing 'a' and "a" alike makes a change of quote style invisible. Backquotes stay distinct
    // because the continuation tests look for them.
    const char written = open == '`' ? '`' : '"';
    std::string token(1, written);
    size_t j = i_ + 1;
    while (j < line_.size() && line_[j] != open) {
      size_t k = j;
      // Takes a backslash together with the character after it, so an escaped quote does not end
      // the string. The escape is kept as written.
      if (line_[j] == '\\' && j + 1 < line_.size()) ++k;
      util::next_code_point(line_, k);
      token.append(line_.substr(j, k - j));
      j = k;
    }
    token.push_back(written);
    tokens_.push_back(std::move(token));
    // A string left open takes the rest of the line; no string state passes to the next line.
    i_ = j < line_.size() ? j + 1 : line_.size();
  }

  void identifier_token(size_t end) {
    while (end < line_.size()) {
      size_t next = end;
      if (!is_identifier_char(util::next_code_point(line_, next))) break;
      end = next;
    }
    tokens_.emplace_back(line_.substr(i_, end - i_));
    i_ = end;
  }

  std::string_view line_;
  const CommentStyle& style_;
  bool& in_block_;
  size_t i_ = 0;
  Tokens tokens_;
};

bool is_blank(std::string_view text) { return util::trim_white(text).empty(); }

bool opens_python_header(std::string_view line) {
  const std::string_view t = util::trim_white(line);
  return (t.starts_with("def ") || t.starts_with("async def ") || t.starts_with("class ")) && t.ends_with(":");
}

bool starts_continuation(std::string_view lead) {
  return lead.starts_with('(') || lead.starts_with('[') || lead.starts_with('`');
}

// Works only while ";" tokens are still in the list, which is why finish drops optional
// punctuation last.
bool continues_statement(const Tokens& code) { return !code.empty() && !ends_statement(code.back()); }

bool starts_import(const Tokens& tokens) {
  // Needs at least one token. An #include arrives as the two tokens "#" and "include", while an
  // export counts only when it also has a "from".
  const std::string& first = tokens[0];
  if (first == "use" || first == "from" || first == "import" || first == "require") return true;
  if (first == "export") return std::find(tokens.begin(), tokens.end(), "from") != tokens.end();
  return first == "#" && tokens.size() > 1 && tokens[1] == "include";
}

// Every value replaced by its rank among the distinct values.
std::vector<uint64_t> ranks(const std::vector<uint64_t>& values) {
  // Ranks keep the nesting and forget the width: indents 4, 8, 4 and 2, 4, 2 both become 0, 1, 0.
  std::vector<uint64_t> distinct = values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<uint64_t> out;
  out.reserve(values.size());
  for (uint64_t v : values)
    out.push_back(static_cast<uint64_t>(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin()));
  return out;
}

class Normalizer {
 public:
  Normalizer(const CommentStyle& style, const std::optional<std::string_view>& before) : style_(style) {
    header_ = before && opens_python_header(*before);
    // The context line's indent goes first as a reference point. With 4 before the run, a line at
    // 4 gives ranks 0, 0 and a line at 8 gives 0, 1, so moving a line into a deeper block still
    // shows.
    if (style_.significant_indentation && before && !is_blank(*before)) out_.indents.push_back(indent_width(*before));
  }

  // The docstring checks work on raw text and must precede tokenizing, which would read the triple
  // quotes as ordinary strings. Lines consumed there leave neither tokens nor indents.
  void line(std::string_view text) {
    const std::string_view lead = util::trim_white_start(text);
    if (docstring_) {
      if (lead.find(*docstring_) != std::string_view::npos) docstring_.reset();
      return;
    }
    // Only a string right after a def or class header is a docstring; clearing header_ makes a
    // second one count as code.
    if (style_.python && header_ && lead.size() >= 3 && (lead.starts_with("\"\"\"") || lead.starts_with("'''"))) {
      const std::string delimiter(lead.substr(0, 3));
      header_ = false;
      // A docstring closed on its opening line, such as """Adds.""", leaves no state behind.
      if (lead.substr(3).find(delimiter) == std::string_view::npos) docstring_ = delimiter;
      return;
    }
    Tokens tokens = LineTokenizer(text, style_, in_block_).run();
    // Blank and comment-only lines leave here with header_ untouched, so they may stand between a
    // header and its docstring.
    if (tokens.empty()) return;
    header_ = (tokens[0] == "def" || tokens[0] == "class" || tokens[0] == "async") && tokens.back() == ":";
    // Inside open brackets indentation carries no meaning, so those lines are not recorded. depth_
    // still holds the value from before this line.
    if (style_.significant_indentation && depth_ == 0) out_.indents.push_back(indent_width(text));
    // In JavaScript a line starting with "(", "[" or a backquote joins an unterminated line above.
    // "a = b" followed by "(c)" gets a marker, but "a = b;" followed by "(c)" does not; without it
    // the two would look equal once ";" is dropped.
    const bool continuation = style_.javascript_family && depth_ == 0 &&
                              (tokens[0] == "(" || tokens[0] == "[" || tokens[0].starts_with('`')) &&
                              continues_statement(out_.code);
    const bool import_start = depth_ == 0 && starts_import(tokens);
    for (const std::string& token : tokens) {
      if (is_opening(token)) ++depth_;
      else if (is_closing(token)) --depth_;
    }
    // An import with an open bracket collects lines until the depth is back to zero, so one spread
    // over several lines compares equal to the same import on one line.
    if (import_start || in_import_) {
      keeps_tokens_ = true;
      pending_import_.insert(pending_import_.end(), tokens.begin(), tokens.end());
      if (depth_ <= 0) {
        out_.imports.push_back(normalize_import(pending_import_, style_));
        pending_import_.clear();
        // Discards a surplus closing bracket, which would otherwise leave the depth negative for
        // the lines that follow.
        depth_ = 0;
        in_import_ = false;
      } else {
        in_import_ = true;
      }
      return;
    }
    if (continuation) out_.code.emplace_back(kContinues);
    out_.code.insert(out_.code.end(), tokens.begin(), tokens.end());
    // A lone ";" does not count because it is dropped later. A comma may count: it is dropped only
    // before a closing bracket, which itself stays.
    keeps_tokens_ = keeps_tokens_ || continuation ||
                    std::any_of(tokens.begin(), tokens.end(), [](const std::string& token) { return token != ";"; });
    in_import_ = false;
  }

  // Whether an import or a code token other than ";" has been seen: the
  // normal form then holds some, whatever the lines still to come.
  bool keeps_tokens() const { return keeps_tokens_; }

  NormalizedCode finish(const std::optional<std::string_view>& after) {
    // The run can end inside an import; what was collected so far still has to be compared.
    if (!pending_import_.empty()) out_.imports.push_back(normalize_import(pending_import_, style_));
    // Dropping the last ";" of a run can join its code to the unchanged line below, so that line
    // gets the same test.
    if (style_.javascript_family && after && starts_continuation(util::trim_white_start(*after)) &&
        continues_statement(out_.code))
      out_.code.emplace_back(kContinues);
    // Sorting hides a mere reordering of whole import statements.
    std::sort(out_.imports.begin(), out_.imports.end());
    out_.indents = ranks(out_.indents);
    out_.code = drop_optional_punctuation(out_.code, style_);
    return std::move(out_);
  }

 private:
  const CommentStyle& style_;
  NormalizedCode out_;
  Tokens pending_import_;
  bool in_import_ = false;
  // Signed, because a run may start inside a bracket and close it without having opened it.
  int64_t depth_ = 0;
  bool header_ = false;
  bool in_block_ = false;
  bool keeps_tokens_ = false;
  // The delimiter that ends the current docstring; unset outside one.
  std::optional<std::string> docstring_;
};

// A run with lines on one side only is cosmetic when that side normalizes
// like no lines at all, which holds no token: the side is read only up to
// its first kept token, never normalized whole.
bool one_side_is_cosmetic(const RunLines& lines, const CommentStyle& style,
                          const std::optional<std::string_view>& before, const std::optional<std::string_view>& after) {
  Normalizer normalizer(style, before);
  for (std::string_view line : lines) {
    normalizer.line(line);
    if (normalizer.keeps_tokens()) return false;
  }
  // Even without kept tokens the forms can differ in indents: a lone ";" line in Python adds an
  // entry that the empty side lacks.
  return normalizer.finish(after) == normalize_code_lines({}, style, before, after);
}

}  // namespace

CommentStyle comment_style_for(std::string_view extension) {
  CommentStyle style;
  style.hash_comments = listed(kHashComments, extension);
  style.hash_anywhere = style.hash_comments && listed(kHashAnywhere, extension);
  style.c_style = listed(kCStyleExtensions, extension);
  style.python = listed(kPython, extension);
  style.javascript_family = listed(kJavaScriptFamily, extension);
  style.significant_indentation = listed(kSignificantIndentation, extension);
  return style;
}

bool classify_file_change(const ChangeRun& run) {
  const std::string extension = edges::base::extension_of(run.path);  // with its dot
  // The guard matters: substr(1) on an empty view throws.
  const CommentStyle style = comment_style_for(std::string_view(extension).substr(extension.empty() ? 0 : 1));
  if (run.removed.empty() != run.added.empty())
    return one_side_is_cosmetic(run.removed.empty() ? run.added : run.removed, style, run.before, run.after);
  // Both sides get the same context lines, so any difference comes from the run itself.
  return normalize_code_lines(run.removed, style, run.before, run.after) ==
         normalize_code_lines(run.added, style, run.before, run.after);
}

NormalizedCode normalize_code_lines(const RunLines& lines, const CommentStyle& style,
                                    const std::optional<std::string_view>& before,
                                    const std::optional<std::string_view>& after) {
  Normalizer normalizer(style, before);
  for (std::string_view line : lines) normalizer.line(line);
  return normalizer.finish(after);
}

uint64_t indent_width(std::string_view line) {
  uint64_t width = 0;
  for (size_t i = 0; i < line.size();) {
    const char32_t cp = util::next_code_point(line, i);
    if (!util::is_white_space(cp)) break;
    width += cp == '\t' ? 8 : 1;
  }
  return width;
}

Tokens drop_optional_punctuation(const Tokens& tokens, const CommentStyle& style) {
  struct Open {
    bool group;
    uint64_t commas;
  };
  std::vector<Open> stack;
  Tokens kept;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const std::string& token = tokens[k];
    if (is_opening(token)) {
      // A "(" opens a group unless it directly follows ")", "]" or a token that begins like an
      // identifier. Only groups can be Python tuples.
      const bool group = token == "(" && (k == 0 || (tokens[k - 1] != ")" && tokens[k - 1] != "]" &&
                                                     !begins_with_identifier_char(tokens[k - 1])));
      stack.push_back({group, 0});
    } else if (is_closing(token)) {
      // The stack may be empty, since the tokens can close a bracket opened before the run.
      if (!stack.empty()) stack.pop_back();
    } else if (token == "," && !stack.empty()) {
      ++stack.back().commas;
    }
    if (token == ";") continue;
    if (token == "," && k + 1 < tokens.size() && is_closing(tokens[k + 1])) {
      // The comma at hand is already counted, so 1 means it is the only one. In Python "x = (a,)"
      // keeps its comma, while "(a, b,)" has two and loses the last.
      const bool one_element_tuple = style.python && !stack.empty() && stack.back().group && stack.back().commas == 1;
      if (!one_element_tuple) continue;
    }
    kept.push_back(token);
  }
  return kept;
}

Tokens normalize_import(const Tokens& tokens, const CommentStyle& style) {
  Tokens t = drop_optional_punctuation(tokens, style);
  size_t start, end;
  const auto brace = std::find(t.begin(), t.end(), "{");
  // Braces win over the keyword. For import { b, a } from "x" the names between the braces are
  // sorted and "{" is dropped, giving import a b } from "x"; a missing "}" extends the names to
  // the end.
  if (brace != t.end()) {
    start = static_cast<size_t>(brace - t.begin());
    end = static_cast<size_t>(std::find(brace, t.end(), "}") - t.begin());
  } else {
    const auto keyword = std::find(t.begin(), t.end(), "import");
    // Forms without braces or the keyword, such as an #include, keep their token order.
    if (keyword == t.end()) return t;
    start = static_cast<size_t>(keyword - t.begin()) + 1;
    end = t.size();
  }
  Tokens names;
  for (size_t i = start; i < end; ++i) {
    const std::string& name = t[i];
    // Leaving out parentheses and commas makes "from m import (b, a)" equal to "from m import a,
    // b".
    if (name != "(" && name != ")" && name != "," && name != "{") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  Tokens out(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(start));
  out.insert(out.end(), names.begin(), names.end());
  out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(end), t.end());
  return out;
}

}  // namespace tavolin::change_class
