/*
 * Finds the definitions a change removed and the code that still names them. The outline of each
 * changed file's base text is compared with that of its current text, and the missing names go
 * together into one git grep. The hits are split into tokens and filed by name; those of one name
 * then pass language, import and definer checks, and the survivors are merged into callers.
 * search_references sets the order, as the later stages work on the names or hits of the earlier
 * ones. When the budget stops the run, the loops end early and the entries built so far are
 * returned.
 */
#include "impact/reference_search.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "bindings/fragment_context.hpp"
#include "bindings/import_resolution.hpp"
#include "bindings/import_tables.hpp"
#include "bindings/module_resolution.hpp"
#include "bindings/reference.hpp"
#include "edges/base.hpp"
#include "git/queries.hpp"
#include "impact/caller_candidates.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/caller_records.hpp"
#include "impact/public_api.hpp"
#include "impact/rust_visibility.hpp"
#include "languages/extensions.hpp"
#include "languages/registry.hpp"
#include "parsers/outline.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/grep.hpp"
#include "source/source_reader.hpp"
#include "source/source_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::impact {
namespace {

namespace ts = parsers::tree_sitter_strategy;

// Counted in bytes, not characters: "ab" is too short to trace, while "éa" has three bytes in
// UTF-8 and passes.
constexpr size_t kMinNameBytes = 3;
// Between the quiet polls: search hits split into tokens, fragments filed,
// hits judged as callers (each may read the file's import table).
constexpr uint64_t kHitsPerCheck = 256;
constexpr uint64_t kFragmentsPerCheck = 1024;
constexpr uint64_t kCallerHitsPerCheck = 16;

struct RemovedDefinition {
  std::string name;
  std::string path;  // as the hunk holds it: the new path of a renamed file
  // Line numbers of the base text, although the path beside them is the current one.
  std::string lines;
  // Lifts the own-module limit on Rust hits and is needed for a "removed_api" contract entry.
  bool is_public = false;
  // The enclosing definition's name; importing it is enough for a file to use the removed member.
  std::optional<std::string> owner;
};

using Hits = std::vector<sanitize::GrepHit>;
// Definition name -> repository-relative paths of the analysed files that define it.
using DefinersByName = std::unordered_map<std::string, std::set<std::string>>;
using DefinitionIndex = std::unordered_map<std::string, std::vector<const types::Fragment*>>;

// Lets collect_removed tell a file that should have parsed from one in a language that has no
// parser.
bool has_grammar(std::string_view path) {
  const ts::LanguageSpec* spec = ts::spec_for_path(path);
  return spec != nullptr && languages::GRAMMAR_REGISTRY->find(spec->name) != nullptr;
}

// Changed code files that lost lines, each once, in hunk order; Kotlin has its own pass.
std::vector<std::string> paths_with_removals(const pipeline::ScoredState& run) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> taken;
  for (const change_class::ChangeRun& hunk : run.diff_files) {
    // A hunk that removed nothing cannot have dropped a definition, so its file is spared the two
    // outlines.
    if (hunk.removed.empty() || !is_code_extension(hunk.path) || is_kotlin_path(hunk.path)) continue;
    if (taken.insert(hunk.path).second) paths.push_back(hunk.path);
  }
  return paths;
}

std::string base_text(const pipeline::ScoredState& run, const std::string& revision, const std::string& path) {
  auto text = git::show_text(run.root, revision, path);
  if (text.ok()) return std::move(text).value();
  // The failure is recorded on the budget and the run goes on with empty text.
  run.budget->record_limit(resource::LimitReason::ReadFailed);
  return {};
}

