/*
 * Reads type definitions, imports, packages and supertypes out of Java, Kotlin and Scala text, and
 * turns type names into edges between fragments. Java and Kotlin are read by regular expressions
 * alone. Scala imports and packages come from a syntax tree first, cached per thread, and from
 * line and pattern readers when no error-free tree is to be had. link_type_name adds edges and
 * notes in the shared context which files they tie together; is_related_file answers from that
 * context, so the linking has to come before the questions.
 */
#include "edges/semantic/jvm_patterns.hpp"

#include <algorithm>
#include <functional>

#include "edges/base.hpp"
#include "languages/extensions.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/ts_node.hpp"
#include "util/fnv1a.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::edges::semantic::jvm {
namespace {

// A name declared in more files than this says too little about which one is meant, so
// link_type_name gives it no edge.
constexpr size_t kMaxDeclaringFiles = 8;
constexpr size_t kMaxFactsCacheEntries = 4096;
// Bounds how far an import with an unclosed brace may reach into the lines below it.
constexpr size_t kMaxImportContinuationLines = 32;

// The ASCII white space of the patterns' \s.
bool is_white_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Group 1: everything after "import" on an import line.
constinit const util::Lazy<util::Regex> SCALA_IMPORT_LINE_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*import\s+(.+)$)re"); });
// What separates a name from its new name in a rename.
constinit const util::Lazy<util::Regex> SCALA_AS_PATTERN([] { return util::Regex(R"re(\s+as\s+)re"); });

// Returns at least one piece, and keeps empty ones: "a,,b" gives "a", "" and "b". The pieces are
// views into the text, which must outlive them.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0;;) {
    size_t end = text.find(separator, at);
    pieces.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// Every character passes the test, or one of the extra characters.
bool all_characters(std::string_view text, std::string_view extra) {
  // Empty text passes, since no character fails the test.
  bool ok = true;
  util::for_each_code_point(text, [&](char32_t cp) {
    bool listed = cp < 0x80 && extra.find(static_cast<char>(cp)) != std::string_view::npos;
    ok = ok && (listed || util::is_alphabetic_or_numeric(cp));
  });
  return ok;
}

// A node's bytes as trimmed text; empty when they are not valid UTF-8.
std::string node_text(TSNode node, std::string_view text) {
  std::string_view bytes = parsers::ts::text_of(node, text);
  if (!util::is_valid_utf8(bytes)) return {};
  return std::string(util::trim_white(bytes));
}

std::optional<std::string> field_text(TSNode node, std::string_view field, std::string_view text) {
  std::optional<TSNode> child = parsers::ts::field_of(node, field);
  if (!child) return std::nullopt;
  return node_text(*child, text);
}

bool is_renamed(std::string_view kind) { return kind == "as_renamed_identifier" || kind == "arrow_renamed_identifier"; }

// Identifiers directly under the declaration form the path, and braces or a rename supply the
// selectors. "import a.b.{C => D, E}" gives path "a.b" with selectors C and E: the original name
// is kept because that is what the declaring file calls it.
std::optional<ScalaImport> read_import_declaration(TSNode declaration, std::string_view text) {
  std::vector<std::string> segments;
  ScalaImport import;
  bool has_selectors = false;
  parsers::ts::Children children(declaration);
  while (children.next()) {
    TSNode child = children.node();
    std::string_view kind = parsers::ts::type_of(child);
    if (kind == "identifier") {
      segments.push_back(node_text(child, text));
    } else if (kind == "namespace_wildcard") {
      import.wildcard = true;
    } else if (kind == "namespace_selectors") {
      parsers::ts::Children selectors(child);
      while (selectors.next()) {
        TSNode selector = selectors.node();
        std::string_view selector_kind = parsers::ts::type_of(selector);
        if (selector_kind == "identifier") import.selectors.push_back(node_text(selector, text));
        else if (selector_kind == "namespace_wildcard") import.wildcard = true;
        else if (is_renamed(selector_kind))
          if (auto name = field_text(selector, "name", text)) import.selectors.push_back(*name);
      }
      // Set even for braces that yielded no name, so the last path segment is not mistaken for the
      // imported name below.
      has_selectors = true;
    } else if (is_renamed(kind)) {
      if (auto name = field_text(child, "name", text)) import.selectors.push_back(*name);
      has_selectors = true;
    }
  }
  if (segments.empty()) return std::nullopt;
  // With neither wildcard nor selectors, the last segment is the imported name: "a.b.C" becomes
  // path "a.b" and selector C, and a lone "C" leaves the path empty.
  if (!import.wildcard && !has_selectors) {
    import.selectors.push_back(std::move(segments.back()));
    segments.pop_back();
  }
  import.path = join(segments, ".");
  return import;
}

