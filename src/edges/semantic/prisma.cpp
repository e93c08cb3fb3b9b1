/*
 * Links Prisma schema fragments to one another by type name, and client code to the schemas.
 * PrismaEdgeBuilder::build indexes the declared models and enums, looks up each schema's
 * capitalised words in that index, and then scans all fragments for use of the client. discover
 * takes the words of the changed schemas as names to search the candidates for.
 */
#include "edges/semantic/prisma.hpp"

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::prisma {
namespace {

constexpr std::string_view kSchemaExtensions[] = {".prisma"};
// The generated client is imported from these; ".mjs" and the like are not looked at.
constexpr std::string_view kClientExtensions[] = {".ts", ".tsx", ".js", ".jsx"};

bool is_client_fragment(const types::Fragment& f) {
  // The extension is tested first, so the pattern runs only over the text of script files.
  return has_extension(f.id.path_view(), kClientExtensions) && CLIENT_RE->matches_anywhere(f.content_view());
}

}  // namespace

const util::Lazy<util::Regex> MODEL_RE([] { return util::Regex(R"((?m)^\s*model\s+(\w+))"); });
const util::Lazy<util::Regex> ENUM_RE([] { return util::Regex(R"((?m)^\s*enum\s+(\w+))"); });
const util::Lazy<util::Regex> TYPE_NAME_RE([] { return util::Regex(R"(\b([A-Z]\w+)\b)"); });
// Matches both the import of "@prisma/client" and a call such as "prisma.user.findMany()", through
// its "prisma.user" part.
const util::Lazy<util::Regex> CLIENT_RE([] { return util::Regex(R"((?:prisma\.\w+|@prisma/client))"); });

const util::Lazy<std::unordered_set<std::string_view>> PRISMA_SCALARS([] {
  const std::vector<std::string_view> words = util::split_white("String Int Float Boolean DateTime Json Bytes BigInt Decimal");
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

bool is_schema_file(std::string_view path) { return has_extension(path, kSchemaExtensions); }

NameSet extract_definitions(std::string_view text) {
  NameSet names = base::capture_set(*MODEL_RE, text);
  names.merge(base::capture_set(*ENUM_RE, text));
  return names;
}

NameSet extract_type_references(std::string_view text) {
  NameSet names = base::capture_set(*TYPE_NAME_RE, text);
  // The text "model Post { title String author User }" leaves "Post" and "User". The declared name
  // itself stays in, so build has to filter it out.
  std::erase_if(names, [](const std::string& name) { return PRISMA_SCALARS->contains(name); });
  return names;
}

EdgeMap PrismaEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  EdgeMap map;
  const auto schemas = base::fragments_of(fragments, is_schema_file);
  // Client code links only to schema fragments, so without one there is nothing to link and the
  // scan of the other files is skipped.
  if (schemas.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& schema_kind = table.at("prisma_schema");
  const edge_weights::EdgeWeight& client_kind = table.at("prisma_client");

  base::NameIndex declarations;
  // All declarations go in before any look-up, so a model can refer to one declared in a later
  // fragment.
  for (const types::Fragment* s : stop.each(schemas)) base::index_names(declarations, extract_definitions(s->content_view()), s->id);
  for (const types::Fragment* s : stop.each(schemas)) {
    const NameSet own = extract_definitions(s->content_view());
    for (const std::string& name : extract_type_references(s->content_view())) {
      // A name this fragment declares is resolved within it, even when another fragment declares
      // the same name.
      if (!own.contains(name))
        link_indexed(map, s->id, declarations, name, schema_kind.forward, schema_kind.reverse_factor);
    }
  }

  // The client's calls name models only loosely, so client code hangs on the whole schema.
  for (const types::Fragment& f : stop.each(fragments)) {
    if (!is_client_fragment(f)) continue;
    // One edge for each pair: 10 client fragments and 3 schema fragments make 30 calls, so the
    // cost grows with the product of the two counts.
    for (const types::Fragment* s : schemas) base::add_edge(map, f.id, s->id, client_kind.forward, client_kind.reverse_factor);
  }
  return map;
}

std::vector<CandidateEntry> PrismaEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_schema_file, root, cache)) {
    // The changed schema's own model names are kept here, unlike in build, so candidates named
    // after those models can be found too.
    names.merge(extract_type_references(text));
    // Added inside the loop so that the name is searched for only when a changed schema's text was
    // read; repeats vanish in the set.
    names.emplace("prisma");
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::prisma
