#include "edges/semantic/go/scanners.hpp"

#include <algorithm>

#include "edges/base.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::go {

namespace {

// The declaration patterns, shared by the searches and the tries at one line.
constexpr std::string_view kPackageClause = R"((?m)^\s*package\s+(\w+))";
constexpr std::string_view kTypeDeclaration = R"((?m)^\s*type\s+([A-Z]\w*))";
constexpr std::string_view kFuncDeclaration = R"((?m)^\s*func\s+(?:\([^)]*\)\s+)?([A-Z]\w*)\s*\()";
constexpr std::string_view kInitDeclaration = R"((?m)^\s*func\s+init\s*\()";

}  // namespace

constinit const util::Lazy<util::Regex> IMPORT_LINE_PATTERN(
    [] { return util::Regex(R"re(^\s*(?:\w+\s+|\.\s+|_\s+)?"([^"]+)")re"); });

constinit const util::Lazy<util::Regex> PACKAGE_PATTERN([] { return util::Regex(kPackageClause); });
constinit const util::Lazy<util::Regex> TYPE_DEF_PATTERN([] { return util::Regex(kTypeDeclaration); });
constinit const util::Lazy<util::Regex> FUNC_DEF_PATTERN([] { return util::Regex(kFuncDeclaration); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> EXPORTED_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> QUALIFIED_PATTERN([] { return util::Regex(R"(\b([a-z]\w+)\.([A-Z]\w*))"); });
constinit const util::Lazy<util::Regex> INIT_FUNC_PATTERN([] { return util::Regex(kInitDeclaration); });

namespace {

constexpr std::string_view kImportKeyword = "import";

std::unordered_set<std::string> captured_names(const util::Regex& pattern, std::string_view text) {
  std::unordered_set<std::string> names;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { names.insert(base::capture_text(m, text)); });
  return names;
}

// Each name lower-cased, in the set's order.
std::vector<std::string> lowered(const std::unordered_set<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(util::unicode_lower(name));
  return out;
}

// Every match of the declaration patterns spells its keyword, and most
// fragments are bodies that spell few of them: a text without the keyword is
// not scanned.
bool spells(std::string_view text, std::string_view keyword) { return text.find(keyword) != std::string_view::npos; }

std::unordered_set<std::string> declared_names(const util::Regex& pattern, std::string_view keyword,
                                               std::string_view text) {
  return spells(text, keyword) ? captured_names(pattern, text) : std::unordered_set<std::string>();
}

// The declaration patterns, each held to start where it is asked.
struct AnchoredDeclarations {
  util::Regex package{kPackageClause, PCRE2_ANCHORED};
  util::Regex type{kTypeDeclaration, PCRE2_ANCHORED};
  util::Regex func{kFuncDeclaration, PCRE2_ANCHORED};
  util::Regex init{kInitDeclaration, PCRE2_ANCHORED};
};
constinit const util::Lazy<AnchoredDeclarations> ANCHORED_DECLARATIONS([] { return AnchoredDeclarations(); });

enum class Keyword { None, Package, Type, Func, Import };

// The keyword a line's first word starts with, if any.
Keyword keyword_at(std::string_view rest) {
  if (rest.starts_with("package")) return Keyword::Package;
  if (rest.starts_with("type")) return Keyword::Type;
  if (rest.starts_with("func")) return Keyword::Func;
  if (rest.starts_with("import")) return Keyword::Import;
  return Keyword::None;
}

// White space as the patterns' \s reads it in ASCII, line feeds aside.
bool is_blank_in_line(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// visit(keyword, line start) for every line whose first word after ASCII
// white space starts with a keyword, in text order. False, having visited
// only some, when a line's first byte past such white space is not ASCII:
// the patterns' white space is wider there.
template <class Visit>
bool for_each_keyword_line(std::string_view text, Visit&& visit) {
  size_t line = 0;
  while (line < text.size()) {
    size_t at = line;
    while (at < text.size() && is_blank_in_line(text[at])) ++at;
    if (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) return false;
    if (const Keyword keyword = keyword_at(text.substr(at)); keyword != Keyword::None) visit(keyword, line);
    const size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) break;
    line = feed + 1;
  }
  return true;
}

// White space then "(", right at the start offset.
constinit const util::Lazy<util::Regex> CALL_OPENING([] { return util::Regex(R"(\s*\()", PCRE2_ANCHORED); });

}  // namespace

bool opens_call(std::string_view text, size_t at) {
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') return true;
    if (static_cast<unsigned char>(c) >= 0x80) return CALL_OPENING->find(text, at).has_value();
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return false;
}

// Every match holds a "." before a capital, so the pattern runs only on the
// window of each such dot, from the start of the word before it to the end of
// the word after it. Equals QUALIFIED_PATTERN's matches; tested by
// GoExtraction.ReferencesAreThePatternsMatches.
std::optional<util::RegexMatch> find_qualified(std::string_view text, size_t from) {
  const util::Regex& qualified = *QUALIFIED_PATTERN;
  size_t dot = text.find('.', from);
  while (dot != std::string_view::npos) {
    if (dot + 1 < text.size() && text[dot + 1] >= 'A' && text[dot + 1] <= 'Z') {
      size_t start = dot;
      while (start > from && util::may_be_word_byte(text[start - 1])) --start;
      size_t end = dot + 1;
      while (end < text.size() && util::may_be_word_byte(text[end])) ++end;
      if (std::optional<util::RegexMatch> m = qualified.find(text.substr(0, end), start)) return m;
      dot = text.find('.', end);
    } else {
      dot = text.find('.', dot + 1);
    }
  }
  return std::nullopt;
}

Declarations declarations_by_search(std::string_view text) {
  std::optional<std::string> package = extract_package(text);
  if (package) package = util::unicode_lower(*package);
  return {std::move(package), lowered(declared_names(*TYPE_DEF_PATTERN, "type", text)),
          lowered(declared_names(*FUNC_DEF_PATTERN, "func", text)), extract_imports(text),
          spells(text, "init") && INIT_FUNC_PATTERN->matches_anywhere(text)};
}

// Every match of the declaration patterns starts a line and holds its keyword
// after white space alone, so one pass over the lines finds where each can
// start and the pattern is tried only there, held to that start. A match tried
// at its keyword's line holds what the search's match, started at an earlier
// blank line, holds, so the declarations equal those of the patterns' searches over
// the whole text (tested by GoScanners.DeclarationsAreThePatternsMatches).
Declarations declarations_of(std::string_view text) {
  const AnchoredDeclarations& anchored = *ANCHORED_DECLARATIONS;
  Declarations facts;
  std::unordered_set<std::string> types, functions;
  size_t type_from = 0, func_from = 0;
  bool imports = false;
  // Names a search over the text would give: each try starts past the last match.
  auto declared = [&](const util::Regex& pattern, size_t line, size_t& from, std::unordered_set<std::string>& names) {
    if (line < from) return;
    if (std::optional<util::RegexMatch> m = pattern.find(text, line)) {
      names.insert(base::capture_text(*m, text));
      from = m->end;
    }
  };
  const bool whole = for_each_keyword_line(text, [&](Keyword keyword, size_t line) {
    switch (keyword) {
      case Keyword::Package:
        if (!facts.package)
          if (std::optional<util::RegexMatch> m = anchored.package.find(text, line))
            facts.package = util::unicode_lower(base::capture_text(*m, text));
        break;
      case Keyword::Type: declared(anchored.type, line, type_from, types); break;
      case Keyword::Func:
        declared(anchored.func, line, func_from, functions);
        facts.declares_init = facts.declares_init || anchored.init.find(text, line).has_value();
        break;
      case Keyword::Import: imports = true; break;
      case Keyword::None: break;
    }
  });
  if (!whole) return declarations_by_search(text);
  facts.type_names = lowered(types);
  facts.function_names = lowered(functions);
  if (imports) facts.imports = extract_imports(text);
  return facts;
}

// The text without its trailing white space, equal to util::trim_white_end's
// answer: ASCII white space is dropped here, and from a non-ASCII byte on the
// rest is left to util::trim_white_end.
std::string_view trimmed_before(std::string_view text) {
  // The ASCII part of the White_Space property: tab to carriage return, and space.
  auto ascii_white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t end = text.size();
  while (end > 0 && ascii_white(text[end - 1])) --end;
  if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0x80) return util::trim_white_end(text.substr(0, end));
  return text.substr(0, end);
}

// Lines are cut as util::for_each_line cuts them. Outside an import block
// only a line holding the keyword can open an import, so the search jumps to
// the next such line; the imports equal those of reading every line (tested
// by GoExtraction.ImportLinesAsTheLinesAreCut).
std::unordered_set<std::string> extract_imports(std::string_view text) {
  std::unordered_set<std::string> imports;
  const util::Regex& import_line = *IMPORT_LINE_PATTERN;
  auto add_import = [&](std::string_view part) {
    if (std::optional<util::RegexMatch> m = import_line.find(part)) imports.insert(base::capture_text(*m, part));
  };
  bool in_block = false;
  auto on_line = [&](std::string_view line) {
    const std::string_view code = util::trim_white_start(line);
    if (in_block) {
      if (code.starts_with(')')) in_block = false;
      else add_import(line);
      return;
    }
    if (!code.starts_with(kImportKeyword)) return;
    const std::string_view rest = util::trim_white_start(code.substr(kImportKeyword.size()));
    if (rest.starts_with('(')) in_block = true;
    else add_import(rest);
  };
  size_t start = 0;
  while (start < text.size()) {
    if (!in_block) {
      const size_t keyword = text.find(kImportKeyword, start);
      if (keyword == std::string_view::npos) break;
      const size_t feed = text.rfind('\n', keyword);
      start = feed == std::string_view::npos ? 0 : feed + 1;
    }
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      on_line(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
    start = end + 1;
  }
  return imports;
}

std::optional<std::string> extract_package(std::string_view text) {
  if (!spells(text, "package")) return std::nullopt;
  std::optional<util::RegexMatch> m = PACKAGE_PATTERN->find(text);
  if (!m) return std::nullopt;
  return base::capture_text(*m, text);
}

namespace {

// Files each use in its set, as the tests and other readers want them.
struct ReferenceCollector {
  GoReferences refs;
  void call(std::string_view name) { refs.calls.insert(name); }
  void selector_call(std::string_view name) { refs.selector_calls.insert(name); }
  void exported(std::string_view name) { refs.exported_names.insert(name); }
  void qualified(std::string_view qualifier, std::string_view name) { refs.qualified.emplace(qualifier, name); }
};

}  // namespace

GoReferences extract_references(std::string_view text) {
  ReferenceCollector collector;
  for_each_reference(text, collector);
  return std::move(collector.refs);
}

}  // namespace tavolin::edges::semantic::go
