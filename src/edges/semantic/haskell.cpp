/*
 * Links Haskell fragments by names matched in their text. build first indexes the types, classes,
 * top-level signatures and modules each fragment declares, then reads every fragment again and
 * looks up its imports, instance heads, capitalised words and lower-case words, each kind with its
 * own weight. The second pass relies on the indexes and per-fragment name sets the first one
 * fills. discover needs only the import and module names of the changed files.
 */
#include "edges/semantic/haskell.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::haskell {

namespace {

constexpr std::string_view kExtensions[] = {".hs", ".lhs"};

const util::Lazy<util::Regex> IMPORT_PATTERN(
    [] { return util::Regex(R"((?m)^\s*import\s+(?:qualified\s+)?([A-Z][\w.]+))"); });
const util::Lazy<util::Regex> MODULE_PATTERN([] { return util::Regex(R"((?m)^\s*module\s+([A-Z][\w.]+))"); });
const util::Lazy<util::Regex> TYPE_DEF_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:data|newtype|type)\s+([A-Z]\w+))"); });
// The optional group skips a context up to its arrow: `class Eq a => Shape a where` gives Shape,
// where without the group it would give Eq.
const util::Lazy<util::Regex> CLASS_PATTERN([] { return util::Regex(R"((?m)^\s*class\s+(?:.*?=>\s*)?([A-Z]\w+))"); });
// Takes the first two capitalised words that stand side by side, separated by white space alone:
// `instance Eq a => Container Box where` skips Eq, which a lower-case variable follows, and gives
// Container and Box.
const util::Lazy<util::Regex> INSTANCE_PATTERN(
    [] { return util::Regex(R"((?m)^\s*instance\s+.*?\b([A-Z]\w+)\s+([A-Z]\w+))"); });
// A dot is a word boundary, so `Data.Map` gives Data and Map as two separate names.
const util::Lazy<util::Regex> TYPE_REF_PATTERN([] { return util::Regex(R"(\b([A-Z]\w+)\b)"); });
// No white space is allowed before the name, so indented signatures, as in class bodies and where
// blocks, do not count as definitions.
const util::Lazy<util::Regex> SIGNATURE_PATTERN([] { return util::Regex(R"((?m)^([a-z_]\w*)\s*::)"); });
const util::Lazy<util::Regex> IDENT_PATTERN([] { return util::Regex(R"(\b([a-z_]\w+)\b)"); });

// Types and functions can share one set because their first characters differ: a capital for types
// and classes, a lower-case letter or underscore for signatures.
NameSet defined_names(std::string_view text) {
  NameSet names = base::capture_set(*TYPE_DEF_PATTERN, text);
  names.merge(base::capture_set(*CLASS_PATTERN, text));
  names.merge(base::capture_set(*SIGNATURE_PATTERN, text));
  return names;
}


}  // namespace

// Besides reserved words the list holds common Prelude functions, types and constructors, such as
// map, Maybe and Just. A word listed twice, like where, enters the set once.
const util::Lazy<std::unordered_set<std::string_view>> HASKELL_KEYWORDS([] {
  static constexpr std::string_view kWords =
      "module where import qualified as hiding data newtype type class instance deriving if then else case of let in "
      "do return where forall foreign default infixl infixr infix otherwise undefined error show read map filter "
      "foldl foldr head tail null length print putStrLn getLine main IO Maybe Just Nothing Either Left Right True "
      "False Bool Int Integer Float Double Char String";
  std::unordered_set<std::string_view> words;
  for (std::string_view word : util::split_white(kWords)) words.insert(word);
  return words;
});

bool is_haskell_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_imports(std::string_view text) { return base::capture_set(*IMPORT_PATTERN, text); }

NameSet extract_module_names(std::string_view text) { return base::capture_set(*MODULE_PATTERN, text); }

EdgeMap HaskellEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_haskell_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double import_weight = table.at("haskell_import").forward;
  const double type_weight = table.at("haskell_type").forward;
  const double fn_weight = table.at("haskell_fn").forward;
  const double instance_weight = table.at("haskell_instance").forward;
  // The import row's reverse factor serves all the link kinds below; only the forward weights
  // differ.
  const double reverse = table.at("haskell_import").reverse_factor;
  const base::FileIndex files = base::build_file_index(fragments, root);

  ExactIndex definitions;
  ExactIndex modules;
  // Runs parallel to selected and is sized up front, so own[i] is a valid, if empty, set even for
  // a fragment the first loop did not reach.
  std::vector<NameSet> own(selected.size());
  for (size_t i = 0; i < selected.size() && stop.keep_going(i); ++i) {
    const std::string_view content = selected[i]->content_view();
    own[i] = defined_names(content);
    // A name declared in several fragments keeps all their ids, in fragment order.
    for (const std::string& name : own[i]) definitions[name].push_back(selected[i]->id);
    for (const std::string& name : extract_module_names(content)) modules[name].push_back(selected[i]->id);
  }

  for (size_t i = 0; i < selected.size() && stop.keep_going(i); ++i) {
    const types::FragmentId& source = selected[i]->id;
    const std::string_view content = selected[i]->content_view();
    for (const std::string& module : extract_imports(content)) {
      // An import is tried two ways: against the module names declared in the fragments, then
      // against the file index built from all fragments.
      link_exact(map, source, modules, module, import_weight, reverse);
      base::link_by_name(source, module, files, map, import_weight, reverse);
    }
    // Both names of an instance head are looked up without regard to own[i], unlike the word scans
    // below, which receive it.
    auto instances = base::capture_pair(*INSTANCE_PATTERN, content);
    while (auto pair = instances.next()) {
      link_exact(map, source, definitions, pair->first, instance_weight, reverse);
      link_exact(map, source, definitions, pair->second, instance_weight, reverse);
    }
    // This scan and the next search the same definitions index and differ in pattern and weight:
    // in `scale :: Shape -> Double`, Shape is looked up with the type weight, while lower-case
    // words get the function weight.
    for (const std::string& name : used_names(*TYPE_REF_PATTERN, content, *HASKELL_KEYWORDS, own[i]))
      link_exact(map, source, definitions, name, type_weight, reverse);
    for (const std::string& name : used_names(*IDENT_PATTERN, content, *HASKELL_KEYWORDS, own[i]))
      link_exact(map, source, definitions, name, fn_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> HaskellEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                         std::span<const CandidateEntry> candidates, Root root,
                                                         ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_haskell_file, root, cache)) {
    names.merge(extract_imports(text));
    // The changed files' own module names join their imports, so the search covers both what they
    // use and what they declare.
    names.merge(extract_module_names(text));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::haskell