std::string current_text(const pipeline::ScoredState& run, const std::string& path) {
  auto bytes = source::read_source_text(run.budget->blob_reader().get(), run.root,
                                          pathutil::to_backslashes(run.root, path));
  // A file that is gone, unreadable or not valid UTF-8 gives the same empty text, so the caller
  // cannot tell these cases apart.
  if (!bytes || !util::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// "#" covers JavaScript's private members, such as "#count".
bool starts_private(std::string_view first_line) {
  return first_line.starts_with("private") || first_line.starts_with("protected") || first_line.starts_with("#");
}

// Exported itself, or a member of an exported owner that is not marked private.
RemovedDefinition removed_of(const ts::OutlineEntry& entry, const std::vector<ts::OutlineEntry>& outline,
                             const std::string& path, const std::string& old_path) {
  RemovedDefinition removed{entry.name, path, lines_text(entry.start_line, entry.end_line), false, std::nullopt};
  // The parent is an index into the outline the entry came from, so the two arguments must belong
  // together.
  const ts::OutlineEntry* owner = entry.parent ? &outline[*entry.parent] : nullptr;
  if (owner) removed.owner = owner->name;
  const std::string_view first = util::trim_white_start(entry.first_line);
  // The base text is judged under the base path, because the path's extension selects the export
  // rule.
  if (is_exported(old_path, entry.name, first)) {
    removed.is_public = true;
  } else if (owner && !starts_private(first)) {
    // With "export class Box {" as owner, the member "size() {" is public through it, while
    // "private size() {" is not.
    removed.is_public = is_exported(old_path, owner->name, util::trim_white_start(owner->first_line));
  }
  return removed;
}

// The definitions of one changed file that its base text had and its current text lacks.
void collect_removed(const AnalysisContext& context, const std::string& path,
                     const std::unordered_map<std::string, std::string>& old_paths,
                     std::vector<RemovedDefinition>& removed, std::unordered_set<std::string>& names) {
  const pipeline::ScoredState& run = *context.state;
  auto renamed = old_paths.find(path);
  // A renamed file has its base text under the old name; without this step git would be asked for
  // a path that did not exist then.
  const std::string old_path = renamed != old_paths.end() ? renamed->second : path;
  const auto before = ts::definition_outline(old_path, base_text(run, context.base_revision, old_path));
  const auto after = ts::definition_outline(path, current_text(run, path));
  if (!before || !after) {
    // A missing outline is recorded as a limit only where a grammar exists; for other languages it
    // is expected.
    if (has_grammar(old_path)) run.budget->limit_file(resource::LimitReason::ReadFailed, old_path);
    return;
  }
  std::unordered_set<std::string> current;
  // Names alone are compared, so a definition that moved within its file or changed its body is
  // not a removal.
  for (const ts::OutlineEntry& entry : *after) current.insert(entry.name);
  for (const ts::OutlineEntry& entry : *before) {
    // `names` is shared by all the files, so a name is traced once, for the first file that lost
    // it.
    if (entry.name.size() < kMinNameBytes || current.contains(entry.name) || names.contains(entry.name)) continue;
    names.insert(entry.name);
    removed.push_back(removed_of(entry, *before, path, old_path));
  }
}

std::vector<RemovedDefinition> removed_definitions(const AnalysisContext& context) {
  std::unordered_map<std::string, std::string> old_paths;
  // The run lists renames as old to new; the map is turned round because hunks hold the new path.
  for (const auto& [old_path, new_path] : context.state->renamed_files) old_paths.emplace(new_path, old_path);
  std::vector<RemovedDefinition> removed;
  std::unordered_set<std::string> names;
  // Each path reads its base text from git and outlines both texts.
  for (const std::string& path : paths_with_removals(*context.state)) {
    // A period of 1 puts a poll before each path, as the work per path is heavy compared with one
    // search hit.
    if (!resource::check_every(0, 1)) break;
    collect_removed(context, path, old_paths, removed, names);
  }
  return removed;
}

// Every code extension as a case-blind glob, in a fixed order.
std::vector<std::string> code_pathspecs() {
  std::vector<std::string> specs;
  for (std::string_view extension : *languages::CODE_EXTENSIONS)
    specs.push_back(":(glob,icase)**/*" + std::string(extension));
  std::sort(specs.begin(), specs.end());
  return specs;
}

// One whole-word search for all names, at most 20 lines per file.
Hits search_names(const pipeline::ScoredState& run, const std::vector<RemovedDefinition>& removed,
                  const std::optional<std::string>& revision) {
  std::vector<std::string> names;
  for (const RemovedDefinition& definition : removed) names.push_back(definition.name);
  const sanitize::PatternArgs patterns = sanitize::grep_pattern_args(names);
  // -F takes the names literally, so a "$" in one is no pattern; -w asks for whole words, -I skips
  // binary files and -z ends paths with a NUL byte.
  std::vector<std::string> args = {"grep", "-n", "-z", "-I", "-F", "-w", "-m", "20"};
  args.insert(args.end(), patterns.args.begin(), patterns.args.end());
  // Git expects the revision before "--" and the pathspecs after it; without a revision the
  // working tree is searched.
  if (revision) args.push_back(*revision);
  args.emplace_back("--");
  for (std::string& spec : code_pathspecs()) args.push_back(std::move(spec));
  auto result = sanitize::run_grep(run.root, args, revision);
  // A failed search leaves the removed definitions in the report with no callers, and the recorded
  // limit shows that the list may be short.
  if (!result.ok()) {
    run.budget->record_limit(resource::LimitReason::ReadFailed);
    return {};
  }
  run.budget->note_paths(result->withheld);
  return std::move(result->hits);
}

// "$" belongs to the token here, so "$item" is not taken for "item", although git's -w accepts
// that match.
bool is_token_char(char32_t cp) { return cp == '_' || cp == '$' || util::is_alphabetic_or_numeric(cp); }

// Each hit under every removed name it holds as a token, once per line.
std::unordered_map<std::string, Hits> hits_by_name(const Hits& hits, const std::unordered_set<std::string>& names) {
  std::unordered_map<std::string, Hits> by_name;
  for (size_t h = 0; h < hits.size() && resource::check_every(h, kHitsPerCheck); ++h) {
    const sanitize::GrepHit& hit = hits[h];
    // The views point into this hit's own text, so the set must not outlive the line.
    std::unordered_set<std::string_view> seen;
    const std::string_view text = hit.text;
    size_t i = 0;
    while (i < text.size()) {
      size_t start = i;
      size_t next = i;
      if (!is_token_char(util::next_code_point(text, next))) {
        i = next;
        continue;
      }
      size_t end = next;
      // `after` is a trial position: `end` moves only once the next character is known to belong
      // to the token, and so stops right behind its last byte.
      while (end < text.size()) {
        size_t after = end;
        if (!is_token_char(util::next_code_point(text, after))) break;
        end = after;
      }
      const std::string_view token = text.substr(start, end - start);
      // For the name "run", the line "a.run(run)" gives the tokens "a", "run" and "run", and the
      // hit is filed once.
      if (names.contains(std::string(token)) && seen.insert(token).second) by_name[std::string(token)].push_back(hit);
      i = end;
    }
  }
  return by_name;
}

// Definitions filed by name between the quiet polls.
constexpr uint64_t kDefinitionsPerCheck = 1024;

// The names' definers among the run's named definition fragments, by the symbol before its "[".
DefinersByName definers_of(const AnalysisContext& context, const std::unordered_set<std::string>& names) {
  DefinersByName definers;
  uint64_t filed = 0;
  for (const auto& [symbol, path] : context.definition_paths) {
    if (!resource::check_every(filed++, kDefinitionsPerCheck)) break;
    // "parse[2]" is filed as "parse"; with no "[" the search gives npos and the whole symbol is
    // taken.
    std::string name = symbol.substr(0, symbol.find('['));
    if (names.contains(name)) definers[std::move(name)].insert(bindings::relative_path(context.state->root, path));
  }
  return definers;
}

// The index holds pointers into run.fragments, so that vector must not grow or be replaced while
// the index is in use.
DefinitionIndex definition_index(const pipeline::ScoredState& run) {
  DefinitionIndex index;
  for (size_t i = 0; i < run.fragments.size() && resource::check_every(i, kFragmentsPerCheck); ++i) {
    const types::Fragment& fragment = run.fragments[i];
    // Fragments without a symbol stay out, which is why the users of the index read `*symbol`
    // unchecked.
    if (!fragment.symbol || !types::is_definition_kind(fragment.kind)) continue;
    index[bindings::relative_path(run.root, fragment.id.path_view())].push_back(&fragment);
  }
  return index;
}

// "pub " and "pub(crate) " dropped from a Rust line.
std::string_view without_pub(std::string_view text) {
  text = util::trim_white_start(text);
  // 11 is the length of "pub(crate) ". Other forms, such as "pub(super) ", are left on the line.
  if (text.starts_with("pub(crate) ")) return text.substr(11);
  if (text.starts_with("pub ")) return text.substr(4);
  return text;
}

std::string_view stem_of(std::string_view path) {
  // "src/net/http.rs" gives "http"; a path without "/" is taken from its start.
  return pathutil::file_stem(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
}

// Rust files that import N from somewhere other than the definition's module.
std::unordered_set<std::string> foreign_rust_uses(const Hits& hits, const std::string& definition_path) {
  // For a definition in src/parser.rs this is "parser::": "use crate::parser::Node;" keeps its
  // file in play, while "use syntax::Node;" rules its file out.
  const std::string qualified = std::string(stem_of(definition_path)) + "::";
  std::unordered_set<std::string> files;
  for (const sanitize::GrepHit& hit : hits) {
    if (hit.path.ends_with(".rs") && without_pub(hit.text).starts_with("use ") &&
        hit.text.find(qualified) == std::string::npos)
      files.insert(hit.path);
  }
  return files;
}

// A private Rust item is visible inside its own module only.
bool inside_rust_module(std::string_view path, std::string_view definition_path) {
  const std::string_view stem = stem_of(definition_path);
  std::string prefix;
  // These files stand for their directory, so src/net/mod.rs covers "src/net"; any other file
  // covers the directory named after it, so src/net.rs gives the same prefix.
  if (stem == "mod" || stem == "lib" || stem == "main") {
    prefix = std::string(bindings::parent_dir(definition_path));
  } else {
    prefix = std::string(definition_path.substr(0, definition_path.size() - edges::base::extension_of(definition_path).size()));
  }
  // The added "/" keeps src/network.rs out of "src/net". An empty prefix is the repository's root
  // and holds everything.
  return prefix.empty() || path == prefix || path.starts_with(prefix + "/");
}

std::optional<size_t> whole_word(std::string_view text, std::string_view name) {
  // With "run" in "rerun(run)", the match at 2 fails because "e" stands before it; the search
  // resumes at 3 and accepts the one at 6.
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || !util::is_script_word_byte(text[at - 1])) && (end == text.size() || !util::is_script_word_byte(text[end]))) return at;
  }
  return std::nullopt;
}

