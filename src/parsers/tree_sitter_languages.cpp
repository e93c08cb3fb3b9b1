/*
 * Maps a path or a language name to the table row that tells the tree-sitter strategy which
 * grammar to look up and which node kinds are definitions. A path is tried by its extension first,
 * and only when no row lists that is its file name looked up in the language map, whose answer
 * leads back to a row by name. The table is constant and lives as long as the program, so the row
 * pointers handed out stay valid and can be read from many threads.
 */
#include "parsers/tree_sitter_languages.hpp"

#include <string>

#include "pathutil/pathutil.hpp"
#include "languages/detection.hpp"
#include "parsers/grammar_names.hpp"
#include "parsers/strategy.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

namespace names = grammar_names;

// Rows keep only spans into these arrays, so the arrays need static storage. Entries must be lower
// case and start with the dot, since they are compared whole with what `extension_of` returns; an
// entry such as ".R" would never match.
constexpr std::string_view kPython[] = {".py", ".pyw", ".pyi"};
constexpr std::string_view kJavascript[] = {".js", ".mjs", ".cjs"};
constexpr std::string_view kJsx[] = {".jsx"};
constexpr std::string_view kTypescript[] = {".ts", ".mts", ".cts"};
constexpr std::string_view kTsx[] = {".tsx"};
constexpr std::string_view kGo[] = {".go"};
constexpr std::string_view kRust[] = {".rs"};
constexpr std::string_view kJava[] = {".java"};
// By path alone ".h" means C; the strategy asks content detection first, which can name another
// language for a header.
constexpr std::string_view kC[] = {".c", ".h"};
constexpr std::string_view kCpp[] = {".cpp", ".cc", ".cxx", ".hpp", ".hh", ".hxx", ".c++", ".h++", ".ipp", ".tpp"};
constexpr std::string_view kRuby[] = {".rb", ".rake", ".gemspec"};
constexpr std::string_view kCSharp[] = {".cs"};
constexpr std::string_view kPhp[] = {".php", ".phtml", ".php3", ".php4", ".php5", ".php7", ".phps"};
constexpr std::string_view kScala[] = {".scala", ".sc"};
constexpr std::string_view kSwift[] = {".swift"};
constexpr std::string_view kKotlin[] = {".kt", ".kts"};
constexpr std::string_view kBash[] = {".sh", ".bash", ".zsh", ".ksh"};
// The ".scss" and ".less" files share the row, and so the grammar, of plain CSS.
constexpr std::string_view kCss[] = {".css", ".scss", ".less"};
constexpr std::string_view kHaskell[] = {".hs", ".lhs"};
constexpr std::string_view kElixir[] = {".ex", ".exs"};
constexpr std::string_view kLua[] = {".lua"};
constexpr std::string_view kR[] = {".r"};
constexpr std::string_view kOcaml[] = {".ml", ".mli"};
constexpr std::string_view kErlang[] = {".erl", ".hrl"};
constexpr std::string_view kJulia[] = {".jl"};
constexpr std::string_view kZig[] = {".zig"};
constexpr std::string_view kClojure[] = {".clj", ".cljs", ".cljc"};
constexpr std::string_view kNix[] = {".nix"};
constexpr std::string_view kGroovy[] = {".groovy", ".gradle"};
constexpr std::string_view kObjc[] = {".m", ".mm"};
constexpr std::string_view kDart[] = {".dart"};
constexpr std::string_view kGraphql[] = {".graphql", ".gql"};
constexpr std::string_view kPrisma[] = {".prisma"};
constexpr std::string_view kSvelte[] = {".svelte"};
constexpr std::string_view kHcl[] = {".tf", ".hcl"};
// Being in the "html" row, ".vue" files also get the embedded-block pass that the strategy runs
// for that name.
constexpr std::string_view kHtml[] = {".html", ".htm", ".vue"};
constexpr std::string_view kJson[] = {".json"};
constexpr std::string_view kYaml[] = {".yaml", ".yml"};
constexpr std::string_view kCmake[] = {".cmake"};
constexpr std::string_view kMake[] = {".mk"};

}  // namespace

