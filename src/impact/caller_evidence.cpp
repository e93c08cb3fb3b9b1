/*
 * Judges one candidate fragment at a time against a changed definition and answers bound, name
 * only or rejected. binding_evidence drives it: a run of rejections comes first, then the resolver
 * decides if it can read both files, and otherwise the name has to occur in masked code and the
 * candidate's file has to point to the definition's module. The name search works on the
 * fragment's masked text, while the module search works on the per-file identifiers and fragments
 * held in AnalysisContext. Those tables have to be filled beforehand, since a path absent from
 * them counts as a file that mentions nothing.
 */
#include "impact/caller_evidence.hpp"

#include <algorithm>

#include "bindings/fragment_context.hpp"
#include "bindings/module_resolution.hpp"
#include "languages/detection.hpp"
#include "languages/extensions.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;

// ASCII goes through the byte table and other code points through the Unicode test, so a word like
// "größe" stays one run instead of breaking at its non-ASCII letters.
bool is_identifier_point(char32_t cp) {
  if (cp < 0x80) return util::is_ascii_word_byte(static_cast<unsigned char>(cp));
  return util::is_alphabetic_or_numeric(cp);
}

bool equals_ascii_case(std::string_view a, std::string_view b) { return util::ascii_lower(a) == util::ascii_lower(b); }