const types::Fragment* enclosing(const DefinitionIndex& index, const std::string& path, uint32_t line) {
  auto fragments = index.find(path);
  if (fragments == index.end()) return nullptr;
  const types::Fragment* best = nullptr;
  for (const types::Fragment* fragment : fragments->second) {
    if (fragment->id.start > line || fragment->id.end < line) continue;
    if (!best || fragment->id.end - fragment->id.start < best->id.end - best->id.start) best = fragment;
  }
  return best;
}

// What one removed name's search needs besides the hit.
struct NameSearch {
  AnalysisContext& context;
  const RemovedDefinition& definition;
  const std::set<std::string>* definers;  // null when no analysed file defines the name
  // Filled by entry_of before the first hit is judged; until then no file is ruled out.
  std::unordered_set<std::string> foreign_uses;
  const DefinitionIndex& index;
};

bool imports_name(NameSearch& search, const sanitize::GrepHit& hit, std::string_view name) {
  // Without an import resolver nothing can be shown to be imported, and the answer is no.
  bindings::BindingContext* imports = search.context.resolvers.imports.get();
  return imports != nullptr && imports_name_from(*imports, hit.path, hit.text, name, search.definition.path);
}

bool passes_rust_rules(const NameSearch& search, const sanitize::GrepHit& hit) {
  if (!hit.path.ends_with(".rs")) return true;
  // A "use" line brings the name in but does not call it, and a file that imports the name from
  // another module means that other item.
  if (without_pub(hit.text).starts_with("use ") || search.foreign_uses.contains(hit.path)) return false;
  const std::string& target = search.definition.path;
  return search.definition.is_public || hit.path == target || inside_rust_module(hit.path, target);
}

