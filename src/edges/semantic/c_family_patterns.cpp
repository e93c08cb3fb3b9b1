#include "edges/semantic/c_family_patterns.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "edges/base.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::c_family {
namespace {

// The words of a fixed text; the views point into the literal.
WordSet words_of(std::string_view text) {
  const std::vector<std::string_view> words = util::split_white(text);
  return WordSet(words.begin(), words.end());
}

// --- the hand scan of ASCII text -----------------------------------------
// In ASCII text the patterns' \w is [A-Za-z0-9_] and \s is tab, line feed,
// vertical tab, form feed, carriage return and space; their lines end at
// line feeds alone (the multi-line patterns say (*LF)).

constexpr uint8_t kWord = 1, kSpace = 2;
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') classes[c] = kWord;
    if (c == ' ' || (c >= '\t' && c <= '\r')) classes[c] = kSpace;
  }
  return classes;
}();
bool is_word(char c) { return kClasses[static_cast<unsigned char>(c)] & kWord; }
bool is_space(char c) { return kClasses[static_cast<unsigned char>(c)] & kSpace; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// A scan over one text: positions move right, never past the end.
class Scan {
 public:
  explicit Scan(std::string_view text) : t_(text) {}
  size_t size() const { return t_.size(); }
  // The character at i; NUL past the end, which no test below takes.
  char ch(size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
  bool at(size_t i, char c) const { return ch(i) == c; }
  size_t spaces(size_t i) const {
    while (i < t_.size() && is_space(t_[i])) ++i;
    return i;
  }
  size_t word(size_t i) const {
    while (i < t_.size() && is_word(t_[i])) ++i;
    return i;
  }
  // The definition pattern's words: \w, "*" and "&".
  size_t token(size_t i) const {
    while (i < t_.size() && (is_word(t_[i]) || t_[i] == '*' || t_[i] == '&')) ++i;
    return i;
  }
  size_t spaces_before(size_t i) const {
    while (i > 0 && is_space(t_[i - 1])) --i;
    return i;
  }
  size_t word_before(size_t i) const {
    while (i > 0 && is_word(t_[i - 1])) --i;
    return i;
  }
  bool starts(size_t i, std::string_view word) const { return t_.substr(std::min(i, t_.size())).starts_with(word); }
  bool ends(size_t i, std::string_view word) const { return t_.substr(0, i).ends_with(word); }
  size_t find(char c, size_t from) const { return t_.find(c, from); }
  // The first "A" to "Z" at or after i, or the size; the text is ASCII.
  size_t upper_from(size_t i) const { return util::first_ascii_upper(t_, i); }
  bool has_line_feed(size_t from, size_t to) const { return t_.substr(from, to - from).find('\n') != std::string_view::npos; }
  // The first line start at or after i, or npos.
  size_t line_start(size_t i) const {
    if (i == 0 || (i <= t_.size() && t_[i - 1] == '\n')) return i;
    size_t newline = t_.find('\n', i);
    return newline == std::string_view::npos ? std::string_view::npos : newline + 1;
  }
  std::string_view slice(size_t from, size_t to) const { return t_.substr(from, to - from); }

 private:
  std::string_view t_;
};

// Calls `attempt(line_start)` at each line start from `from` on; it returns
// where the search goes on (past its match, or past the start it failed at).
template <class Attempt>
void each_line_start(const Scan& s, Attempt&& attempt) {
  size_t from = 0;
  while (from < s.size()) {
    size_t line = s.line_start(from);
    if (line == std::string_view::npos || line >= s.size()) return;
    from = attempt(line);
  }
}

// Each "#" that only white space holding a line feed (or the text's start)
// comes before: where a line start's attempt reaches the directive.
void scan_includes(const Scan& s, Captures& out) {
  for (size_t hash = s.find('#', 0); hash != std::string_view::npos; hash = s.find('#', hash + 1)) {
    size_t line = s.spaces_before(hash);
    if (line != 0 && !s.has_line_feed(line, hash)) continue;
    size_t word = s.spaces(hash + 1);
    size_t after = s.starts(word, "include") ? word + 7 : s.starts(word, "import") ? word + 6 : 0;
    if (after == 0) continue;
    size_t open = s.spaces(after);
    if (!s.at(open, '<') && !s.at(open, '"')) continue;
    size_t close = open + 1;
    while (close < s.size() && !s.at(close, '>') && !s.at(close, '"')) ++close;
    if (close == open + 1 || close == s.size()) continue;
    out.push_back(s.slice(open + 1, close));
    hash = close;  // the search goes on past the closing character
  }
}

void scan_type_defs(const Scan& s, Captures& out) {
  static constexpr std::string_view kKeywords[] = {"class", "struct", "enum", "union", "typedef"};
  each_line_start(s, [&](size_t line) {
    size_t start = s.spaces(line);
    for (std::string_view keyword : kKeywords) {
      if (!s.starts(start, keyword)) continue;
      size_t name = s.spaces(start + keyword.size());
      if (name == start + keyword.size() || !is_upper(s.ch(name))) break;
      size_t end = s.word(name);
      out.push_back(s.slice(name, end));
      return end;
    }
    return start + 1;
  });
}

// The definition pattern at one line start, the words after its white space
// taken as a chain of tokens each followed by white space. Only the last
// two places can hold the name: where the chain ends (the name right before
// "("), or its last token (a name, white space, then "(" where the chain
// ends). A later line start inside the same chain ends alike, so the chain
// is remembered and the scan stays linear.
class DefinitionScan {
 public:
  explicit DefinitionScan(const Scan& s) : s_(s) {}

  size_t attempt(size_t line, Captures& out) {
    size_t first = s_.spaces(line);
    if (first >= chain_end_) {
      last_token_ = chain_end_ = npos;
      size_t at = first;
      for (size_t end = s_.token(at); end > at && is_space(s_.ch(end));
           end = s_.token(at)) {
        last_token_ = at;
        at = s_.spaces(end);
      }
      chain_end_ = at;
    }
    if (last_token_ == npos) return first + 1;  // no token followed by white space
    size_t name_end = s_.word(chain_end_);
    size_t paren = s_.spaces(name_end);
    if (name_end > chain_end_ && s_.at(paren, '(')) return take(chain_end_, name_end, paren, out);
    if (first < last_token_) {
      name_end = s_.word(last_token_);
      if (name_end > last_token_ && s_.spaces(name_end) == chain_end_ && s_.at(chain_end_, '('))
        return take(last_token_, name_end, chain_end_, out);
    }
    return first + 1;
  }

 private:
  static constexpr size_t npos = std::string_view::npos;
  size_t take(size_t name, size_t name_end, size_t paren, Captures& out) {
    out.push_back(s_.slice(name, name_end));
    chain_end_ = 0;  // the search goes on past the "("; no chain is shared across a match
    last_token_ = npos;
    return paren + 1;
  }
  const Scan& s_;
  size_t chain_end_ = 0;
  size_t last_token_ = npos;
};

void scan_function_defs(const Scan& s, Captures& out) {
  DefinitionScan definitions(s);
  each_line_start(s, [&](size_t line) { return definitions.attempt(line, out); });
}

// Each "(" with a word and white space before it: a word takes part in at
// most one call, and a match never reaches back past the "(" before it.
void scan_calls(const Scan& s, Captures& out) {
  for (size_t paren = s.find('(', 0); paren != std::string_view::npos; paren = s.find('(', paren + 1)) {
    size_t end = s.spaces_before(paren);
    size_t start = s.word_before(end);
    if (start < end) out.push_back(s.slice(start, end));
  }
}

// Each upper-case letter that starts a word, found eight bytes at a time:
// most bytes are no upper-case letter.
void scan_type_names(const Scan& s, Captures& out) {
  for (size_t i = s.upper_from(0); i < s.size(); i = s.upper_from(i)) {
    size_t end = s.word(i);
    if (i == 0 || !is_word(s.ch(i - 1))) out.push_back(s.slice(i, end));
    i = end;
  }
}

// The base after a clause's ":", or npos when there is none.
std::pair<size_t, size_t> base_after(const Scan& s, size_t colon) {
  constexpr std::pair<size_t, size_t> kNone{std::string_view::npos, 0};
  static constexpr std::string_view kAccess[] = {"public", "protected", "private"};
  size_t after = s.spaces(colon + 1);
  for (std::string_view access : kAccess) {
    if (!s.starts(after, access)) continue;
    size_t base = s.spaces(after + access.size());
    size_t base_end = s.word(base);
    if (base_end > base) return {base, base_end};
    break;
  }
  size_t base_end = s.word(after);
  return base_end > after ? std::pair{after, base_end} : kNone;
}

// Each ":" read backwards to its clause's keyword (a clause holds one ":"
// and keywords come in the order of their colons), then forwards to the base.
void scan_bases(const Scan& s, Captures& out) {
  size_t from = 0;
  for (size_t colon = s.find(':', 0); colon != std::string_view::npos; colon = s.find(':', colon + 1)) {
    size_t name_end = s.spaces_before(colon);
    size_t name = s.word_before(name_end);
    size_t keyword_end = s.spaces_before(name);
    if (name == name_end || keyword_end == name) continue;
    size_t keyword_size = s.ends(keyword_end, "class") ? 5 : s.ends(keyword_end, "struct") ? 6 : 0;
    if (keyword_size == 0 || keyword_end - keyword_size < from) continue;  // none, or inside the last match
    auto [base, base_end] = base_after(s, colon);
    if (base == std::string_view::npos) continue;
    out.push_back(s.slice(base, base_end));
    from = base_end;
  }
}

void regex_captures(const util::Regex& pattern, std::string_view text, size_t group, Captures& out) {
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    if (std::optional<std::string_view> captured = m.group(text, group)) out.push_back(*captured);
  });
}