std::optional<ScalaFacts> facts_of_tree(TSNode root, std::string_view text) {
  // A tree with any syntax error gives no facts at all rather than partial ones, which sends the
  // callers to the text readers.
  if (ts_node_has_error(root)) return std::nullopt;
  ScalaFacts facts;
  std::vector<std::string> package;
  bool collecting_package = true;
  parsers::ts::Children children(root);
  while (children.next()) {
    TSNode child = children.node();
    std::string_view kind = parsers::ts::type_of(child);
    if (kind == "import_declaration") {
      if (auto import = read_import_declaration(child, text)) facts.imports.push_back(std::move(*import));
      continue;
    }
    // Successive clauses nest: "package a" followed by "package b" gives "a.b". A clause with a
    // body still adds its own name before it ends the chain.
    if (kind == "package_clause" && collecting_package) {
      if (auto name = field_text(child, "name", text)) package.push_back(*name);
      // A clause with a body ends the chain of clauses.
      collecting_package = !parsers::ts::field_of(child, "body");
    }
    // Runs on package clauses as well, so types declared inside a braced package contribute their
    // supertypes.
    collect_extends_types(child, text, facts.supertypes);
  }
  if (!package.empty()) facts.package = join(package, ".");
  return facts;
}

std::optional<ScalaFacts> parse_facts(std::string_view text) {
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find("scala");
  if (grammar == nullptr) return std::nullopt;
  parsers::tree_sitter_strategy::Tree tree = parsers::tree_sitter_strategy::parse_with_deadline("scala", grammar, text);
  if (!tree) return std::nullopt;
  return facts_of_tree(ts_tree_root_node(tree.get()), text);
}

using FactsCache = std::unordered_map<uint64_t, std::optional<ScalaFacts>>;

// One cache per thread, so it needs no lock; the reference must not be handed to another thread.
FactsCache& facts_cache() {
  thread_local FactsCache cache;
  return cache;
}

// The line reader's clause with braces: "a.b.{C => D, E}".
std::optional<ScalaImport> braced_clause(std::string_view clause, size_t brace) {
  ScalaImport import;
  std::string_view path = util::trim_white(clause.substr(0, brace));
  while (path.ends_with('.')) path.remove_suffix(1);
  import.path = std::string(path);
  size_t close = clause.rfind('}');
  if (close != std::string_view::npos && close < brace) return std::nullopt;
  // A brace that was never closed, even after lines were joined, is read to the end of the clause.
  size_t end = close == std::string_view::npos ? clause.size() : close;
  for (std::string_view piece : split_at(clause.substr(brace + 1, end - brace - 1), ',')) {
    std::string_view name = util::trim_white(selector_original_name(piece));
    while (name.starts_with('`')) name.remove_prefix(1);
    while (name.ends_with('`')) name.remove_suffix(1);
    if (name.empty()) continue;
    // These select everything rather than a name, so they set the flag and are not added as
    // selectors.
    if (name == "given" || name == "*" || name == "_") import.wildcard = true;
    else if (all_characters(name, "$_")) import.selectors.emplace_back(name);
  }
  return import;
}

// The line reader's clause without braces: "a.b.C", "a.b._", "a.b.given".
std::optional<ScalaImport> plain_clause(std::string_view clause) {
  std::string_view t = util::trim_white(selector_original_name(clause));
  // Wildcards are taken off before the character test: "*" would fail it, and "_" would pass and
  // end up as a selector. "a.b._" loses its last two characters and leaves "a.b".
  if (t.size() > 1 && (t.ends_with("._") || t.ends_with(".*"))) return ScalaImport{std::string(t.substr(0, t.size() - 2)), {}, true};
  if (t.ends_with(".given")) return ScalaImport{std::string(t.substr(0, t.size() - 6)), {}, true};
  if (!all_characters(t, "$._")) return std::nullopt;
  // The last dot parts path from name: "a.b.C" gives "a.b" and C. Without a dot the path is empty,
  // and a trailing dot names nothing.
  size_t dot = t.rfind('.');
  if (dot == std::string_view::npos) return ScalaImport{"", {std::string(t)}, false};
  if (dot + 1 == t.size()) return std::nullopt;
  return ScalaImport{std::string(t.substr(0, dot)), {std::string(t.substr(dot + 1))}, false};
}

