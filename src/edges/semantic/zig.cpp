/*
 * Links Zig fragments by pattern matching on their text. A first pass indexes the functions and
 * types that the fragments define; a second links each fragment to the files it imports and to the
 * definers of the capitalised words and called names it uses, so the index must be complete before
 * it is read. Discovery uses the import pattern alone, on the changed files.
 */
#include "edges/semantic/zig.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::zig {
namespace {

constexpr std::string_view kExtensions[] = {".zig"};

// Links every group-1 word of the pattern that `skip` lets through.
template <class Skip>
void link_words(EdgeMap& map, const types::Fragment& f, const util::Regex& pattern, const base::NameIndex& index,
                double weight, double reverse, Skip skip) {
  const std::string_view content = f.content_view();
  pattern.for_each_match(content, [&](const util::RegexMatch& m) {
    std::string_view word = *m.group(content, 1);
    if (!skip(word)) link_indexed(map, f.id, index, word, weight, reverse);
  });
}

}  // namespace

const util::Lazy<util::Regex> ZIG_IMPORT_RE([] { return util::Regex(R"(@import\s*\(\s*['"]([^'"]+)['"])"); });
// Leading whitespace is allowed, so methods inside a struct count as definitions too.
const util::Lazy<util::Regex> ZIG_FN_DEF_RE([] { return util::Regex(R"((?m)^\s*(?:pub\s+)?fn\s+(\w+))"); });
const util::Lazy<util::Regex> ZIG_TYPE_DEF_RE(
    [] { return util::Regex(R"((?m)^\s*(?:pub\s+)?const\s+(\w+)\s*=\s*(?:struct|union|enum|packed struct))"); });
// Needs two characters, so a one-letter type parameter such as T is not looked up.
const util::Lazy<util::Regex> ZIG_TYPE_REF_RE([] { return util::Regex(R"(\b([A-Z]\w+)\b)"); });
const util::Lazy<util::Regex> ZIG_CALL_RE([] { return util::Regex(R"(\b(\w+)\s*\()"); });

const util::Lazy<std::unordered_set<std::string_view>> ZIG_KEYWORDS([] {
  const std::vector<std::string_view> words = util::split_white(
      "if else while for switch return break continue fn pub const var struct enum union error try catch "
      "unreachable undefined null true false comptime inline extern export test defer errdefer");
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

bool is_zig_file(std::string_view path) { return has_extension(path, kExtensions); }

// Functions and types share one set, so a capitalised function such as List is found by a type
// reference and by a call alike.
NameSet extract_definitions(std::string_view text) {
  NameSet names = base::capture_set(*ZIG_FN_DEF_RE, text);
  names.merge(base::capture_set(*ZIG_TYPE_DEF_RE, text));
  return names;
}

NameSet extract_imports(std::string_view text) { return base::capture_set(*ZIG_IMPORT_RE, text); }

EdgeMap ZigEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto sources = base::fragments_of(fragments, is_zig_file);
  if (sources.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double import_weight = table.at("zig_import").forward;
  // The reverse factor of zig_import serves the type and call links as well.
  const double reverse = table.at("zig_import").reverse_factor;
  const double type_weight = table.at("zig_type").forward;
  const double fn_weight = table.at("zig_fn").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  for (const types::Fragment* f : stop.each(sources)) base::index_names(definitions, extract_definitions(f->content_view()), f->id);
  for (const types::Fragment* f : stop.each(sources)) {
    // Names that the fragment defines itself are skipped: the header "fn parse(" also matches the
    // call pattern and would otherwise link to namesakes in other fragments.
    const NameSet own = extract_definitions(f->content_view());
    auto is_own = [&](std::string_view word) { return own.contains(std::string(word)); };
    for (const std::string& import : extract_imports(f->content_view()))
      base::link_by_name(f->id, import, files, map, import_weight, reverse);
    link_words(map, *f, *ZIG_TYPE_REF_RE, definitions, type_weight, reverse, is_own);
    // Words as in "if (" and "switch (" match the call pattern. Type references need no such test,
    // as the keywords are all lower case.
    link_words(map, *f, *ZIG_CALL_RE, definitions, fn_weight, reverse,
               [&](std::string_view word) { return is_own(word) || ZIG_KEYWORDS->contains(word); });
  }
  return map;
}

std::vector<CandidateEntry> ZigEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_zig_file, root, cache)) names.merge(extract_imports(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::zig