// Compares the whole symbol, without cutting it at "[" as definers_of does.
bool defines_name(const DefinitionIndex& index, const std::string& path, std::string_view name) {
  auto fragments = index.find(path);
  return fragments != index.end() && std::any_of(fragments->second.begin(), fragments->second.end(),
                                                 [&](const types::Fragment* f) { return *f->symbol == name; });
}

// Same runtime and no own definition for plain languages; an import for Python and scripts.
bool passes_language_rule(NameSearch& search, const sanitize::GrepHit& hit) {
  const RemovedDefinition& definition = search.definition;
  // One file without module imports is enough for the plain rule, since an import between the two
  // could not be resolved.
  if (bindings::module_family(hit.path) == bindings::ModuleFamily::Other ||
      bindings::module_family(definition.path) == bindings::ModuleFamily::Other)
    return runtime_family(hit.path) == runtime_family(definition.path) &&
           !defines_name(search.index, hit.path, definition.name);
  if (imports_name(search, hit, definition.name)) return true;
  if (!definition.owner) return hit.path == definition.path;
  // A member is seldom imported by name: "box.size()" counts when the file imports the owner, Box,
  // from the definition's file.
  return imports_name(search, hit, *definition.owner) || hit.path == definition.path;
}

// Another file defines the name too: the line must point at ours.
bool passes_other_definers(NameSearch& search, const sanitize::GrepHit& hit) {
  // No analysed file still defines the name, so there is nothing to confuse it with.
  if (search.definers == nullptr) return true;
  const std::string& name = search.definition.name;
  // Stricter than the language rule: importing the owner, or being the definition's own file, no
  // longer suffices.
  if (bindings::module_family(hit.path) != bindings::ModuleFamily::Other) return imports_name(search, hit, name);
  for (const std::string& definer : *search.definers) {
    // With the removed load in src/a.rs and another in src/b.rs, "b::load(x)" is dropped unless
    // the line holds "a::load" or "a.load" too. A line that names neither module passes.
    if (text_names_module(name, hit.text, definer)) return text_names_module(name, hit.text, search.definition.path);
  }
  return true;
}