// The `extern` declaration in the header gives this constexpr array external linkage, so that
// include must stay. The size is fixed at 40 in both places: a row too many does not compile,
// while one too few leaves an empty row at the end. No extension stands in two rows today; if one
// did, the earlier row would win. "jsx" and "tsx" reuse the node kinds of their base language but
// keep rows of their own, because the name selects the grammar and the thread's parser. The `{}`
// in the Go row leaves its barren kinds empty to reach the gated ones.
constexpr std::array<LanguageSpec, 40> LANGUAGE_SPECS = {{
    {kPython, "python", names::python::definition_kinds, names::python::barren_kinds},
    {kJavascript, "javascript", names::javascript::definition_kinds},
    {kJsx, "jsx", names::javascript::definition_kinds},
    {kTypescript, "typescript", names::typescript::definition_kinds},
    {kTsx, "tsx", names::typescript::definition_kinds},
    {kGo, "go", names::go::definition_kinds, {}, names::go::gated_kinds, names::go::gate_word},
    {kRust, "rust", names::rust::definition_kinds},
    {kJava, "java", names::java::definition_kinds},
    {kC, "c", names::c::definition_kinds},
    {kCpp, "cpp", names::cpp::definition_kinds},
    {kRuby, "ruby", names::ruby::definition_kinds},
    {kCSharp, "c_sharp", names::c_sharp::definition_kinds},
    {kPhp, "php", names::php::definition_kinds},
    {kScala, "scala", names::scala::definition_kinds},
    {kSwift, "swift", names::swift::definition_kinds},
    {kKotlin, "kotlin", names::kotlin::definition_kinds},
    {kBash, "bash", names::bash::definition_kinds},
    {kCss, "css", names::css::definition_kinds},
    {kHaskell, "haskell", names::haskell::definition_kinds},
    {kElixir, "elixir", names::elixir::definition_kinds},
    {kLua, "lua", names::lua::definition_kinds},
    {kR, "r", names::r::definition_kinds},
    {kOcaml, "ocaml", names::ocaml::definition_kinds},
    {kErlang, "erlang", names::erlang::definition_kinds},
    {kJulia, "julia", names::julia::definition_kinds},
    {kZig, "zig", names::zig::definition_kinds},
    {kClojure, "clojure", names::clojure::definition_kinds},
    {kNix, "nix", names::nix::definition_kinds},
    {kGroovy, "groovy", names::groovy::definition_kinds},
    {kObjc, "objc", names::objc::definition_kinds},
    {kDart, "dart", names::dart::definition_kinds},
    {kGraphql, "graphql", names::graphql::definition_kinds},
    {kPrisma, "prisma", names::prisma::definition_kinds},
    {kSvelte, "svelte", names::svelte::definition_kinds},
    {kHcl, "hcl", names::hcl::definition_kinds},
    {kHtml, "html", names::html::definition_kinds},
    {kJson, "json", names::json::definition_kinds},
    {kYaml, "yaml", names::yaml::definition_kinds},
    {kCmake, "cmake", names::cmake::definition_kinds},
    {kMake, "make", names::make::definition_kinds},
}};

const LanguageSpec* spec_named(std::string_view name) {
  for (const LanguageSpec& spec : LANGUAGE_SPECS) {
    // An exact, case-sensitive match, so callers must pass the table's own spelling.
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

const LanguageSpec* spec_for_path(std::string_view path) {
  // For a path without a dot this is empty and equals no entry, so "Makefile" falls through to the
  // file-name lookup; so does "CMakeLists.txt", as no row lists ".txt".
  std::string ext = extension_of(path);
  for (const LanguageSpec& spec : LANGUAGE_SPECS) {
    for (std::string_view candidate : spec.extensions) {
      if (candidate == ext) return &spec;
    }
  }
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return nullptr;
  // The name is lower-cased before the lookup, so the case in which a file name is written does
  // not matter.
  std::optional<std::string_view> language = languages::FILE_NAME_LANGUAGE_MAP->find(util::unicode_lower(*name));
  if (!language) return nullptr;
  // The map's "makefile" is called "make" in the table and must be translated here, or the row
  // would not be found. A language without a row still ends as nullptr.
  return spec_named(*language == "makefile" ? "make" : *language);
}

}  // namespace tavolin::parsers::tree_sitter_strategy
