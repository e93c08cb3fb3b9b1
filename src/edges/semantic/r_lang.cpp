/*
 * Links R fragments to the files they source and to the fragments defining what they call, purely
 * by pattern matching. The build runs in two passes over the R fragments: the first indexes every
 * definition by name, the second looks up each fragment's calls and sourced paths, so a call can
 * reach a definition in a later fragment. Discovery uses only the sourced paths of changed files;
 * called names play no part in it.
 */
#include "edges/semantic/r_lang.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::r_lang {
namespace {

constexpr std::string_view kExtensions[] = {".r", ".rmd"};

NameSet called_names(std::string_view text) {
  NameSet names = base::capture_set(*CALL_RE, text);
  // The list includes "source", so a source(...) call gives a path link but no name link.
  std::erase_if(names, [](const std::string& name) { return R_KEYWORDS->contains(name); });
  return names;
}

// A fragment that defines S4 classes or methods gets the S4 weight on every call.
bool defines_s4(std::string_view text) {
  return SET_CLASS_RE->matches_anywhere(text) || SET_METHOD_RE->matches_anywhere(text);
}

}  // namespace

// Only a quoted literal is captured; source(path) with a variable gives nothing.
const util::Lazy<util::Regex> SOURCE_RE([] { return util::Regex(R"((?m)source\s*\(\s*['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> FUNCTION_ASSIGN_RE([] { return util::Regex(R"((?m)^\s*(\w+)\s*<-\s*function\s*\()"); });
const util::Lazy<util::Regex> SET_CLASS_RE([] { return util::Regex(R"((?m)setClass\s*\(\s*['"](\w+)['"])"); });
// The first argument is the generic, not the class: setMethod("area", "Circle", ...) defines
// "area".
const util::Lazy<util::Regex> SET_METHOD_RE([] { return util::Regex(R"((?m)setMethod\s*\(\s*['"](\w+)['"])"); });
const util::Lazy<util::Regex> CALL_RE([] { return util::Regex(R"(\b([a-zA-Z_.]\w*)\s*\()"); });

const util::Lazy<std::unordered_set<std::string_view>> R_KEYWORDS([] {
  const std::vector<std::string_view> words = util::split_white(
      "if else for while repeat function return next break in TRUE FALSE NULL NA Inf NaN library require source "
      "print cat paste c list data.frame matrix length nrow ncol which apply sapply lapply");
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

bool is_r_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_definitions(std::string_view text) {
  NameSet names = base::capture_set(*FUNCTION_ASSIGN_RE, text);
  // merge leaves names already present behind in the temporary, so a name found by two patterns is
  // held once.
  names.merge(base::capture_set(*SET_CLASS_RE, text));
  names.merge(base::capture_set(*SET_METHOD_RE, text));
  return names;
}

NameSet extract_source_paths(std::string_view text) { return base::capture_set(*SOURCE_RE, text); }

EdgeMap RLangEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto scripts = base::fragments_of(fragments, is_r_file);
  if (scripts.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double source_weight = table.at("r_source").forward;
  // The reverse factor of "r_source" serves the call links too; only the forward weights differ by
  // kind.
  const double reverse = table.at("r_source").reverse_factor;
  const double fn_weight = table.at("r_fn").forward;
  const double s4_weight = table.at("r_s4").forward;
  // Built from all fragments, not just the R ones, so a sourced path is looked up among files of
  // other kinds as well.
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  for (const types::Fragment* f : stop.each(scripts)) base::index_names(definitions, extract_definitions(f->content_view()), f->id);
  for (const types::Fragment* f : stop.each(scripts)) {
    const std::string_view content = f->content_view();
    // A name the fragment defines itself is not linked anywhere, even when other fragments define
    // it too.
    const NameSet own = extract_definitions(content);
    for (const std::string& path : extract_source_paths(content))
      base::link_by_name(f->id, path, files, map, source_weight, reverse);
    // The weight is chosen once per fragment: a single setClass or setMethod raises plain function
    // calls in it to the S4 weight as well.
    const double call_weight = defines_s4(content) ? s4_weight : fn_weight;
    for (const std::string& name : called_names(content))
      if (!own.contains(name)) link_indexed(map, f->id, definitions, name, call_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> RLangEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_r_file, root, cache)) names.merge(extract_source_paths(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::r_lang