template <void (*ScanAscii)(const Scan&, Captures&)>
void find(const util::Lazy<util::Regex>& pattern, const ScanText& text, size_t group, Captures& out) {
  if (text.ascii)
    ScanAscii(Scan(text.text), out);
  else
    regex_captures(*pattern, text.text, group, out);
}

}  // namespace

constinit const util::Lazy<languages::ExtensionSet> HEADER_EXTENSIONS(
    [] { return languages::ExtensionSet{".h", ".hpp", ".hh", ".hxx", ".h++"}; });
constinit const util::Lazy<languages::ExtensionSet> SOURCE_EXTENSIONS(
    [] { return languages::ExtensionSet{".c", ".cpp", ".cc", ".cxx", ".c++", ".m", ".mm"}; });

constinit const util::Lazy<WordSet> C_KEYWORDS([] {
  return words_of(
      "if for while switch case return sizeof typeof alignof static_assert do else goto break continue default "
      "register volatile extern typedef auto inline restrict noexcept decltype nullptr throw try catch delete new "
      "template namespace using operator");
});
constinit const util::Lazy<WordSet> WIN32_NAMES([] {
  return words_of(
      "NULL TRUE FALSE BOOL DWORD HANDLE VOID HRESULT LPCTSTR LPCSTR LPWSTR INT UINT LONG ULONG WORD BYTE CHAR "
      "SHORT EOF SIZE_MAX INT_MAX INT_MIN");
});

