/*
 * Links Dart fragments by directive and by name. A first pass records the names each fragment
 * declares, both per fragment and in one index from name to fragments; a second pass resolves
 * directive URIs against the file index and looks up capitalised words, calls and identifiers
 * among the definitions. The per-fragment sets keep a fragment from linking through names it
 * declares itself. Discovery uses the directive URIs alone, so a type or function name does not
 * propose a file.
 */
#include "edges/semantic/dart.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::dart {

namespace {

constexpr std::string_view kExtensions[] = {".dart"};

const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"((?m)^\s*import\s+['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> EXPORT_PATTERN([] { return util::Regex(R"((?m)^\s*export\s+['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> PART_PATTERN([] { return util::Regex(R"((?m)^\s*part\s+['"]([^'"]+)['"])"); });
// Needed beside the part pattern, which wants a quote straight after "part" and so passes over
// "part of 'app.dart'". A part-of directive that gives an unquoted library name matches neither.
const util::Lazy<util::Regex> PART_OF_PATTERN([] { return util::Regex(R"((?m)^\s*part\s+of\s+['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> CLASS_PATTERN([] { return util::Regex(R"((?m)^\s*(?:abstract\s+)?class\s+(\w+))"); });
const util::Lazy<util::Regex> MIXIN_PATTERN([] { return util::Regex(R"((?m)^\s*mixin\s+(\w+))"); });
const util::Lazy<util::Regex> EXTENSION_PATTERN([] { return util::Regex(R"((?m)^\s*extension\s+(\w+))"); });
// Group 1 is the last word before the parenthesis or angle bracket: "Future load(" gives load.
// Control statements fit the same shape, "if (ready)" giving if, so matches must be filtered
// against DART_KEYWORDS.
const util::Lazy<util::Regex> FUNCTION_PATTERN([] { return util::Regex(R"((?m)^\s*(?:\w+\s+)*(\w+)\s*[<(])"); });
// At least two characters are required, so a one-letter type parameter such as T is not a
// reference.
const util::Lazy<util::Regex> TYPE_REF_PATTERN([] { return util::Regex(R"(\b([A-Z]\w+)\b)"); });
// The first letter must be lower-case or an underscore, which leaves a constructor call such as
// "Widget(" to the type pattern.
const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([a-z_]\w+)\s*\()"); });

NameSet declared_names(std::string_view text) {
  NameSet names = base::capture_set(*CLASS_PATTERN, text);
  names.merge(base::capture_set(*MIXIN_PATTERN, text));
  names.merge(base::capture_set(*EXTENSION_PATTERN, text));
  FUNCTION_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    const std::string_view name = *m.group(text, 1);
    if (!DART_KEYWORDS->contains(name)) names.emplace(name);
  });
  return names;
}


}  // namespace

// The quoted pieces are joined with nothing between them, so the space before a closing quote is
// what keeps "super" and "class" two words. Keep it when adding a line.
const util::Lazy<std::unordered_set<std::string_view>> DART_KEYWORDS([] {
  static constexpr std::string_view kWords =
      "if else for while do switch case break continue return var final const void null true false new this super "
      "class extends implements with abstract import export library part typedef enum mixin extension async await "
      "yield try catch finally throw rethrow assert in is as dynamic Function String int double bool List Map Set "
      "Future Stream Iterable Object Null Never Type print";
  std::unordered_set<std::string_view> words;
  for (std::string_view word : util::split_white(kWords)) words.insert(word);
  return words;
});

bool is_dart_file(std::string_view path) { return has_extension(path, kExtensions); }

// The four directive kinds share one set, so a file that is both imported and exported under the
// same URI is linked once, and the kind of directive is lost.
NameSet extract_uris(std::string_view text) {
  NameSet uris;
  for (const util::Regex* pattern : {&*IMPORT_PATTERN, &*EXPORT_PATTERN, &*PART_PATTERN, &*PART_OF_PATTERN})
    uris.merge(base::capture_set(*pattern, text));
  return uris;
}

EdgeMap DartEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_dart_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double import_weight = table.at("dart_import").forward;
  const double type_weight = table.at("dart_type").forward;
  const double fn_weight = table.at("dart_fn").forward;
  // Identifier matches take their weight from the dart_inheritance row. The reverse factor of the
  // dart_import row serves every link made here, so the factors of the other rows have no effect.
  const double identifier_weight = table.at("dart_inheritance").forward;
  const double reverse = table.at("dart_import").reverse_factor;
  const base::FileIndex files = base::build_file_index(fragments, root);

  ExactIndex definitions;
  // Runs parallel to selected: own[i] belongs to selected[i]. It is sized up front, so an entry
  // left unfilled by a stopped first pass is an empty set rather than out of range.
  std::vector<NameSet> own(selected.size());
  for (size_t i = 0; i < selected.size() && stop.keep_going(i); ++i) {
    own[i] = declared_names(selected[i]->content_view());
    for (const std::string& name : own[i]) definitions[name].push_back(selected[i]->id);
  }

  // Starts only after the index is filled, because a fragment may use a name that a later fragment
  // declares.
  for (size_t i = 0; i < selected.size() && stop.keep_going(i); ++i) {
    const types::Fragment& f = *selected[i];
    const std::string_view content = f.content_view();
    for (const std::string& uri : extract_uris(content))
      base::link_by_name(f.id, uri, files, map, import_weight, reverse);
    for (const std::string& name : used_names(*TYPE_REF_PATTERN, content, *DART_KEYWORDS, own[i]))
      link_exact(map, f.id, definitions, name, type_weight, reverse);
    for (const std::string& name : used_names(*CALL_PATTERN, content, *DART_KEYWORDS, own[i]))
      link_exact(map, f.id, definitions, name, fn_weight, reverse);
    // Identifiers are compared lower-cased, so they reach only lower-case definitions.
    for (std::string_view identifier : f.identifiers) {
      const std::string lowered = util::unicode_lower(identifier);
      // The index is matched by exact spelling, so an identifier Load reaches a function load,
      // while loadUser becomes loaduser and does not reach loadUser.
      if (!own[i].contains(lowered)) link_exact(map, f.id, definitions, lowered, identifier_weight, reverse);
    }
  }
  return map;
}

std::vector<CandidateEntry> DartEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_dart_file, root, cache)) names.merge(extract_uris(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::dart
