/*
 * Links Perl fragments by reading their use, require, package, sub, parent and method-call text
 * with regular expressions. PerlEdgeBuilder::build first indexes the package and sub names the
 * Perl fragments declare, then walks the same fragments again, linking loaded modules to files and
 * parents, method calls and identifiers to that index. The index has to be complete before the
 * second walk, or a name declared in a later fragment would be missed. discover applies
 * used_modules to the changed Perl files and looks for candidates by those names.
 */
#include "edges/semantic/perl.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::perl {
namespace {

constexpr std::string_view kExtensions[] = {".pl", ".pm", ".t"};

// Group 1 when it took part, else group 2: the alternatives of one pattern.
std::string_view either_group(const util::RegexMatch& match, std::string_view text) {
  if (std::optional<std::string_view> first = match.group(text, 1)) return *first;
  // Group 2 is read without a test, so this fits only patterns where one of the two groups takes
  // part in every match, as in REQUIRE_RE and PARENT_RE.
  return *match.group(text, 2);
}

// Declared packages and inherited parents both pass through here, so the two sides meet on the
// short name: "Shop::Base" is indexed as "Base" and looked up as "Base".
NameSet last_components_of(const util::Regex& pattern, std::string_view text) {
  NameSet names;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { names.emplace(last_component(either_group(m, text))); });
  return names;
}

struct Weights {
  double use = 0;
  double inheritance = 0;
  double method = 0;
  double identifier = 0;
  double reverse = 0;
};

Weights read_weights() {
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  // The values fill Weights by position, and since all are doubles a swapped pair would still
  // compile. The reverse factor of perl_use serves every kind of link here.
  return {table.at("perl_use").forward, table.at("perl_inheritance").forward, table.at("perl_method").forward,
          table.at("perl_fn").forward, table.at("perl_use").reverse_factor};
}

// Method calls one by one: a name the fragment declares as a sub stays inside it.
void link_method_calls(EdgeMap& map, const types::Fragment& f, const NameSet& own, const base::NameIndex& index,
                       const Weights& w) {
  const std::string_view content = f.content_view();
  ARROW_CALL_RE->for_each_match(content, [&](const util::RegexMatch& m) {
    std::string_view method = *m.group(content, 2);
    if (!own.contains(std::string(method))) link_indexed(map, f.id, index, method, w.method, w.reverse);
  });
}

}  // namespace

const util::Lazy<util::Regex> USE_RE([] { return util::Regex(R"((?m)^\s*use\s+([\w:]+))"); });
const util::Lazy<util::Regex> REQUIRE_RE([] { return util::Regex(R"((?m)^\s*require\s+(?:['"]([^'"]+)['"]|([\w:]+)))"); });
const util::Lazy<util::Regex> PACKAGE_RE([] { return util::Regex(R"((?m)^\s*package\s+([\w:]+))"); });
const util::Lazy<util::Regex> SUB_RE([] { return util::Regex(R"((?m)^\s*sub\s+(\w+))"); });
const util::Lazy<util::Regex> PARENT_RE([] {
  // The lazy gap skips options before the first quoted name: "use parent -norequire, 'Shop::Base'"
  // captures "Shop::Base".
  return util::Regex(R"((?m)(?:use\s+(?:parent|base)\s+.*?['"]([\w:]+)['"]|@ISA\s*=.*?['"]([\w:]+)['"]))");
});
const util::Lazy<util::Regex> ARROW_CALL_RE([] { return util::Regex(R"(\b(\w+)->(\w+))"); });

const util::Lazy<std::unordered_set<std::string_view>> PRAGMAS([] {
  const std::vector<std::string_view> words =
      util::split_white("strict warnings utf8 lib constant vars feature Exporter Carp Data::Dumper File::Basename");
  // The views point into the string literal, which lives as long as the program, so the set needs
  // no copies.
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

bool is_perl_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet sub_names(std::string_view text) { return base::capture_set(*SUB_RE, text); }

NameSet used_modules(std::string_view text) {
  NameSet modules = base::capture_set(*USE_RE, text);
  std::erase_if(modules, [](const std::string& module) { return PRAGMAS->contains(module); });
  REQUIRE_RE->for_each_match(text, [&](const util::RegexMatch& m) { modules.emplace(either_group(m, text)); });
  return modules;
}

std::string_view last_component(std::string_view name) {
  // "A::B::C" gives "C"; a required path such as "lib/util.pl" has no "::" and comes back whole.
  const size_t colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

EdgeMap PerlEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto sources = base::fragments_of(fragments, is_perl_file);
  if (sources.empty()) return map;
  const base::StopCheck stop;
  const Weights w = read_weights();
  // Built from all the fragments, while the name index below takes in the Perl ones alone.
  const base::FileIndex files = base::build_file_index(fragments, root);

  // Packages and subs share one index: a name is looked up without knowing which it is.
  base::NameIndex declared;
  for (const types::Fragment* f : stop.each(sources)) {
    base::index_names(declared, last_components_of(*PACKAGE_RE, f->content_view()), f->id);
    base::index_names(declared, sub_names(f->content_view()), f->id);
  }
  for (const types::Fragment* f : stop.each(sources)) {
    const std::string_view content = f->content_view();
    // Subs only: the set keeps calls and identifiers from linking to a sub's other declarations,
    // and says nothing about packages, so the parents below are not checked against it.
    const NameSet own = sub_names(content);
    for (const std::string& module : used_modules(content))
      base::link_by_name(f->id, last_component(module), files, map, w.use, w.reverse);
    for (const std::string& parent : last_components_of(*PARENT_RE, content))
      link_indexed(map, f->id, declared, parent, w.inheritance, w.reverse);
    link_method_calls(map, *f, own, declared, w);
    link_identifiers(map, *f, own, declared, w.identifier, w.reverse);
  }
  return map;
}

std::vector<CandidateEntry> PerlEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_perl_file, root, cache)) names.merge(used_modules(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::perl