// The clauses of an import body: its commas outside braces cut it.
std::vector<std::string_view> import_clauses(std::string_view body) {
  std::vector<std::string_view> clauses;
  size_t depth = 0;
  size_t start = 0;
  // The extra round at i == body.size() skips the comma test and pushes the last clause, which has
  // no comma after it.
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size()) {
      if (body[i] == '{') ++depth;
      else if (body[i] == '}' && depth > 0) --depth;
      if (body[i] != ',' || depth > 0) continue;
    }
    clauses.push_back(body.substr(start, i - start));
    start = i + 1;
  }
  return clauses;
}

std::string_view before_line_comment(std::string_view line) { return util::trim_white(line.substr(0, line.find("//"))); }


std::vector<ScalaImport> imports_of_lines(std::string_view text) {
  std::vector<ScalaImport> imports;
  std::vector<std::string_view> lines = util::split_lines(text);
  const util::Regex& import_line = *SCALA_IMPORT_LINE_PATTERN;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<util::RegexMatch> m = import_line.find(lines[i]);
    if (!m) continue;
    // A copy, because continuation lines are appended to it. The clauses cut from it below are
    // views, so it must not change once they are taken.
    std::string body(before_line_comment(*m->group(lines[i], 1)));
    auto opened = std::ranges::count(body, '{');
    auto closed = std::ranges::count(body, '}');
    // Joins lines until the braces balance: "import a.{B," and "C}" become "a.{B, C}". Advancing i
    // here keeps the outer loop from reading the joined lines again.
    for (size_t joined = 0; opened > closed && joined < kMaxImportContinuationLines && i + 1 < lines.size(); ++joined) {
      // An unclosed brace must not swallow the next import, so a line that is itself an import
      // ends the joining and is read in its own turn.
      if (import_line.matches_anywhere(lines[i + 1])) break;
      std::string_view next = before_line_comment(lines[++i]);
      body.append(" ").append(next);
      opened += std::ranges::count(next, '{');
      closed += std::ranges::count(next, '}');
    }
    for (std::string_view clause : import_clauses(body)) {
      clause = util::trim_white(clause);
      if (clause.empty()) continue;
      size_t brace = clause.find('{');
      std::optional<ScalaImport> import = brace == std::string_view::npos ? plain_clause(clause) : braced_clause(clause, brace);
      if (import) imports.push_back(std::move(*import));
    }
  }
  return imports;
}

// Without facts: the package clauses in order, "package object" skipped, a
// clause directly followed by "{" ending the chain.
std::optional<std::string> scala_package_of_clauses(std::string_view text) {
  std::vector<std::string> segments;
  bool stopped = false;
  SCALA_PACKAGE_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view name = *m.group(text, 1);
    // SCALA_PACKAGE_PATTERN captures the word "object" from "package object x", and that word is
    // no package segment.
    if (stopped || name == "object") return;
    segments.emplace_back(name);
    stopped = m.end < text.size() && text[m.end] == '{';
  });
  if (segments.empty()) return std::nullopt;
  return join(segments, ".");
}

}  // namespace

bool is_java_file(std::string_view path) { return languages::JAVA_EXTENSIONS->contains(base::extension_of(path)); }
bool is_kotlin_file(std::string_view path) { return languages::KOTLIN_EXTENSIONS->contains(base::extension_of(path)); }
bool is_scala_file(std::string_view path) { return languages::SCALA_EXTENSIONS->contains(base::extension_of(path)); }

// The views in the set point into a string literal, which lives as long as the program, so they
// stay valid after this function returns.
constinit const util::Lazy<std::unordered_set<std::string_view>> JVM_BUILTIN_TYPES([] {
  constexpr std::string_view kWords =
      "String Integer Long Double Float Boolean Byte Short Character Object Class System Math Collections Arrays "
      "Optional HashMap ArrayList LinkedList Iterator Iterable Comparable Runnable Thread Exception RuntimeException "
      "IllegalArgumentException IllegalStateException NullPointerException IndexOutOfBoundsException IOException "
      "InputStream OutputStream StringBuilder StringBuffer Number Enum Void Override Unit Any AnyVal AnyRef Nothing "
      "Option Some Either Left Right Try Success Failure Future Promise Seq Vector Map Set Tuple Function Product "
      "Serializable Pair Triple Sequence";
  std::unordered_set<std::string_view> words;
  for (std::string_view word : util::split_white(kWords)) words.insert(word);
  return words;
});

