/*
 * Links PHP fragments to the files they require and to the fragments that define the names they
 * use. The extractors turn text into sets of names or paths; PhpEdgeBuilder::build hands them with
 * their weights to link_along, which does the linking. Imported and inherited names are cut to
 * their last namespace segment, because definitions are captured as bare names. discover runs two
 * of the same extractors over the changed PHP files to find candidates.
 */
#include "edges/semantic/php.hpp"

#include "edges/base.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "languages/extensions.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::php {

namespace {

std::string_view after_last_backslash(std::string_view name) {
  const size_t slash = name.rfind('\\');
  // "App\Models\User" gives "User", and a name without a backslash comes back whole. The result is
  // a view into the argument, so it must not outlive that text.
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// The capture takes backslashes but stops at white space, so "use App\User as Account" yields
// "App\User" and the alias is not seen.
const util::Lazy<util::Regex> USE_RE([] { return util::Regex(R"((?m)^\s*use\s+([\w\\]+))"); });
const util::Lazy<util::Regex> REQUIRE_RE([] {
  return util::Regex(R"((?m)^\s*(?:require_once|require|include_once|include)\s+['"]([^'"]+)['"])");
});
const util::Lazy<util::Regex> CLASS_RE([] {
  // The leading capital asked for here is also the one TYPE_REF_RE needs, so a class found by this
  // pattern can be met as a type reference.
  return util::Regex(R"((?m)^\s*(?:abstract\s+)?(?:class|interface|trait|enum)\s+([A-Z]\w*))");
});
const util::Lazy<util::Regex> FUNCTION_RE([] {
  // A name must follow the keyword, so an anonymous "function ($x)" defines nothing.
  return util::Regex(R"((?m)^\s*(?:public|protected|private|static)?\s*function\s+([a-zA-Z_]\w*))");
});
const util::Lazy<util::Regex> INHERITANCE_RE([] { return util::Regex(R"((?:extends|implements)\s+([\w\\,\s]+))"); });
const util::Lazy<util::Regex> TYPE_REF_RE([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });

bool is_php_file(std::string_view path) { return languages::PHP_EXTENSIONS->contains(base::extension_of(path)); }

NameSet extract_definitions(std::string_view text) {
  NameSet names = base::capture_set(*CLASS_RE, text);
  names.merge(base::capture_set(*FUNCTION_RE, text));
  return names;
}

NameSet extract_use_names(std::string_view text) {
  NameSet names;
  USE_RE->for_each_match(text, [&](const util::RegexMatch& m) { names.emplace(after_last_backslash(*m.group(text, 1))); });
  return names;
}

NameSet extract_require_paths(std::string_view text) { return base::capture_set(*REQUIRE_RE, text); }

NameSet extract_inheritance_names(std::string_view text) {
  NameSet names;
  INHERITANCE_RE->for_each_match(text, [&](const util::RegexMatch& m) {
    util::for_each_comma_piece(*m.group(text, 1), [&](std::string_view piece) {
      // For "implements App\Jsonable, Countable" the pieces give "Jsonable" and "Countable". The
      // inner trim removes the space around a piece, the outer one any space after its last
      // backslash.
      const std::string_view name = util::trim_white(after_last_backslash(util::trim_white(piece)));
      // A trailing comma or bare white space leaves an empty piece, which must not become a name.
      if (!name.empty()) names.emplace(name);
    });
  });
  return names;
}

EdgeMap PhpEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const auto selected = base::fragments_of(fragments, is_php_file);
  if (selected.empty()) return {};
  const auto& weights = *edge_weights::EDGE_WEIGHTS;
  // Each extractor is paired with its own forward weight, while the single reverse factor, that of
  // php_use, covers all the kinds.
  return link_along(fragments, selected, root,
                    {.definitions = extract_definitions,
                     .by_path = {extract_require_paths, weights.at("php_require").forward},
                     .by_definition = {{extract_use_names, weights.at("php_use").forward},
                                       {extract_inheritance_names, weights.at("php_inheritance").forward}},
                     .type_references = {[](std::string_view text) { return base::capture_set(*TYPE_REF_RE, text); },
                                         weights.at("php_type").forward},
                     .reverse_factor = weights.at("php_use").reverse_factor});
}

std::vector<CandidateEntry> PhpEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_php_file, root, cache)) {
    // Paths and imported names share one set; inherited names and type mentions take part in build
    // but not in discovery.
    names.merge(extract_require_paths(text));
    names.merge(extract_use_names(text));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::php
