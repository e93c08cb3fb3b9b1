/*
 * Links Elixir fragments by the names in their text, in two passes. The first files every declared
 * module and function in an index, and the second looks each fragment's references up there, so a
 * reference also finds a module declared in a later fragment. Directives carry their own weights,
 * while bare module mentions and function names share a single one. Discovery reuses the directive
 * reader but none of the indexes.
 */
#include "edges/semantic/elixir.hpp"

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::elixir {

namespace {

constexpr std::string_view kExtensions[] = {".ex", ".exs"};

const util::Lazy<util::Regex> ALIAS_PATTERN([] { return util::Regex(R"((?m)^\s*alias\s+([\w.]+))"); });
const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"((?m)^\s*import\s+([\w.]+))"); });
const util::Lazy<util::Regex> USE_PATTERN([] { return util::Regex(R"((?m)^\s*use\s+([\w.]+))"); });
const util::Lazy<util::Regex> REQUIRE_PATTERN([] { return util::Regex(R"((?m)^\s*require\s+([\w.]+))"); });
const util::Lazy<util::Regex> BEHAVIOUR_PATTERN([] { return util::Regex(R"((?m)^\s*@behaviour\s+([\w.]+))"); });
const util::Lazy<util::Regex> DEFMODULE_PATTERN([] { return util::Regex(R"((?m)^\s*defmodule\s+([\w.]+))"); });
// The blank required after the keyword makes "defp" fall through the "def" alternative and keeps
// "defmodule" out. A closing "?" or "!" is not captured: "def valid?(x)" gives "valid".
const util::Lazy<util::Regex> DEF_PATTERN([] {
  return util::Regex(R"((?m)^\s*(?:def|defp|defmacro|defmacrop|defguard|defdelegate)\s+([a-z_]\w*))");
});
// Takes a dotted chain as one name and stops before a lower-case part: "Shop.Cart.total" gives
// "Shop.Cart".
const util::Lazy<util::Regex> MODULE_REF_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*(?:\.[A-Z]\w*)*)\b)"); });

}  // namespace

bool is_elixir_file(std::string_view path) { return has_extension(path, kExtensions); }

ModuleRefs extract_module_refs(std::string_view text) {
  ModuleRefs refs;
  for (const util::Regex* pattern : {&*ALIAS_PATTERN, &*IMPORT_PATTERN, &*USE_PATTERN, &*REQUIRE_PATTERN}) {
    refs.all.merge(base::capture_set(*pattern, text));
  }
  // Scanned again because the merge above has already moved the first result's names into the full
  // set.
  refs.used = base::capture_set(*USE_PATTERN, text);
  refs.behaviours = base::capture_set(*BEHAVIOUR_PATTERN, text);
  // Copied rather than merged: a merge would move the names out of refs.behaviours, and build
  // would then give them the wrong weight.
  refs.all.insert(refs.behaviours.begin(), refs.behaviours.end());
  return refs;
}

NameSet extract_function_defs(std::string_view text) { return base::capture_set(*DEF_PATTERN, text); }

EdgeMap ElixirEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_elixir_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double use_weight = table.at("elixir_use").forward;
  // This one reverse factor serves every kind of link below; the other kinds supply only their
  // forward weight.
  const double reverse = table.at("elixir_use").reverse_factor;
  const double alias_weight = table.at("elixir_alias").forward;
  const double behaviour_weight = table.at("elixir_behaviour").forward;
  const double fn_weight = table.at("elixir_fn").forward;

  base::NameIndex modules;
  base::NameIndex functions;
  for (const types::Fragment* f : stop.each(selected)) {
    for (const std::string& declared : base::capture_set(*DEFMODULE_PATTERN, f->content_view())) {
      // Filed under the short and the full name, both lower-cased: "Shop.Cart" is found as "cart"
      // and as "shop.cart".
      modules[util::unicode_lower(last_dot_segment(declared))].push_back(f->id);
      modules[util::unicode_lower(declared)].push_back(f->id);
    }
    base::index_names(functions, extract_function_defs(f->content_view()), f->id);
  }

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_function_defs(content);
    const ModuleRefs refs = extract_module_refs(content);
    for (const std::string& name : refs.all) {
      // A name counts once, by its strongest role in this order: behaviour, then use, then the
      // alias weight, which import and require share. A module both aliased and used gets the use
      // weight.
      const double weight = refs.behaviours.contains(name) ? behaviour_weight
                            : refs.used.contains(name)     ? use_weight
                                                           : alias_weight;
      link_indexed(map, f->id, modules, last_dot_segment(name), weight, reverse);
      link_indexed(map, f->id, modules, name, weight, reverse);
    }
    MODULE_REF_PATTERN->for_each_match(content, [&](const util::RegexMatch& m) {
      link_indexed(map, f->id, modules, last_dot_segment(*m.group(content, 1)), fn_weight, reverse);
    });
    link_lowered_identifiers(map, *f, own, functions, fn_weight, reverse);
  }
  return map;
}

// Only directives in the changed Elixir files supply names; bare module mentions and function
// names play no part. The cache serves the changed texts alone.
std::vector<CandidateEntry> ElixirEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_elixir_file, root, cache)) names.merge(extract_module_refs(text).all);
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::elixir