constinit const util::Lazy<util::Regex> INCLUDE_PATTERN(
    [] { return util::Regex(R"re((*LF)(?m)^\s*#\s*(?:include|import)\s*[<"]([^>"]+)[>"])re"); });
constinit const util::Lazy<util::Regex> FUNCTION_DEF_PATTERN(
    [] { return util::Regex(R"re((*LF)(?m)^\s*(?:[\w*&]+\s+)+(\w+)\s*\()re"); });
constinit const util::Lazy<util::Regex> TYPE_DEF_PATTERN(
    [] { return util::Regex(R"re((*LF)(?m)^\s*(?:class|struct|enum|union|typedef)\s+([A-Z]\w*))re"); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"re(\b(\w+)\s*\()re"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"re(\b([A-Z]\w*)\b)re"); });
constinit const util::Lazy<util::Regex> INHERITANCE_PATTERN([] {
  return util::Regex(R"re((?:class|struct)\s+(\w+)\s*:\s*(?:public|protected|private)?\s*(\w+))re");
});

bool is_c_family_file(std::string_view path) {
  return languages::C_FAMILY_EXTENSIONS->contains(base::extension_of(path));
}

ScanText::ScanText(std::string_view text) : text(text), ascii(util::is_ascii(text)) {}

void find_includes(const ScanText& text, Captures& out) { find<scan_includes>(INCLUDE_PATTERN, text, 1, out); }
void find_function_defs(const ScanText& text, Captures& out) {
  find<scan_function_defs>(FUNCTION_DEF_PATTERN, text, 1, out);
}
void find_type_defs(const ScanText& text, Captures& out) { find<scan_type_defs>(TYPE_DEF_PATTERN, text, 1, out); }
void find_calls(const ScanText& text, Captures& out) { find<scan_calls>(CALL_PATTERN, text, 1, out); }
void find_type_names(const ScanText& text, Captures& out) { find<scan_type_names>(TYPE_NAME_PATTERN, text, 1, out); }
void find_bases(const ScanText& text, Captures& out) { find<scan_bases>(INHERITANCE_PATTERN, text, 2, out); }

std::unordered_set<std::string> extract_includes(std::string_view text) {
  std::unordered_set<std::string> includes;
  Captures found;
  find_includes(text, found);
  for (std::string_view included : found) {
    size_t slash = included.rfind('/');
    if (slash != std::string_view::npos) includes.emplace(included.substr(slash + 1));
    includes.emplace(included);
  }
  return includes;
}

}  // namespace tavolin::edges::semantic::c_family
