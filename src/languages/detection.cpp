/*
 * Names the language of a file in two separate ways. language_for_path judges by the file name
 * alone, through two tables of lower-case keys built from literals. detect_language looks at the
 * text where the name is ambiguous or tells nothing: it checks a few extensions for content that
 * contradicts the table, and reads the "#!" line of files without an extension. An empty result
 * from detect_language means only that the text adds nothing, so the answer by name still has to
 * be asked for separately.
 */
#include "languages/detection.hpp"

#include <unicode/uchar.h>

#include <vector>

#include "pathutil/pathutil.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::languages {
namespace {

using Entries = std::unordered_map<std::string_view, std::string_view>;

// The views point at string literals and stay valid for the whole run. The key list lives only as
// long as the braced expression around it, so a group has to be used up within the call that
// receives it.
struct Group {
  std::string_view language;
  std::initializer_list<std::string_view> keys;
};

Entries entries_of(std::initializer_list<Group> groups) {
  Entries entries;
  for (const Group& group : groups) {
    // emplace keeps the first entry, so a key repeated in a later group has no effect.
    for (std::string_view key : group.keys) entries.emplace(key, group.language);
  }
  return entries;
}

// Keys are whole file names in lower case, since language_for_path lowers the name before it looks
// here; an upper-case key could not be found.
FileNameLanguageMap build_file_name_map() {
  return FileNameLanguageMap(entries_of({
      {"makefile", {"makefile", "gnumakefile"}},
      {"dockerfile", {"dockerfile", "containerfile"}},
      {"ruby", {"vagrantfile", "gemfile", "rakefile", "guardfile", "brewfile", "podfile"}},
      {"cmake", {"cmakelists.txt"}},
      {"just", {"justfile"}},
      {"bash", {".bashrc", ".bash_profile", ".bash_aliases", ".profile"}},
      {"zsh", {".zshrc", ".zshenv", ".zprofile"}},
      {"gitconfig", {".gitconfig"}},
      {"gitattributes", {".gitattributes"}},
      {"gitignore", {".gitignore", ".dockerignore", ".tavolinignore"}},
      {"dotenv", {".env"}},
      {"editorconfig", {".editorconfig"}},
      {"ini", {".npmrc"}},
      {"yaml", {".yarnrc"}},
      {"json", {".prettierrc", ".eslintrc", "package.json", "tsconfig.json", "composer.json", "flake.lock"}},
      {"toml", {"cargo.toml", "pyproject.toml", "pipfile"}},
      {"gomod", {"go.mod"}},
      {"gosum", {"go.sum"}},
      {"text", {"requirements.txt", "procfile"}},
      {"groovy", {"jenkinsfile"}},
      {"bazel", {"build.bazel", "workspace.bazel"}},
  }));
}

// Keys are in lower case and carry the leading dot that language_for_path puts back before the
// lookup. For .h, .m and .ts the entry is a default, which detect_by_extension can contradict from
// the text.
ExtensionLanguageMap build_extension_map() {
  return ExtensionLanguageMap(entries_of({
      {"python", {".py", ".pyw", ".pyi"}},
      {"javascript", {".js", ".mjs", ".cjs"}},
      {"jsx", {".jsx"}},
      {"typescript", {".ts", ".mts", ".cts"}},
      {"tsx", {".tsx"}},
      {"json", {".json"}},
      {"yaml", {".yaml", ".yml"}},
      {"toml", {".toml"}},
      {"markdown", {".md", ".markdown", ".mdx"}},
      {"html", {".html", ".htm"}},
      {"css", {".css"}},
      {"scss", {".scss"}},
      {"less", {".less"}},
      {"xml", {".xml", ".svg"}},
      {"bash", {".sh", ".bash", ".ksh"}},
      {"zsh", {".zsh"}},
      {"fish", {".fish"}},
      {"powershell", {".ps1", ".psm1", ".psd1"}},
      {"batch", {".bat", ".cmd"}},
      {"c", {".c", ".h"}},
      {"cpp", {".cpp", ".cc", ".cxx", ".hpp", ".hh", ".hxx", ".c++", ".h++", ".ipp", ".tpp"}},
      {"csharp", {".cs"}},
      {"fsharp", {".fs", ".fsi", ".fsx"}},
      {"java", {".java"}},
      {"kotlin", {".kt", ".kts"}},
      {"scala", {".scala", ".sc"}},
      {"go", {".go"}},
      {"rust", {".rs"}},
      {"ruby", {".rb", ".rake", ".gemspec"}},
      {"php", {".php", ".phtml", ".php3", ".php4", ".php5", ".php7", ".phps"}},
      {"swift", {".swift"}},
      {"objectivec", {".m", ".mm"}},
      {"r", {".r"}},
      {"lua", {".lua"}},
      {"perl", {".pl", ".pm", ".t"}},
      {"elixir", {".ex", ".exs"}},
      {"erlang", {".erl", ".hrl"}},
      {"haskell", {".hs", ".lhs"}},
      {"ocaml", {".ml", ".mli"}},
      {"clojure", {".clj", ".cljs", ".cljc"}},
      {"sql", {".sql"}},
      {"graphql", {".graphql", ".gql"}},
      {"protobuf", {".proto"}},
      {"dockerfile", {".dockerfile"}},
      {"terraform", {".tf"}},
      {"hcl", {".hcl"}},
      {"vim", {".vim"}},
      {"elisp", {".el"}},
      {"lisp", {".lisp"}},
      {"scheme", {".scm"}},
      {"racket", {".rkt"}},
      {"zig", {".zig"}},
      {"nim", {".nim"}},
      {"v", {".v"}},
      {"systemverilog", {".sv"}},
      {"vhdl", {".vhd", ".vhdl"}},
      {"d", {".d"}},
      {"dart", {".dart"}},
      {"groovy", {".groovy", ".gradle"}},
      {"julia", {".jl"}},
      {"ini", {".ini", ".cfg", ".conf"}},
      {"properties", {".properties"}},
      {"ada", {".ada"}},
      {"pascal", {".pas"}},
      {"fortran", {".f90", ".f95"}},
      {"cobol", {".cob"}},
      {"asm", {".asm", ".s"}},
      {"asciidoc", {".adoc"}},
      {"latex", {".tex", ".latex", ".sty", ".cls", ".bst", ".dtx"}},
      {"rst", {".rst"}},
      {"text", {".txt", ".log"}},
      {"diff", {".diff", ".patch"}},
      {"vue", {".vue"}},
      {"svelte", {".svelte"}},
      {"bibtex", {".bib"}},
      {"nix", {".nix"}},
      {"prisma", {".prisma"}},
      {"bazel", {".bzl"}},
      {"jinja", {".j2", ".jinja", ".jinja2"}},
      {"cmake", {".cmake"}},
      {"make", {".mk"}},
  }));
}

// Bytes searched by the content patterns, which bounds their cost on large files.
constexpr size_t kSniffWindow = 4096;
// Bytes in which the "#!" line is looked for; whatever follows them on a longer line is ignored.
constexpr size_t kInterpreterWindow = 128;

// The first `limit` bytes, moved back to the nearest character boundary.
std::string_view prefix_at_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. If it continues a character, the cut moves back to that
  // character's lead byte: for a two-byte character at 4095 and 4096, a limit of 4096 yields 4095
  // bytes.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Decodes the next code point of `text` at `i`; invalid bytes count as one
// non-space character each.
char32_t code_point_at(std::string_view text, size_t i, size_t& length) {
  // `i` must be below text.size(), because the first byte is read unconditionally. Near the end
  // the substring is shorter than four bytes.
  std::string_view rest = text.substr(i, 4);
  size_t probe = 1;
  unsigned char lead = static_cast<unsigned char>(rest[0]);
  // The lead byte gives the expected length, so 0xE3 asks for three bytes. A stray continuation
  // byte keeps length 1 and fails the check below.
  if (lead >= 0xF0) probe = 4; else if (lead >= 0xE0) probe = 3; else if (lead >= 0xC0) probe = 2;
  // Checked before decoding, so a character cut off at the end of the text is never decoded past
  // it. The length of 1 keeps the callers' loops moving forward.
  if (probe > rest.size() || !util::is_valid_utf8(rest.substr(0, probe))) {
    length = 1;
    return 0xFFFD;
  }
  return util::decode_utf8_at(text, i, length);
}

// Uses the Unicode property, so spaces outside ASCII such as U+00A0 count as well.
bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// A ".ts" file that is an XML translation file rather than TypeScript.
bool is_translation_file(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t length = 1;
    if (!is_white_space(code_point_at(text, i, length))) break;
    i += length;
  }
  text.remove_prefix(i);
  // The comparison is case-sensitive and applies to the first thing after byte order marks and
  // white space.
  return text.starts_with("<?xml") || (text.size() >= 12 && text.starts_with("<!DOCTYPE TS")) || text.starts_with("<TS");
}