// Group 1 is a lower-case dotted path, optionally ending in one capitalised name or ".*". The
// semicolon has to follow it, so "import a.b.C;" captures "a.b.C" but "import a.b.C.D;" does not
// match.
constinit const util::Lazy<util::Regex> JAVA_IMPORT_PATTERN([] {
  return util::Regex(
      R"re((?m)^\s*import\s+(?:static\s+)?([a-z][a-z0-9_]*(?:\.[a-z][a-z0-9_]*)*(?:\.[A-Z]\w*|\.\*)?)\s*;)re");
});
// Nothing is required after the name, as Kotlin needs no semicolon: "import a.b.C as D" captures
// "a.b.C", and "import a.b.C.D" also captures "a.b.C".
constinit const util::Lazy<util::Regex> KOTLIN_IMPORT_PATTERN([] {
  return util::Regex(R"re((?m)^\s*import\s+([a-z][a-z0-9_]*(?:\.[a-z][a-z0-9_]*)*(?:\.[A-Z]\w*|\.\*)?))re");
});
constinit const util::Lazy<util::Regex> PACKAGE_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*package\s+([a-z][a-z0-9_]*(?:\.[a-z][a-z0-9_]*)*))re"); });
// Unlike PACKAGE_PATTERN this allows capitals, and it also matches "package object", which
// scala_package_of_clauses has to skip.
constinit const util::Lazy<util::Regex> SCALA_PACKAGE_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*package\s+([A-Za-z_][\w.]*))re"); });
// The leading group takes any run of words as modifiers, so "public final class Foo" captures Foo.
// A name starting with a lower-case letter is not captured.
constinit const util::Lazy<util::Regex> JAVA_TYPE_DEF_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*(?:\w+\s+)*(?:class|interface|enum|@interface)\s+([A-Z]\w*))re"); });
constinit const util::Lazy<util::Regex> KOTLIN_TYPE_DEF_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*(?:\w+\s+)*(?:class|interface|object|enum)\s+([A-Z]\w*))re"); });
constinit const util::Lazy<util::Regex> SCALA_TYPE_DEF_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*(?:\w+\s+)*(?:class|trait|object|enum)\s+([A-Z]\w*))re"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"re(\b([A-Z]\w*)\b)re"); });
constinit const util::Lazy<util::Regex> ANNOTATION_PATTERN([] { return util::Regex(R"re(@([A-Z]\w*))re"); });
// Captures only member names of three or more characters; QUALIFIED_MEMBER_PATTERN takes shorter
// ones when a capitalised name stands before the dot, as in "List.of".
constinit const util::Lazy<util::Regex> MEMBER_ACCESS_PATTERN(
    [] { return util::Regex(R"re(\.\s*([a-zA-Z_]\w{2,}))re"); });
// Captures calls without a receiver: "foo(" matches, while the dot in "a.foo(" rules it out. A
// line break counts as the character before the name, so no multi-line flag is needed.
constinit const util::Lazy<util::Regex> CALL_PATTERN(
    [] { return util::Regex(R"re((?:^|[^.\w$])([a-zA-Z_]\w{2,})\s*\()re"); });
constinit const util::Lazy<util::Regex> QUALIFIED_MEMBER_PATTERN(
    [] { return util::Regex(R"re(\b([A-Z]\w*)\s*\.\s*([A-Za-z_]\w?)\b)re"); });
// Constructor parameters are stepped over so that their colons are not taken for the one before
// the supertypes. "class A(x: Int) : B(x), C {" captures "B(x), C ", arguments included, for the
// caller to take apart.
constinit const util::Lazy<util::Regex> KOTLIN_SUPERTYPES_PATTERN(
    [] { return util::Regex(R"re((?:class|interface|object)\s+\w+(?:<[^>]*>)?(?:\([^)]*\))?\s*:\s*([^{]+))re"); });
// Group 1 holds the whole comma-separated list, as "A, B" from "implements A, B", so it still has
// to be split.
constinit const util::Lazy<util::Regex> JAVA_SUPERTYPES_PATTERN(
    [] { return util::Regex(R"re((?m)\b(?:extends|implements)\s+([A-Z]\w*(?:\s*,\s*[A-Z]\w*)*))re"); });
