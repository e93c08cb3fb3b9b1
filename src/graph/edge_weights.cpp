/*
 * Builds two lookup tables from literals and puts each behind a lazy global: edge kinds map to a
 * forward weight and a reverse factor, languages to a profile. After construction the table
 * classes offer only const access, so readers share one unchanging copy. Keys are string views of
 * literals, which live as long as the program; a key taken from a temporary string would dangle.
 * The two lookups treat a missing key differently: an edge kind throws, a language gives a null
 * pointer.
 */
#include "graph/edge_weights.hpp"

#include <initializer_list>
#include <stdexcept>

namespace tavolin::edge_weights {
namespace {

struct Kind {
  std::string_view name;
  double forward;
};

// The language builders' kinds share one reverse factor per family group.
void add_kinds(std::unordered_map<std::string_view, EdgeWeight>& kinds, double reverse_factor,
               std::initializer_list<Kind> family) {
  // emplace keeps the entry already present, so a name listed twice holds its first values and the
  // later ones are dropped without a sign.
  for (const Kind& kind : family) kinds.emplace(kind.name, EdgeWeight{kind.forward, reverse_factor});
}

EdgeWeightTable build_edge_weights() {
  // These kinds carry their own reverse factor. A containment link a -> b weighs 0.5 and gives b
  // -> a 0.5 x 0.7 = 0.35; a factor of 1.0, as for sibling, makes both directions equal.
  std::unordered_map<std::string_view, EdgeWeight> kinds{
      {"containment", {0.5, 0.7}},    {"test_direct", {0.6, 0.5}}, {"test_naming", {0.5, 0.5}},
      {"test_reverse", {0.3, 1.0}},   {"config_code", {0.35, 0.5}}, {"sibling", {0.05, 1.0}},
      {"cochange", {0.4, 1.0}},       {"doc_structure", {0.3, 0.83}}, {"anchor_link", {0.55, 0.64}},
      {"citation", {0.25, 1.0}},
  };
  add_kinds(kinds, 0.35, {{"shell_source", 0.6}, {"shell_script", 0.5}, {"shell_call", 0.55}});
  // With the factor 0.4, a jvm_inheritance link of 0.8 gives 0.8 x 0.4 = 0.32 backwards, and a
  // same-package link drops from 0.05 to 0.02.
  add_kinds(kinds, 0.4, {
      {"go_import", 0.7}, {"go_type", 0.65}, {"go_func", 0.6}, {"go_same_package", 0.05},
      {"rust_mod", 0.7}, {"rust_use", 0.65}, {"rust_type", 0.65}, {"rust_fn", 0.6}, {"rust_same_crate", 0.05},
      {"jvm_import", 0.75}, {"jvm_inheritance", 0.8}, {"jvm_type", 0.6}, {"jvm_member", 0.65},
      {"jvm_same_package", 0.05}, {"jvm_annotation", 0.5},
      {"c_include", 0.65}, {"c_call", 0.55}, {"c_type", 0.5}, {"c_inheritance", 0.7},
      {"dotnet_using", 0.65}, {"dotnet_inheritance", 0.75}, {"dotnet_type", 0.6}, {"dotnet_member", 0.65},
      {"dotnet_same_namespace", 0.05}, {"dotnet_attribute", 0.5}, {"dotnet_partial", 0.8},
      {"ruby_require", 0.65}, {"ruby_include", 0.6}, {"ruby_const", 0.55},
      {"php_use", 0.65}, {"php_require", 0.6}, {"php_inheritance", 0.75}, {"php_type", 0.55},
      {"swift_import", 0.65}, {"swift_conformance", 0.7}, {"swift_extension", 0.65}, {"swift_type", 0.6},
      {"zig_import", 0.65}, {"zig_type", 0.6}, {"zig_fn", 0.55},
      {"haskell_import", 0.7}, {"haskell_type", 0.65}, {"haskell_fn", 0.6}, {"haskell_instance", 0.55},
      {"clojure_require", 0.65}, {"clojure_fn", 0.6}, {"clojure_protocol", 0.55},
      {"proto_import", 0.65}, {"proto_message_ref", 0.6}, {"proto_service_rpc", 0.55},
      {"graphql_type_ref", 0.65}, {"graphql_extend", 0.55},
      {"sql_fk", 0.7}, {"sql_table_ref", 0.6},
      {"css_import", 0.55},
      {"lua_require", 0.65}, {"lua_fn", 0.55}, {"lua_method", 0.5},
      {"openapi_internal_ref", 0.65}, {"openapi_external_ref", 0.6},
      {"erlang_include", 0.65}, {"erlang_behaviour", 0.6}, {"erlang_call", 0.55},
      {"elixir_use", 0.65}, {"elixir_alias", 0.6}, {"elixir_behaviour", 0.55}, {"elixir_fn", 0.5},
      {"dart_import", 0.65}, {"dart_type", 0.6}, {"dart_fn", 0.55}, {"dart_inheritance", 0.7},
      {"cargo_workspace", 0.6}, {"cargo_path_dep", 0.65}, {"cargo_entry_point", 0.55},
      {"ocaml_open", 0.65}, {"ocaml_type", 0.6}, {"ocaml_fn", 0.55}, {"ocaml_module_ref", 0.6},
      {"r_source", 0.6}, {"r_fn", 0.5}, {"r_s4", 0.55},
      {"perl_use", 0.65}, {"perl_fn", 0.55}, {"perl_method", 0.5}, {"perl_inheritance", 0.65},
      {"nim_import", 0.65}, {"nim_type", 0.6}, {"nim_fn", 0.55},
      {"julia_using", 0.65}, {"julia_include", 0.6}, {"julia_type", 0.6}, {"julia_fn", 0.55},
      {"ansible_include", 0.6}, {"ansible_role", 0.55},
      {"bazel_deps", 0.65}, {"bazel_load", 0.6}, {"bazel_srcs", 0.55},
      {"nix_import", 0.6},
      {"dbt_ref", 0.65}, {"dbt_source", 0.6}, {"dbt_macro", 0.55},
      {"latex_input", 0.65}, {"latex_package", 0.55}, {"latex_bib", 0.55},
      {"prisma_schema", 0.65}, {"prisma_client", 0.55},
  });
  return EdgeWeightTable(std::move(kinds));
}

LanguageWeights build_language_weights() {
  // The five numbers of a row fill WeightProfile by position: call, name, type, then floor and
  // ceiling of similarity. For rust that is 0.9, 0.95, 0.85, 0.05 and 0.1; swapping two numbers
  // would still compile.
  return LanguageWeights({
      {"python", {0.65, 0.7, 0.5, 0.1, 0.2}},     {"javascript", {0.5, 0.55, 0.45, 0.1, 0.2}},
      {"jsx", {0.5, 0.55, 0.45, 0.1, 0.2}},       {"typescript", {0.7, 0.75, 0.65, 0.1, 0.18}},
      {"tsx", {0.7, 0.75, 0.65, 0.1, 0.18}},      {"rust", {0.9, 0.95, 0.85, 0.05, 0.1}},
      {"java", {0.85, 0.9, 0.8, 0.05, 0.1}},      {"kotlin", {0.8, 0.85, 0.75, 0.05, 0.12}},
      {"scala", {0.8, 0.85, 0.75, 0.05, 0.12}},   {"go", {0.8, 0.85, 0.75, 0.05, 0.12}},
      {"c", {0.6, 0.65, 0.55, 0.08, 0.15}},       {"cpp", {0.65, 0.7, 0.6, 0.08, 0.15}},
      {"csharp", {0.75, 0.8, 0.7, 0.05, 0.12}},   {"fsharp", {0.7, 0.75, 0.65, 0.05, 0.12}},
      {"ruby", {0.6, 0.65, 0.55, 0.08, 0.15}},    {"php", {0.6, 0.65, 0.55, 0.08, 0.15}},
      {"shell", {0.4, 0.45, 0.35, 0.1, 0.18}},    {"swift", {0.75, 0.8, 0.7, 0.05, 0.12}},
  });
}

}  // namespace

// The reference points into the table's own map and stays valid as long as the table lives.
const EdgeWeight& EdgeWeightTable::at(std::string_view kind) const {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) throw std::logic_error("no entry found for key");
  return it->second;
}

const WeightProfile* LanguageWeights::find(std::string_view language) const {
  auto it = rows_.find(language);
  return it == rows_.end() ? nullptr : &it->second;
}

// constinit demands constant initialization, so this object is ready before any dynamic
// initializer runs. The map cannot be built at that stage, so the constructor is given the builder
// function instead of a table.
constinit const util::Lazy<EdgeWeightTable> EDGE_WEIGHTS(build_edge_weights);
constinit const util::Lazy<LanguageWeights> LANGUAGE_WEIGHTS(build_language_weights);

}  // namespace tavolin::edge_weights