// `ext` comes without its dot and in any case. A result is given only where the text contradicts
// the extension table; an empty one leaves the table's answer standing.
std::optional<std::string_view> detect_by_extension(std::string_view ext, std::string_view text) {
  std::string lowered = util::unicode_lower(ext);
  std::string_view window = prefix_at_boundary(text, kSniffWindow);
  if (lowered == "h") {
    if (CPP_HEADER_RE->matches_anywhere(window)) return "cpp";
  } else if (lowered == "m") {
    // Objective-C marks are tested first and win over MATLAB ones. The empty result leaves .m with
    // its table entry, "objectivec".
    if (OBJC_RE->matches_anywhere(window)) return std::nullopt;
    if (MATLAB_RE->matches_anywhere(window)) return "matlab";
  } else if (lowered == "ts") {
    // Gets the whole text, not the window, since it looks only at the beginning after any white
    // space.
    if (is_translation_file(text)) return "xml";
  }
  return std::nullopt;
}

// The words of `line`, split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  // `start` is npos between words and otherwise the offset of the current word's first byte.
  size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    size_t length = 1;
    bool space = is_white_space(code_point_at(line, i, length));
    if (space && start != std::string_view::npos) {
      words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  // A word that runs to the end of the line has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

// Takes the last path component of the program, so "#!/bin/bash" gives "bash". For env it takes
// the first argument that is not an option: "#!/usr/bin/env -S python3 -u" gives "python3". The
// result is a view into `text`.
std::optional<std::string_view> interpreter_name(std::string_view text) {
  std::string_view line = prefix_at_boundary(text, kInterpreterWindow);
  if (size_t newline = line.find('\n'); newline != std::string_view::npos) {
    line = line.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // The "#!" must be the very first two bytes; a blank line or byte order mark before it means no
  // interpreter.
  if (line.size() < 2 || !line.starts_with("#!")) return std::nullopt;
  std::vector<std::string_view> words = words_of(line.substr(2));
  if (words.empty()) return std::nullopt;
  std::string_view program = words[0];
  if (size_t slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  if (program != "env") return program;
  for (size_t k = 1; k < words.size(); ++k) {
    if (!words[k].starts_with('-')) return words[k];
  }
  return std::nullopt;
}

std::optional<std::string_view> detect_by_interpreter(std::string_view text) {
  std::optional<std::string_view> name = interpreter_name(text);
  if (!name) return std::nullopt;
  // Trailing digits and dots are dropped as a version, so "python3.11" is compared as "python". A
  // name made only of these becomes empty and matches nothing.
  std::string_view base = *name;
  while (!base.empty() && (base.back() == '.' || (base.back() >= '0' && base.back() <= '9'))) base.remove_suffix(1);
  if (base == "sh" || base == "bash" || base == "dash" || base == "ksh" || base == "zsh") return "bash";
  if (base == "ruby") return "ruby";
  if (base == "perl") return "perl";
  if (base == "node") return "javascript";
  if (base == "python") return "python";
  return std::nullopt;
}

}  // namespace

// constinit requires the wrapper itself to be initialised at compile time, so its use does not
// depend on the order in which source files are initialised.
constinit const util::Lazy<FileNameLanguageMap> FILE_NAME_LANGUAGE_MAP(build_file_name_map);
constinit const util::Lazy<ExtensionLanguageMap> EXTENSION_LANGUAGE_MAP(build_extension_map);

// (?m) lets ^ match at every line start, so one such line anywhere in the window is enough. A
// class name must be followed by ':' or '{': "class Foo {" counts, while the forward declaration
// "class Foo;" does not.
constinit const util::Lazy<util::Regex> CPP_HEADER_RE([] {
  return util::Regex(R"((?m)^\s*(?:class\s+\w+\s*[:{]|namespace\s+\w+|template\s*<|using\s+namespace\b|(?:public|private|protected)\s*:))");
});
// A plain #include counts too, which is enough to keep a .m file from being taken for MATLAB.
constinit const util::Lazy<util::Regex> OBJC_RE([] {
  return util::Regex(R"((?m)^\s*(?:#import\b|#include\b|@interface\b|@implementation\b|@protocol\b))");
});
constinit const util::Lazy<util::Regex> MATLAB_RE([] { return util::Regex(R"((?m)^\s*(?:function\b|%|classdef\b))"); });

// Compares the key exactly as given, so lowering and the leading dot are the caller's task.
std::optional<std::string_view> LanguageMap::find(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// The order of the checks decides between competing rules. Whole names come before extensions, so
// CMakeLists.txt is "cmake" and not "text".
std::optional<std::string_view> language_for_path(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return std::nullopt;
  // Tested before lowering, so only the upper-case spellings count; a file named "build" does not
  // become "bazel".
  if (*name == "BUILD" || *name == "WORKSPACE") return "bazel";
  std::string lowered = util::unicode_lower(*name);
  if (auto language = FILE_NAME_LANGUAGE_MAP->find(lowered)) return language;
  // Covers names such as ".env.local" and "prod.env", whose last part is no key of the extension
  // table.
  if (lowered.starts_with(".env.") || lowered.ends_with(".env")) return "dotenv";
  if (std::optional<std::string_view> ext = pathutil::file_extension(lowered)) {
    std::string key = "." + std::string(*ext);
    if (auto language = EXTENSION_LANGUAGE_MAP->find(key)) return language;
  }
  // Reached only when the extension is absent or unknown: "Dockerfile.dev" ends up here, whereas
  // "Dockerfile.md" has already been answered as "markdown".
  if (lowered.starts_with("dockerfile")) return "dockerfile";
  return std::nullopt;
}

std::optional<std::string_view> detect_language(std::string_view path, std::string_view text) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (name) {
    // Any extension settles the matter here, so the "#!" line of a file like tool.py is not read.
    if (std::optional<std::string_view> ext = pathutil::file_extension(*name)) return detect_by_extension(*ext, text);
  }
  // A name the tables already know, such as Makefile, needs no look at the text. The empty result
  // does not mean that the language is unknown.
  if (language_for_path(path)) return std::nullopt;
  return detect_by_interpreter(text);
}

}  // namespace tavolin::languages