// One name per keyword: "extends A with B" matches twice, giving A and then B.
constinit const util::Lazy<util::Regex> SCALA_EXTENDS_PATTERN(
    [] { return util::Regex(R"re((?m)\b(?:extends|with)\s+([A-Z]\w*))re"); });

// A cheap test for whether a call to one of the names is possible, made on text and names that are
// both in lower case already. True means only "perhaps". With no names, shortest stays at
// SIZE_MAX, no word is long enough, and the answer is false.
bool may_call_in_java(std::string_view lower_text, const std::unordered_set<std::string_view>& names) {
  size_t shortest = SIZE_MAX, longest = 0;
  for (std::string_view name : names) {
    shortest = std::min(shortest, name.size());
    longest = std::max(longest, name.size());
  }
  const size_t n = lower_text.size();
  for (size_t i = 0; i < n;) {
    if (!util::is_ascii_word_byte(lower_text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && util::is_ascii_word_byte(lower_text[end])) ++end;
    size_t next = end;
    while (next < n && is_white_byte(lower_text[next])) ++next;
    if (end - i >= shortest && next < n && (lower_text[next] == '(' || lower_text[next] == '/' || lower_text[next] == '"')) {
      // Tries the word's endings, not just the whole word, so "getuser(" answers true for the name
      // "user". No size exceeds the word's length, so the substring stays inside it.
      for (size_t size = shortest; size <= std::min(longest, end - i); ++size)
        if (names.contains(lower_text.substr(end - size, size))) return true;
    }
    i = end;
  }
  return false;
}

// Java comments begin with a slash and strings with a double quote. A slash used for division also
// gives false, which claims only that there may be something to mask.
bool masks_nothing_in_java(std::string_view text) { return text.find_first_of("/\"") == std::string_view::npos; }

Names extract_type_definitions(std::string_view text, std::string_view path) {
  if (is_java_file(path)) return base::capture_set(*JAVA_TYPE_DEF_PATTERN, text);
  if (is_kotlin_file(path)) return base::capture_set(*KOTLIN_TYPE_DEF_PATTERN, text);
  if (is_scala_file(path)) return base::capture_set(*SCALA_TYPE_DEF_PATTERN, text);
  return {};
}

Names extract_imports(std::string_view text, std::string_view path) {
  if (is_java_file(path)) return base::capture_set(*JAVA_IMPORT_PATTERN, text);
  if (is_kotlin_file(path)) return base::capture_set(*KOTLIN_IMPORT_PATTERN, text);
  if (!is_scala_file(path)) return {};
  Names imports;
  // "import a.b.{C, D, _}" gives "a.b.C", "a.b.D" and "a.b". A Scala wildcard is thus the bare
  // package, whereas the Java and Kotlin patterns keep the star, as in "a.b.*".
  for (const ScalaImport& import : scala_imports(text)) {
    for (const std::string& selector : import.selectors)
      imports.insert(import.path.empty() ? selector : import.path + "." + selector);
    if (import.wildcard && !import.path.empty()) imports.insert(import.path);
  }
  return imports;
}

std::optional<std::string> extract_package(std::string_view text, std::string_view path) {
  if (!is_scala_file(path)) {
    std::optional<util::RegexMatch> m = PACKAGE_PATTERN->find(text);
    if (!m) return std::nullopt;
    return std::string(*m->group(text, 1));
  }
  // Facts that hold no package are a final answer: the pattern reader runs only when there are no
  // facts at all.
  if (std::optional<ScalaFacts> facts = scala_facts(text)) return facts->package;
  return scala_package_of_clauses(text);
}

Names extract_capitalized_names(std::string_view text) { return base::capture_set(*TYPE_NAME_PATTERN, text); }

// Returns a copy, so a later clear of the cache cannot pull the facts from under a caller. Failed
// parses are cached too, and such a text is not parsed again on this thread until the cache is
// cleared.
std::optional<ScalaFacts> scala_facts(std::string_view text) {
  const uint64_t key = util::fnv1a_64(text);
  FactsCache& cache = facts_cache();
  // Checked before inserting, so the cache holds at most 4097 entries; the next call then empties
  // it whole.
  if (cache.size() > kMaxFactsCacheEntries) cache.clear();
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
  return cache.emplace(key, parse_facts(text)).first->second;
}

size_t scala_facts_cache_size() { return facts_cache().size(); }

std::vector<ScalaImport> scala_imports(std::string_view text) {
  // Moves out of the local copy that scala_facts returned, which leaves the cached entry intact.
  if (std::optional<ScalaFacts> facts = scala_facts(text)) return std::move(facts->imports);
  return imports_of_lines(text);
}

// Walks with its own stack, so a deeply nested tree cannot exhaust the call stack. The walk does
// not go below an extends clause: its children are only asked for a type name, and "extends
// Base[Arg]" adds Base but not Arg. Names are added to whatever out already holds.
void collect_extends_types(TSNode node, std::string_view text, Names& out) {
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    TSNode current = stack.back();
    stack.pop_back();
    bool is_clause = parsers::ts::type_of(current) == "extends_clause";
    parsers::ts::Children children(current);
    while (children.next()) {
      if (!is_clause) stack.push_back(children.node());
      else if (auto name = type_name_of(children.node(), text)) out.insert(std::move(*name));
    }
  }
}

