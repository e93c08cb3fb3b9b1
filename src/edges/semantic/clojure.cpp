/*
 * Links Clojure fragments in two passes. The first files each fragment's id under the namespace it
 * declares and under the names it defines; the second looks up each fragment's references there,
 * so the first must finish before any link is made. A reference that no declared namespace answers
 * falls back to the file index. Discovery builds no such index: it collects the namespace
 * references of the changed files and hands them over as names to match against the candidates.
 */
#include "edges/semantic/clojure.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::clojure {

namespace {

constexpr std::string_view kExtensions[] = {".clj", ".cljs", ".cljc", ".edn"};

const util::Lazy<util::Regex> NS_PATTERN([] { return util::Regex(R"(\(ns\s+([\w.\-]+))"); });
const util::Lazy<util::Regex> REQUIRE_PATTERN([] { return util::Regex(R"(:require\s*\[([^\]]+)\])"); });
const util::Lazy<util::Regex> USE_PATTERN([] { return util::Regex(R"(:use\s*\[([^\]]+)\])"); });
const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"(:import\s*\[([^\]]+)\])"); });
// The optional tail consumes an alias together with its name, so "app.db :as db" is one match with
// group 1 "app.db" instead of three separate names.
const util::Lazy<util::Regex> LIBSPEC_PATTERN([] { return util::Regex(R"(\[?([\w.\-]+)(?:\s+:as\s+(\w+))?)"); });
// The white space required after the keyword stops def from matching the front of a longer word
// such as default. The anchor allows indentation but takes only the first form on a line.
const util::Lazy<util::Regex> DEF_PATTERN([] {
  return util::Regex(
      R"((?m)^\s*\((?:defn-?|def|defmacro|defprotocol|defrecord|deftype|defmulti|defmethod|defonce)\s+([\w\-!?*+<>=]+))");
});
const util::Lazy<util::Regex> QUALIFIED_CALL_PATTERN([] { return util::Regex(R"(\(([\w.\-]+/[\w\-!?*+<>=]+))"); });

// An :import piece without the punctuation around it: "(java.util" -> "java.util".
std::string_view trim_import_piece(std::string_view piece) {
  auto keeps = [](char32_t c) { return c == '.' || util::is_alphabetic_or_numeric(c); };
  size_t start = 0;
  while (start < piece.size()) {
    size_t next = start;
    if (keeps(util::next_code_point(piece, next))) break;
    start = next;
  }
  size_t end = piece.size();
  while (end > start) {
    // Step back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, since a code point can
    // only be decoded from its start.
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(piece[begin]) & 0xC0) == 0x80) --begin;
    size_t next = begin;
    if (keeps(util::next_code_point(piece, next))) break;
    end = begin;
  }
  // Empty when no character is kept, because start has then reached the end of the piece.
  return piece.substr(start, end - start);
}

// Each word becomes a name of its own: "java.util Date" adds java.util and Date, not
// java.util.Date.
void add_import_pieces(std::string_view vector, NameSet& names) {
  size_t i = 0;
  while (i < vector.size()) {
    size_t start = i;
    while (i < vector.size()) {
      size_t next = i;
      if (util::is_white_space(util::next_code_point(vector, next))) break;
      i = next;
    }
    std::string_view piece = trim_import_piece(vector.substr(start, i - start));
    if (!piece.empty()) names.emplace(piece);
    // This also moves past leading blanks, for which the piece above is empty; without it the
    // outer loop would not advance.
    while (i < vector.size()) {
      size_t next = i;
      if (!util::is_white_space(util::next_code_point(vector, next))) break;
      i = next;
    }
  }
}

}  // namespace

const util::Lazy<std::unordered_set<std::string_view>> SPECIAL_FORMS([] {
  return std::unordered_set<std::string_view>{
      "if",    "do",     "let",   "fn",    "def",   "defn",   "defmacro", "when",   "cond",    "case",
      "loop",  "recur",  "throw", "try",   "catch", "finally", "quote",   "var",    "ns",      "require",
      "use",   "import", "in-ns", "refer", "nil",   "true",   "false",    "println", "pr",     "prn",
      "str",   "first",  "rest",  "cons",  "conj",  "assoc",  "dissoc",   "get",    "count",   "map",
      "filter", "reduce", "apply", "partial", "comp", "identity", "not"};
});

bool is_clojure_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_namespace_refs(std::string_view text) {
  NameSet names;
  REQUIRE_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view vector = *m.group(text, 1);
    LIBSPEC_PATTERN->for_each_match(vector, [&](const util::RegexMatch& inner) {
      std::string_view name = *inner.group(vector, 1);
      if (name.starts_with(':')) return;
      names.emplace(name);
      names.emplace(last_dot_segment(name));
    });
  });
  USE_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view vector = *m.group(text, 1);
    for (const std::string& name : base::capture_set(*LIBSPEC_PATTERN, vector)) names.insert(name);
  });
  IMPORT_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) { add_import_pieces(*m.group(text, 1), names); });
  return names;
}

NameSet extract_defs(std::string_view text) { return base::capture_set(*DEF_PATTERN, text); }

EdgeMap ClojureEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_clojure_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const double require_weight = edge_weights::EDGE_WEIGHTS->at("clojure_require").forward;
  const double reverse = edge_weights::EDGE_WEIGHTS->at("clojure_require").reverse_factor;
  const double fn_weight = edge_weights::EDGE_WEIGHTS->at("clojure_fn").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex namespaces;
  base::NameIndex functions;
  for (const types::Fragment* f : stop.each(selected)) {
    // Only the first ns form of a fragment counts. It is filed lower-cased under two keys: app.db
    // goes under both db and app.db.
    if (auto m = NS_PATTERN->find(f->content_view())) {
      std::string_view declared = *m->group(f->content_view(), 1);
      namespaces[util::unicode_lower(last_dot_segment(declared))].push_back(f->id);
      namespaces[util::unicode_lower(declared)].push_back(f->id);
    }
    base::index_names(functions, extract_defs(f->content_view()), f->id);
  }

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_defs(content);
    for (const std::string& reference : extract_namespace_refs(content)) {
      // The lookup goes by last segment alone, so a reference to app.db also links fragments
      // declaring other.db. File names are tried only when no declared namespace answers to that
      // segment.
      if (namespaces.contains(util::unicode_lower(last_dot_segment(reference)))) {
        link_indexed(map, f->id, namespaces, last_dot_segment(reference), require_weight, reverse);
      } else {
        base::link_by_name(f->id, reference, files, map, require_weight, reverse);
      }
    }
    QUALIFIED_CALL_PATTERN->for_each_match(content, [&](const util::RegexMatch& m) {
      std::string_view call = *m.group(content, 1);
      // The alias is dropped: db/query looks up query, whatever namespace defines it. The pattern
      // requires the slash, so find cannot fail here.
      std::string_view function = call.substr(call.find('/') + 1);
      if (own.contains(std::string(function)) || SPECIAL_FORMS->contains(function)) return;
      link_indexed(map, f->id, functions, function, fn_weight, reverse);
    });
    link_lowered_identifiers(map, *f, own, functions, fn_weight, reverse, &*SPECIAL_FORMS);
  }
  return map;
}

std::vector<CandidateEntry> ClojureEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                         std::span<const CandidateEntry> candidates, Root root,
                                                         ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_clojure_file, root, cache)) names.merge(extract_namespace_refs(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::clojure