// Calls on_word for every maximal run of identifier characters (and `extra`, when given).
template <class OnWord>
void for_each_word(std::string_view text, char extra, OnWord&& on_word) {
  // npos means that no run is open. The words handed on are views into the text and live no longer
  // than it does.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t cp = util::next_code_point(text, i);
    bool inside = is_identifier_point(cp) || (extra != '\0' && cp == static_cast<char32_t>(extra));
    if (inside && start == std::string_view::npos) start = at;
    if (!inside && start != std::string_view::npos) {
      on_word(text.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  // A run that reaches the end of the text meets no closing character, so it is handed on here.
  if (start != std::string_view::npos) on_word(text.substr(start));
}

// The extension comes back without its dot. Slashes are normalised first so that the file name is
// also found in a path with backslashes; a path without a file name or extension gives "".
std::string lower_extension(std::string_view path) {
  std::string forward = pathutil::to_forward_slashes(std::string(path));
  std::optional<std::string_view> name = pathutil::file_name(forward);
  if (!name) return {};
  std::optional<std::string_view> extension = pathutil::file_extension(*name);
  return extension ? util::ascii_lower(*extension) : std::string();
}

bool is_kotlin_extension(const std::string& extension) { return extension == "kt" || extension == "kts"; }

// The identifier characters that end right before byte `end` of the line.
std::string_view qualifier_before(std::string_view line, size_t end) {
  // Walks back one code point at a time. Bytes of the form 10xxxxxx continue a UTF-8 character, so
  // they are skipped to reach its first byte before decoding. In "np.load" with end 2 the result
  // is "np"; after a closing parenthesis, as in "make().load", it is empty.
  size_t start = end;
  while (start > 0) {
    size_t lead = start - 1;
    while (lead > 0 && (static_cast<unsigned char>(line[lead]) & 0xC0) == 0x80) --lead;
    size_t next = lead;
    if (!is_identifier_point(util::next_code_point(line, next))) break;
    start = lead;
  }
  return line.substr(start, end - start);
}

// Takes the byte offset of a name already found as a whole word. For "utils?.load" the name starts
// at 7, the dot is at 6 and the "?" at 5, so the qualifier is read from the bytes before 5 and
// gives "utils". Without qualifiers, whatever stands before the dot is accepted.
bool is_mention(std::string_view line, size_t at,
                const std::optional<std::pair<std::string, std::vector<std::string>>>& qualifiers) {
  if (at == 0 || line[at - 1] != '.') return true;
  if (!qualifiers) return true;
  size_t end = at - 1;
  if (end > 0 && line[end - 1] == '?') --end;
  std::string_view qualifier = qualifier_before(line, end);
  const auto& [stem, aliases] = *qualifiers;
  return equals_ascii_case(qualifier, stem) || std::find(aliases.begin(), aliases.end(), qualifier) != aliases.end();
}

// Looks at the bytes on both sides of the range; the start and the end of the text count as
// boundaries.
bool is_word_boundary(std::string_view text, size_t before, size_t after) {
  return (before == 0 || !util::is_ascii_word_byte(text[before - 1])) &&
         (after >= text.size() || !util::is_ascii_word_byte(text[after]));
}

// Takes the text in front of a name. "let mut " is trimmed, loses "mut", is trimmed again and
// leaves "let", which is accepted.
bool ends_with_let(std::string_view before) {
  before = util::trim_white_end(before);
  if (before.size() < 3) return false;
  if (before.ends_with("mut")) {
    before = util::trim_white_end(before.substr(0, before.size() - 3));
    if (before.size() < 3) return false;
  }
  if (!before.ends_with("let")) return false;
  // The byte before "let" has to end another word: in "outlet" it is the "t" at index 2, so that
  // text is refused.
  size_t at = before.size() - 3;
  return at == 0 || !util::is_ascii_word_byte(before[at - 1]);
}

// A Rust-style `let name` / `let mut name` in the candidate binds the name locally.
bool shadows_name(const Fragment& candidate, std::string_view name) {
  if (name.empty()) return false;
  // The masked text is searched so that a "let" inside a comment or a string does not hide a real
  // use.
  SharedText masked = bindings::shared_name(candidate.id.path_view(), candidate.content_view());
  std::string_view text = *masked;
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    size_t after = at + name.size();
    // The right edge alone is tested here, so that "let total" does not bind "to"; the left edge
    // is left to ends_with_let.
    bool word_ends = after >= text.size() || !util::is_ascii_word_byte(text[after]);
    if (word_ends && ends_with_let(text.substr(0, at))) return true;
  }
  return false;
}

// None for a path without a directory, unlike bindings::parent_dir's "".
std::optional<std::string> parent_directory(std::string_view relative) {
  if (relative.find('/') == std::string_view::npos) return std::nullopt;
  return std::string(bindings::parent_dir(relative));
}

std::string_view last_component(std::string_view path) { return pathutil::file_name(path).value_or(""); }

// The lookup is exact, so the word has to arrive lower-cased, as module_referenced passes it. A
// file without an entry holds no words.
bool identifiers_hold(const AnalysisContext& analysis, std::string_view path, const std::string& word) {
  auto it = analysis.file_identifiers.find(std::string(path));
  return it != analysis.file_identifiers.end() && it->second.contains(word);
}

// Reads the raw lines and not the masked ones, because an import may give its module path as a
// string, which masking would blank.
bool imports_directory_and_name(const AnalysisContext& analysis, std::string_view path, std::string_view directory,
                                std::string_view name) {
  auto it = analysis.file_fragments.find(std::string(path));
  if (it == analysis.file_fragments.end()) return false;
  for (const Fragment* fragment : it->second) {
    bool found = false;
    util::for_each_line(fragment->content_view(), [&](std::string_view raw) {
      std::string_view line = util::trim_white_start(raw);
      bool import_like =
          line.starts_with("from ") || line.starts_with("import ") || line.starts_with("export ") ||
          line.starts_with("use ");
      found = import_like && import_line_names(directory, name, line);
      // Stops at the first hit. Each line overwrites `found`, so going on would let a later line
      // undo it.
      return !found;
    });
    if (found) return true;
  }
  return false;
}

// Extensions of files that can use a neighbour in their directory without naming its file, so for
// them module_referenced accepts a shared directory as proof. They are written as lower_extension
// returns them: lower case, no dot.
constexpr std::string_view kDirectoryVisibleExtensions[] = {"c",   "h",   "m",   "kt",  "cs",   "cc",   "mm",    "kts",
                                                             "php", "cpp", "cxx", "hpp", "java", "dart", "scala", "swift"};
constexpr std::string_view kShellExtensions[] = {"bash", "zsh", "ksh", "sh"};
// Stems that many modules share and that therefore say little about which one is meant;
// module_referenced looks for the directory's name instead.
constexpr std::string_view kGenericStems[] = {"mod", "lib", "main", "init", "index", "__init__"};
// Directory names that are just as common, so they cannot stand in for a generic stem.
constexpr std::string_view kGenericDirectories[] = {"src", "lib", "app", "bin", "pkg", "test", "tests", "internal"};

template <size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

EvidenceOutcome rejected() { return {}; }

}  // namespace

