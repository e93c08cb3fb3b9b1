/*
 * Gathers the linked-in tree-sitter grammars into one table and answers lookups by language name.
 * The constructor does all the work: it calls the entry points to fill an ordered list, then
 * indexes that list by name. Afterwards entries() exposes the list and find reads the index, and
 * neither changes anything. Adding a language takes both a declaration in the extern block and a
 * row in the constructor's table.
 */
#include "languages/registry.hpp"

// The grammars' entry points (the Kotlin one renamed when it was compiled).
extern "C" {
// These names must match the symbols of the linked grammars exactly, so a grammar that is not
// linked in fails the build instead of a later lookup. The returned pointers refer to the
// grammars' static data; the registry does not own or free them.
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_haskell(void);
const TSLanguage* tree_sitter_elixir(void);
const TSLanguage* tree_sitter_lua(void);
const TSLanguage* tree_sitter_r(void);
const TSLanguage* tree_sitter_ocaml(void);
const TSLanguage* tree_sitter_erlang(void);
const TSLanguage* tree_sitter_julia(void);
const TSLanguage* tree_sitter_zig(void);
const TSLanguage* tree_sitter_clojure(void);
const TSLanguage* tree_sitter_nix(void);
const TSLanguage* tree_sitter_groovy(void);
const TSLanguage* tree_sitter_objc(void);
const TSLanguage* tree_sitter_cmake(void);
const TSLanguage* tree_sitter_make(void);
const TSLanguage* tree_sitter_hcl(void);
const TSLanguage* tree_sitter_graphql(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_prisma(void);
const TSLanguage* tree_sitter_svelte(void);
const TSLanguage* tree_sitter_json(void);
const TSLanguage* tree_sitter_yaml(void);
// Only the symbol carries the prefix; the table lists this grammar under plain "kotlin".
const TSLanguage* vemra_tree_sitter_kotlin(void);
}

namespace tavolin::languages {

GrammarRegistry::GrammarRegistry() {
  // The list must be complete before the index is built from it. "javascript" and "jsx" receive
  // the same pointer, so a grammar pointer does not identify one language name, while "typescript"
  // and "tsx" are separate grammars.
  entries_ = {
      {"python", tree_sitter_python()},   {"javascript", tree_sitter_javascript()},
      {"jsx", tree_sitter_javascript()},  {"typescript", tree_sitter_typescript()},
      {"tsx", tree_sitter_tsx()},         {"go", tree_sitter_go()},
      {"rust", tree_sitter_rust()},       {"java", tree_sitter_java()},
      {"c", tree_sitter_c()},             {"cpp", tree_sitter_cpp()},
      {"ruby", tree_sitter_ruby()},       {"c_sharp", tree_sitter_c_sharp()},
      {"php", tree_sitter_php()},         {"scala", tree_sitter_scala()},
      {"swift", tree_sitter_swift()},     {"kotlin", vemra_tree_sitter_kotlin()},
      {"html", tree_sitter_html()},       {"bash", tree_sitter_bash()},
      {"css", tree_sitter_css()},         {"haskell", tree_sitter_haskell()},
      {"elixir", tree_sitter_elixir()},   {"lua", tree_sitter_lua()},
      {"r", tree_sitter_r()},             {"ocaml", tree_sitter_ocaml()},
      {"erlang", tree_sitter_erlang()},   {"julia", tree_sitter_julia()},
      {"zig", tree_sitter_zig()},         {"clojure", tree_sitter_clojure()},
      {"nix", tree_sitter_nix()},         {"groovy", tree_sitter_groovy()},
      {"objc", tree_sitter_objc()},       {"cmake", tree_sitter_cmake()},
      {"make", tree_sitter_make()},       {"hcl", tree_sitter_hcl()},
      {"graphql", tree_sitter_graphql()}, {"dart", tree_sitter_dart()},
      {"prisma", tree_sitter_prisma()},   {"svelte", tree_sitter_svelte()},
      {"json", tree_sitter_json()},       {"yaml", tree_sitter_yaml()},
  };
  // emplace keeps the first row for a repeated name; a later duplicate would still appear in
  // entries() but find would not return it. The index copies the views and pointers, so it does
  // not refer into the vector's storage.
  for (const Entry& entry : entries_) by_name_.emplace(entry.language, entry.grammar);
}

// There is no case folding and no alias: "c_sharp" is found, while "C_Sharp" or "csharp" gives
// nullptr. Callers must check for null before using the grammar.
const TSLanguage* GrammarRegistry::find(std::string_view language) const {
  auto it = by_name_.find(language);
  return it == by_name_.end() ? nullptr : it->second;
}

constinit const util::Lazy<GrammarRegistry> GRAMMAR_REGISTRY([] { return GrammarRegistry(); });

}  // namespace tavolin::languages