std::optional<ImpactCaller> accepted_caller(NameSearch& search, const sanitize::GrepHit& hit) {
  const std::string& name = search.definition.name;
  // The path and Rust tests come first, as the later ones may have to read an import table.
  if (!is_code_extension(hit.path) || !passes_rust_rules(search, hit) || !passes_language_rule(search, hit) ||
      !passes_other_definers(search, hit))
    return std::nullopt;
  const SharedText masked = bindings::shared_name(hit.path, hit.text);
  const std::string_view line = *masked;
  if (bindings::is_import_line(line)) return std::nullopt;
  const std::optional<size_t> at = whole_word(line, name);
  if (!at) return std::nullopt;
  const types::Fragment* owner = enclosing(search.index, hit.path, hit.line);
  if (owner) {
    const bool one_line = owner->id.start == owner->id.end;
    // A one-line definition that the change touched is dropped; a longer one stays, even if some
    // of its lines changed.
    if (one_line && overlaps_changed_lines(search.context, owner->id)) return std::nullopt;
    // This line opens a definition of the same name, so it is not a use; later lines inside that
    // definition still count.
    if (*owner->symbol == name && owner->id.start == hit.line) return std::nullopt;
  }
  const std::string_view after = util::trim_white_start(line.substr(*at + name.size()));
  ImpactCaller caller;
  caller.path = hit.path;
  caller.symbol = owner ? owner->symbol : std::nullopt;
  // A hit outside any indexed definition is reported by its own line alone.
  caller.lines = owner ? lines_text(owner->id.start, owner->id.end) : lines_text(hit.line, hit.line);
  caller.weight = 1.0;
  caller.evidence = "name";
  // "load (x)" and "load?.(x)" are calls; "f = load;" is a reference. Only the first whole-word
  // occurrence on the line decides.
  caller.relation = after.starts_with("(") || after.starts_with("?.(") ? "call" : "reference";
  caller.sites = {hit.line};
  return caller;
}

// The note says "or more" because the search keeps at most 20 lines per file, which makes the
// count a lower bound.
std::string too_common_note(std::string_view name, size_t hits) {
  return "`" + std::string(name) + "` is a whole word on " + std::to_string(hits) +
         " or more lines of code; too common to trace by name";
}