// An evidence record without a verdict counts as no answer, just like a rejected one.
bool has_answer(const bindings::BindingEvidence& evidence) {
  return evidence.verdict && *evidence.verdict != bindings::Verdict::Rejected;
}

CallerRelation relation_of(const bindings::BindingEvidence& evidence) {
  // Implementation has to be tested first: resolved_at sets reference_only for an implementation
  // too, so the other order would report it as a reference.
  if (evidence.implementation) return CallerRelation::Implementation;
  return evidence.reference_only ? CallerRelation::Reference : CallerRelation::Call;
}

std::string_view relation_text(CallerRelation relation) {
  switch (relation) {
    case CallerRelation::Call: return "call";
    case CallerRelation::Reference: return "reference";
    case CallerRelation::Implementation: return "implementation";
  }
  // Reached only by a value outside the enumerators.
  return "call";
}

// The flags are set so that relation_of gives the same relation back: Call sets neither, Reference
// sets reference_only, and Implementation sets both.
bindings::BindingEvidence resolved_at(uint32_t site, CallerRelation relation) {
  bindings::BindingEvidence evidence;
  evidence.verdict = bindings::Verdict::Bound;
  evidence.lines = {site};
  evidence.reference_only = relation != CallerRelation::Call;
  evidence.implementation = relation == CallerRelation::Implementation;
  return evidence;
}

EvidenceOutcome binding_evidence(const CallerContext& context, const Fragment& candidate) {
  const Fragment& definition = context.definition;
  std::string_view candidate_path = candidate.id.path_view();
  std::string_view definition_path = definition.id.path_view();
  if (candidate.kind == types::FragmentKind::Excerpt) return rejected();
  if (!same_runtime_family(candidate_path, definition_path)) return rejected();
  // A file with its own definition of the name most likely means that one when it uses the name. A
  // resolver can tell the two apart, so a binding-capable definition is not rejected here.
  if (candidate_path != definition_path && context.name) {
    bool defined_there =
        context.analysis.definition_paths.contains({*context.name, std::string(candidate_path)});
    if (defined_there && !context.binding_capable) return rejected();
  }
  if (bindings::is_import_block(candidate.content_view())) return rejected();
  std::string_view bare = context.name ? name_before_bracket(*context.name) : std::string_view();
  if (!context.binding_capable && context.name && shadows_name(candidate, bare)) return rejected();
  if (!is_code_extension(candidate_path)) return rejected();
  // A binding-capable definition still falls through to the name search when the candidate is of
  // another model, for example a Java file that uses a Kotlin definition.
  if (context.binding_capable && same_binding_model(candidate_path, definition_path)) {
    bindings::BindingEvidence evidence =
        bindings::bind_reference(context.bindings, candidate, definition, std::string(bare));
    // The resolver's word is final: without an answer the candidate is rejected and the weaker
    // name search is not tried.
    if (!has_answer(evidence)) return rejected();
    return {EvidenceOutcome::Kind::Bound, std::move(evidence)};
  }
  std::optional<std::pair<std::string, std::vector<std::string>>> qualifiers;
  // Without a receiver the text before the dot should name the module, so it is checked against
  // the stem and its aliases. With a receiver it is an object whose name says nothing about the
  // module, so the qualifiers stay unset.
  if (!context.has_receiver) {
    static const FileFragments no_fragments;
    auto it = context.analysis.file_fragments.find(std::string(candidate_path));
    qualifiers.emplace(context.stem,
                       module_aliases(context.stem, it == context.analysis.file_fragments.end() ? no_fragments
                                                                                                : it->second));
  }
  // For a definition without a name this stays empty, mentions_in_code then answers true, and the
  // module reference decides alone.
  std::optional<std::string> searched;
  if (context.name) searched = std::string(bare);
  if (!mentions_in_code(candidate, searched, qualifiers)) return rejected();
  // The name by itself is weak, since unrelated files may use the same one, so the file has to
  // refer to the module as well.
  if (!module_referenced(candidate_path, context.analysis, context.name, definition_path)) return rejected();
  return {EvidenceOutcome::Kind::NameOnly, {}};
}