// Reduces a type to one simple name: "a.b.Base" and "Base[T]" both give "Base". Wrapping kinds are
// unwrapped through their type field or, without one, their first child; any other kind gives
// nothing, which is how constructor arguments drop out.
std::optional<std::string> type_name_of(TSNode node, std::string_view text) {
  std::string_view kind = parsers::ts::type_of(node);
  if (kind == "type_identifier") return node_text(node, text);
  if (kind == "stable_type_identifier") {
    std::string name = node_text(node, text);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
  }
  if (kind != "infix_type" && kind != "generic_type" && kind != "compound_type") return std::nullopt;
  std::optional<TSNode> inner = parsers::ts::field_of(node, "type");
  if (!inner && ts_node_child_count(node) > 0) inner = ts_node_child(node, 0);
  if (!inner) return std::nullopt;
  return type_name_of(*inner, text);
}

// Both "C => D" and "C as D" come down to C. Blanks around the name may remain, as in "C " from
// the first, so callers trim the result.
std::string_view selector_original_name(std::string_view selector) {
  std::string_view name = selector.substr(0, selector.find("=>"));
  if (std::optional<util::RegexMatch> m = SCALA_AS_PATTERN->find(name)) return name.substr(0, m->start);
  return name;
}

size_t PathPairHash::operator()(const std::pair<std::string_view, std::string_view>& p) const {
  std::hash<std::string_view> h;
  // The factor makes the order of the pair count, since (a, b) and (b, a) are different pairs to
  // is_related_file.
  return h(p.first) * 31 + h(p.second);
}

void link_type_name(EdgeMap& map, JvmLinkContext& context, const types::FragmentId& source, const std::string& name,
                    bool via_import, const TypeDeclarations& declarations, const DeclaringFiles& declaring_files,
                    double weight, double reverse_factor) {
  auto files = declaring_files.find(name);
  if (files != declaring_files.end() && files->second.size() > kMaxDeclaringFiles) return;
  auto declared = declarations.find(name);
  if (declared == declarations.end()) return;
  // The two kinds of link are kept apart in the context, though is_related_file accepts either.
  PathLinks& links = via_import ? context.import_links : context.reference_links;
  for (const types::FragmentId& target : declared->second) {
    // Skips only the very same fragment; a declaration in another fragment of the same file still
    // gets its edge.
    if (target == source) continue;
    base::add_edge(map, source, target, weight, reverse_factor);
    links[source.path_view()].insert(target.path_view());
  }
}

// Asks in one direction: a link noted from source to target does not answer for target to source.
bool is_related_file(const JvmLinkContext& context, std::string_view source, std::string_view target) {
  auto linked = [&](const PathLinks& links) {
    auto it = links.find(source);
    return it != links.end() && it->second.contains(target);
  };
  if (linked(context.import_links) || linked(context.reference_links)) return true;
  // A wildcard import names no type, so it ties the source to any file whose package is among
  // those it imports whole. A target with no known package cannot match this way.
  auto wildcards = context.wildcard_packages.find(source);
  auto package = context.package_of.find(target);
  if (wildcards != context.wildcard_packages.end() && package != context.package_of.end() &&
      wildcards->second.contains(package->second))
    return true;
  return context.inheritance_pairs.contains({source, target});
}

}  // namespace tavolin::edges::semantic::jvm
