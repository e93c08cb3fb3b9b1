/*
 * Links GraphQL fragments through type names that regular expressions find in the raw text; no
 * syntax tree is built. build runs two passes: the first files the names each fragment defines,
 * the second looks up the names each fragment extends or refers to and adds weighted edges to the
 * map. discover uses the same extractors on the changed files and passes the names on to find
 * candidate files.
 */
#include "edges/semantic/graphql.hpp"

#include "edges/base.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::graphql {

namespace {

constexpr std::string_view kExtensions[] = {".graphql", ".gql"};

const util::Lazy<util::Regex> TYPE_DEF_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:type|input|interface|enum|union|scalar)\s+(\w+))"); });
// A line such as `extend type User` matches here and not in TYPE_DEF_PATTERN, which wants the kind
// as the first word, so an extension does not count as a definition of User.
const util::Lazy<util::Regex> EXTEND_PATTERN(
    [] { return util::Regex(R"((?m)^\s*extend\s+(?:type|input|interface|enum|union)\s+(\w+))"); });
// The optional bracket lets list types through: `tags: [Tag!]!` gives Tag.
const util::Lazy<util::Regex> FIELD_TYPE_PATTERN([] { return util::Regex(R"(:\s*\[?([A-Z]\w+))"); });
const util::Lazy<util::Regex> IMPLEMENTS_PATTERN([] { return util::Regex(R"(implements\s+([\w\s&]+))"); });
const util::Lazy<util::Regex> UNION_PATTERN([] { return util::Regex(R"(union\s+\w+\s*=\s*([\w\s|]+))"); });

// The trimmed, non-empty pieces of group 1 of every match, split at the separator.
void add_pieces(const util::Regex& pattern, std::string_view text, char separator, NameSet& names) {
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    // Group 1 is not optional in either pattern passed in, so every match has it and the
    // dereference holds.
    std::string_view list = *m.group(text, 1);
    while (true) {
      const size_t cut = list.find(separator);
      const std::string_view piece = util::trim_white(list.substr(0, cut));
      // A leading separator leaves an empty piece: `| Cat | Dog` splits into nothing, Cat and Dog,
      // and only the last two are kept.
      if (!piece.empty()) names.emplace(piece);
      // The test comes after the insert so that the last piece is kept, and before the cut because
      // npos + 1 wraps to 0 and the loop would not end.
      if (cut == std::string_view::npos) break;
      list.remove_prefix(cut + 1);
    }
  });
}

}  // namespace

const util::Lazy<std::unordered_set<std::string_view>> BUILTIN_SCALARS(
    [] { return std::unordered_set<std::string_view>{"String", "Int", "Float", "Boolean", "ID"}; });

bool is_graphql_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_type_definitions(std::string_view text) { return base::capture_set(*TYPE_DEF_PATTERN, text); }

NameSet extract_extensions(std::string_view text) { return base::capture_set(*EXTEND_PATTERN, text); }

NameSet extract_type_refs(std::string_view text) {
  NameSet refs;
  FIELD_TYPE_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    const std::string_view name = *m.group(text, 1);
    if (!BUILTIN_SCALARS->contains(name)) refs.emplace(name);
  });
  add_pieces(*IMPLEMENTS_PATTERN, text, '&', refs);
  add_pieces(*UNION_PATTERN, text, '|', refs);
  return refs;
}

EdgeMap GraphqlEdgeBuilder::build(std::span<const types::Fragment> fragments, Root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_graphql_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double ref_weight = table.at("graphql_type_ref").forward;
  const double extend_weight = table.at("graphql_extend").forward;
  const double reverse = table.at("graphql_type_ref").reverse_factor;

  base::NameIndex definitions;
  // The index must be complete before any lookup, since a fragment may name a type that a later
  // one defines.
  for (const types::Fragment* f : stop.each(selected)) base::index_names(definitions, extract_type_definitions(f->content_view()), f->id);
  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_type_definitions(content);
    // Extended names skip the own-name test below, so a fragment that defines and extends User
    // still looks it up.
    for (const std::string& name : extract_extensions(content))
      link_indexed(map, f->id, definitions, name, extend_weight, reverse);
    for (const std::string& name : extract_type_refs(content))
      if (!own.contains(name)) link_indexed(map, f->id, definitions, name, ref_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> GraphqlEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                         std::span<const CandidateEntry> candidates, Root root,
                                                         ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_graphql_file, root, cache)) {
    names.merge(extract_type_refs(text));
    names.merge(extract_extensions(text));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::graphql