// Groups languages whose code can use each other's definitions: a .java and a .kt file both give
// "jvm". A language outside the table forms a family of its own.
std::string runtime_family(std::string_view path) {
  std::optional<std::string_view> language = languages::language_for_path(path);
  if (!language) return {};
  static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"c", "native"},          {"cpp", "native"},        {"swift", "native"},       {"objectivec", "native"},
      {"java", "jvm"},          {"scala", "jvm"},         {"kotlin", "jvm"},         {"groovy", "jvm"},
      {"clojure", "jvm"},       {"javascript", "js"},     {"typescript", "js"},      {"tsx", "js"},
      {"jsx", "js"},            {"vue", "js"},            {"html", "js"},            {"svelte", "js"},
      {"python", "python"},     {"cython", "python"},     {"csharp", "dotnet"},      {"c_sharp", "dotnet"},
      {"fsharp", "dotnet"}};
  for (const auto& [name, family] : kFamilies)
    if (*language == name) return std::string(family);
  return std::string(*language);
}

bool same_runtime_family(std::string_view a, std::string_view b) {
  std::string fa = runtime_family(a), fb = runtime_family(b);
  return fa.empty() || fb.empty() || fa == fb;
}

// Kotlin and Go are recognised by extension, as module_family does not cover them. Two files of
// family Other do not match through that alone, so they are not taken for relatives.
bool same_binding_model(std::string_view a, std::string_view b) {
  bindings::ModuleFamily family = bindings::module_family(a);
  if (family != bindings::ModuleFamily::Other && family == bindings::module_family(b)) return true;
  std::string ea = lower_extension(a), eb = lower_extension(b);
  if (is_kotlin_extension(ea) && is_kotlin_extension(eb)) return true;
  return ea == "go" && eb == "go";
}

bool is_go_path(std::string_view path) { return lower_extension(path) == "go"; }

bool generic_binding_reads(std::string_view site, std::string_view definition) {
  bindings::ModuleFamily family = bindings::module_family(site);
  return family != bindings::ModuleFamily::Other && family == bindings::module_family(definition);
}

bool is_code_extension(std::string_view path) {
  std::string extension = lower_extension(path);
  // Without an extension the lookup below would be made with a bare ".".
  if (extension.empty()) return false;
  return languages::CODE_EXTENSIONS->contains("." + extension);
}

// "test_add[1]" gives "test_add". Without a bracket, find returns npos and the whole name is kept.
std::string_view name_before_bracket(std::string_view name) { return name.substr(0, name.find('[')); }

bool mentions_in_code(const Fragment& candidate, const std::optional<std::string>& name,
                      const std::optional<std::pair<std::string, std::vector<std::string>>>& qualifiers) {
  if (!name) return true;
  // Needed for the search below, which steps on by the length of the name and would not advance
  // with an empty one. A name that starts with "[" becomes empty when cut at its bracket.
  if (name->empty()) return false;
  SharedText masked = bindings::shared_name(candidate.id.path_view(), candidate.content_view());
  bool found = false;
  util::for_each_line(*masked, [&](std::string_view line) {
    for (size_t at = line.find(*name); at != std::string_view::npos; at = line.find(*name, at + name->size())) {
      if (!is_word_boundary(line, at, at + name->size())) continue;
      // With stem "utils" and name "load", "load(x)" and "Utils.load(x)" count, while
      // "cache.load(x)" counts only if "cache" is an alias.
      if (is_mention(line, at, qualifiers)) {
        found = true;
        break;
      }
    }
    return !found;
  });
  return found;
}