RemovedEntry entry_of(NameSearch& search, Hits hits) {
  const RemovedDefinition& definition = search.definition;
  RemovedEntry entry;
  entry.definition.path = definition.path;
  entry.definition.symbol = definition.name;
  entry.definition.lines = definition.lines;
  entry.definition.kind = "removed";
  // Exactly kMaxNameHits hits are still traced; one more and the note replaces the caller list.
  if (hits.size() > kMaxNameHits) {
    entry.definition.unresolved = too_common_note(definition.name, hits.size());
  } else {
    // Must come before the loop, because passes_rust_rules reads this set for each Rust hit, and a
    // "use" line may follow the calls it rules on.
    search.foreign_uses = foreign_rust_uses(hits, definition.path);
    std::vector<ImpactCaller> callers;
    for (size_t h = 0; h < hits.size() && resource::check_every(h, kCallerHitsPerCheck); ++h) {
      if (auto caller = accepted_caller(search, hits[h])) callers.push_back(std::move(*caller));
    }
    entry.definition.callers = merge_callers(std::move(callers));
  }
  const pipeline::ScoredState& run = *search.context.state;
  // Does not depend on the callers: a public removal gets its contract entry even if no caller was
  // found or the name was too common.
  if (definition.is_public && rust_module_is_public(run.budget->blob_reader().get(), run.root, definition.path))
    entry.contract = ContractChange{definition.path, definition.name, "removed_api"};
  return entry;
}

}  // namespace

std::vector<RemovedEntry> search_references(AnalysisContext& context,
                                            const std::optional<std::string>& search_revision) {
  const pipeline::ScoredState& run = *context.state;
  const std::vector<RemovedDefinition> removed = removed_definitions(context);
  // Returning here avoids a grep without any pattern.
  if (removed.empty()) return {};
  std::unordered_set<std::string> names;
  for (const RemovedDefinition& definition : removed) names.insert(definition.name);
  const DefinersByName definers = definers_of(context, names);
  std::unordered_map<std::string, Hits> by_name = hits_by_name(search_names(run, removed, search_revision), names);
  const DefinitionIndex index = definition_index(run);
  std::vector<RemovedEntry> entries;
  for (const RemovedDefinition& definition : removed) {
    if (!run.budget->poll()) break;
    auto listed = definers.find(definition.name);
    // An empty set is passed as null, so passes_other_definers has one case fewer to handle.
    const std::set<std::string>* others = listed != definers.end() && !listed->second.empty() ? &listed->second : nullptr;
    NameSearch search{context, definition, others, {}, index};
    Hits hits;
    // The hits can be moved out, since collect_removed lets a name into `removed` only once.
    if (auto found = by_name.find(definition.name); found != by_name.end()) hits = std::move(found->second);
    entries.push_back(entry_of(search, std::move(hits)));
  }
  return entries;
}

bool is_kotlin_path(std::string_view path) {
  const std::string extension = edges::base::extension_of(path);
  return extension == ".kt" || extension == ".kts";
}

bool imports_name_from(bindings::BindingContext& context, const std::string& importer, std::string_view line,
                       std::string_view name, const std::string& target) {
  const bindings::SharedImportBindings table = bindings::import_bindings(context, importer);
  if (!table) return false;
  // A wildcard import does not list its names, so reaching the target file is taken as enough.
  for (const std::string& module : table->wildcard_modules)
    if (imports_module(context, importer, module, target)) return true;
  for (const auto& [local, binding] : table->names) {
    if (const auto* space = std::get_if<bindings::Namespace>(&binding)) {
      // For a module bound as "util", the line itself must hold "util.load"; the import alone does
      // not show that this name is used.
      const std::string qualified = local + "." + std::string(name);
      if (line.find(qualified) != std::string_view::npos && imports_module(context, importer, space->module, target))
        return true;
    } else if (const auto& member = std::get<bindings::Member>(binding);
               member.name == name && imports_module(context, importer, member.module, target)) {
      return true;
    }
  }
  return false;
}

bool imports_module(bindings::BindingContext& context, const std::string& importer, const std::string& specifier,
                    const std::string& target) {
  const bindings::ModuleResolution resolution = bindings::resolve_module_specifier(context, importer, specifier);
  // The resolved path must equal the target exactly; a specifier that does not resolve is never a
  // match.
  return resolution.kind == bindings::ModuleResolution::Kind::Resolved && resolution.path == target;
}

bool text_names_module(std::string_view name, std::string_view line, std::string_view path) {
  const std::string stem(stem_of(path));
  // For "get" in src/http.rs the line must hold "http::get" or "http.get"; the directories above
  // the file play no part.
  return line.find(stem + "::" + std::string(name)) != std::string_view::npos ||
         line.find(stem + "." + std::string(name)) != std::string_view::npos;
}

}  // namespace tavolin::impact