// Reads raw lines, so a module path in quotes is seen as well. For stem "utils", the line "import
// * as api from './utils'" splits into import, *, as, api, from, utils and gives "api".
std::vector<std::string> module_aliases(std::string_view stem, std::span<const Fragment* const> fragments) {
  std::vector<std::string> aliases;
  for (const Fragment* fragment : fragments)
    util::for_each_line(fragment->content_view(), [&](std::string_view line) {
      std::vector<std::string_view> words;
      for_each_word(line, '*', [&](std::string_view word) { words.push_back(word); });
      if (words.size() < 2) return;
      if (std::none_of(words.begin(), words.end(), [&](std::string_view w) { return equals_ascii_case(w, stem); }))
        return;
      for (size_t i = 1; i < words.size(); ++i)
        if (words[i - 1] == "as" && words[i] != "*") aliases.emplace_back(words[i]);
    });
  std::sort(aliases.begin(), aliases.end());
  aliases.erase(std::unique(aliases.begin(), aliases.end()), aliases.end());
  return aliases;
}

bool module_referenced(std::string_view candidate_path, const AnalysisContext& analysis,
                       const std::optional<std::string>& name, std::string_view definition_path) {
  if (pathutil::comparison_key(candidate_path) == pathutil::comparison_key(definition_path)) return true;
  const std::string& root = analysis.state->root;
  std::string candidate_relative = bindings::relative_path(root, candidate_path);
  std::string definition_relative = bindings::relative_path(root, definition_path);
  std::optional<std::string> definition_dir = parent_directory(definition_relative);
  // Two files at the root both have no directory and compare equal, so they count as neighbours.
  if (parent_directory(candidate_relative) == definition_dir &&
      is_one_of(lower_extension(candidate_path), kDirectoryVisibleExtensions))
    return true;
  std::string_view stem = pathutil::file_stem(last_component(definition_relative));
  // A stem that cannot be lower-cased cannot be looked up either, so the candidate gets the
  // benefit of the doubt. The same goes for a stem below two bytes, which is too short to tell
  // modules apart.
  if (!util::is_valid_utf8(stem)) return true;
  std::string lower_stem = util::unicode_lower(stem);
  if (lower_stem.size() < 2) return true;
  // Shell scripts are sourced by file name, so "init.sh" is still searched for as "init". For
  // other languages "http/index.ts" is searched for as "http", while "src/index.ts" is refused
  // because its directory is generic too.
  if (!is_one_of(lower_extension(definition_path), kShellExtensions) && is_one_of(lower_stem, kGenericStems)) {
    if (!definition_dir) return false;
    std::string_view dir_name = last_component(*definition_dir);
    if (!util::is_valid_utf8(dir_name)) return false;
    std::string lower_dir = util::unicode_lower(dir_name);
    if (is_one_of(lower_dir, kGenericDirectories)) return false;
    return identifiers_hold(analysis, candidate_path, lower_dir);
  }
  if (identifiers_hold(analysis, candidate_path, lower_stem)) return true;
  // Covers a name imported from the package instead of the file: for "charge" defined in
  // billing/invoice.py, the line "from billing import charge" is enough although "invoice" appears
  // nowhere. The directory keeps its letter case here, unlike in the lookups above.
  if (!name || !definition_dir) return false;
  std::string_view dir_name = last_component(*definition_dir);
  if (!util::is_valid_utf8(dir_name)) return false;
  return imports_directory_and_name(analysis, candidate_path, dir_name, name_before_bracket(*name));
}

bool import_line_names(std::string_view directory, std::string_view name, std::string_view line) {
  return has_word(line, directory) && has_word(line, name);
}

bool has_word(std::string_view text, std::string_view word) {
  bool found = false;
  // Whole runs are compared, so "load" is not found in "reload", and an empty word is never found
  // because a run has at least one character.
  for_each_word(text, '\0', [&](std::string_view run) { found = found || run == word; });
  return found;
}

}  // namespace tavolin::impact
