/*
 * Turns the name of a definition into a change set, as though the lines of that definition had
 * just been edited. target_symbol drives the path: it parses the query, greps for files holding
 * the last segment as a word, cuts that list to the candidate limit, parses the files into
 * fragments and turns the matching fragments into ranges and a synthetic diff. The matching
 * helpers return pointers into the fragment vector that target_symbol holds, so that vector must
 * outlive their results. When nothing matches, the parse checks run over the same file list to say
 * in the error which files were not fully analysed.
 */
#include "pipeline/symbol_targeting.hpp"

#include <algorithm>
#include <unordered_set>

#include "edges/base.hpp"
#include "edges/semantic/jvm_toolkit.hpp"
#include "facts/kotlin/cache.hpp"
#include "fragmentation/parse_stage.hpp"
#include "languages/detection.hpp"
#include "languages/extensions.hpp"
#include "languages/registry.hpp"
#include "parsers/parse_health.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/request/lockfiles.hpp"
#include "sanitize/grep.hpp"
#include "source/source_reader.hpp"
#include "source/source_text.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::pipeline {
namespace {

using types::Fragment;
using types::FragmentKind;

constexpr std::string_view kMalformedPrefix = "--symbol takes NAME, PATH:NAME or a qualified Owner.NAME, got ";
// Paths beyond this number in one status group are counted, not named: six files print four names
// and "and 2 more".
constexpr size_t kListedPerGroup = 4;

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// Digits and "-" are refused at the start of a segment but accepted after it, so "my-func2" passes
// and "2func" does not.
bool starts_identifier(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp) || cp == '$' || cp == '_';
  return util::is_alphabetic(cp);
}

bool continues_identifier(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp) || is_ascii_digit(cp) || cp == '$' || cp == '-' || cp == '_';
  return util::is_alphabetic_or_numeric(cp);
}

// Works on code points, with next_code_point advancing i. Refusing an empty segment is what
// rejects "a..b", "a." and an empty query, since query_segments keeps empty pieces.
bool is_identifier(std::string_view segment) {
  if (segment.empty()) return false;
  size_t i = 0;
  if (!starts_identifier(util::next_code_point(segment, i))) return false;
  while (i < segment.size()) {
    if (!continues_identifier(util::next_code_point(segment, i))) return false;
  }
  return true;
}

// The last ":" with no ":" beside it, unless it is the first character.
std::optional<size_t> path_colon(std::string_view query) {
  // Scanning from the right, "src/a.cpp:ns::run" passes over both colons of "::" and stops at the
  // one after ".cpp".
  for (size_t i = query.size(); i-- > 0;) {
    if (query[i] != ':') continue;
    const bool before = i > 0 && query[i - 1] == ':';
    const bool after = i + 1 < query.size() && query[i + 1] == ':';
    if (before || after) continue;
    // A leading colon stays in the name text, where the identifier test then rejects it, so ":run"
    // is malformed and does not become a query with an empty path.
    if (i == 0) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

bool is_container_kind(FragmentKind kind) {
  return kind == FragmentKind::Class || kind == FragmentKind::Struct || kind == FragmentKind::Interface;
}

std::string file_name_of(std::string_view path) { return std::string(pathutil::file_name(path).value_or("")); }

// A Kotlin declaration names its owner in its facts: the innermost enclosing
// type or the receiver of an extension. Without text, facts or declaration
// the other owner tests decide.
std::optional<bool> kotlin_owner_verdict(const std::string& root, const Fragment& fragment, std::string_view owner) {
  // An empty result means that the facts cannot tell, which is different from false: belongs_to
  // takes false as final and goes on to its other tests only on an empty result.
  if (!fragment.symbol) return std::nullopt;
  const resource::BudgetHandle budget = resource::current_budget();
  const std::shared_ptr<source::SourceReader> reader = budget ? budget->blob_reader() : nullptr;
  const std::optional<std::string> text =
      source::read_source_text(reader.get(), root, std::string(fragment.id.path_view()));
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  const facts::kotlin::SharedKotlinFacts facts = facts::kotlin::facts_for_source(*text);
  if (!facts) return std::nullopt;
  const facts::kotlin::KotlinDeclaration* declaration =
      facts::kotlin::innermost_declaration(facts->declarations, *fragment.symbol, fragment.id.start);
  if (!declaration) return std::nullopt;
  // Either the innermost owner or the receiver is enough, so an extension of String declared
  // inside Util answers to both "Util" and "String". Outer owners further up do not count.
  return (!declaration->owners.empty() && declaration->owners.back() == owner) ||
         (declaration->receiver && *declaration->receiver == owner);
}

bool is_kotlin_file(std::string_view path) {
  const std::string extension = edges::base::extension_of(path);
  return extension == ".kt" || extension == ".kts";
}

size_t indent_of(const Fragment& fragment) { return edges::semantic::jvm::first_code_line_indent(fragment.content_view()); }

// The class, struct or interface of the same file that holds the fragment:
// the innermost one spanning it, else the last one before it indented less.
const Fragment* container_of(const Fragment& fragment, std::span<const Fragment> fragments) {
  // Two candidates are tracked in one pass, because a type's fragment may or may not cover the
  // lines of its members.
  const Fragment* spanning = nullptr;
  const Fragment* indented = nullptr;
  const size_t own_indent = indent_of(fragment);
  for (const Fragment& other : fragments) {
    // The fragment is recognised by its address, so it must be an element of the span itself; a
    // copy of a class would be found as its own container.
    if (&other == &fragment || !is_container_kind(other.kind)) continue;
    if (other.id.path_view() != fragment.id.path_view() || other.id.start > fragment.id.start) continue;
    if (other.id.end >= fragment.id.end && (!spanning || other.id.start >= spanning->id.start)) spanning = &other;
    if (indent_of(other) < own_indent && (!indented || other.id.start >= indented->id.start)) indented = &other;
  }
  return spanning ? spanning : indented;
}

// The tests run in order and the first success decides. The file stem counts as an owner, so
// "parser.run" accepts a run defined anywhere in parser.py, even outside a type of that name.
bool belongs_to(const std::string& root, const Fragment& fragment, std::string_view owner,
                std::span<const Fragment> fragments) {
  if (is_kotlin_file(fragment.id.path_view())) {
    if (std::optional<bool> verdict = kotlin_owner_verdict(root, fragment, owner)) return *verdict;
  }
  if (pathutil::file_stem(file_name_of(fragment.id.path_view())) == owner) return true;
  const Fragment* container = container_of(fragment, fragments);
  return container && container->symbol == owner;
}

// The comparison is exact, so a fragment whose own symbol is "Owner.run" answers to that whole
// text and not to "run".
bool defines(const Fragment& fragment, std::string_view symbol) {
  return types::is_definition_kind(fragment.kind) && fragment.symbol && *fragment.symbol == symbol;
}

// The query's path is taken below each requested path: "a.py" with the paths "src/" and "lib"
// gives "src/a.py" and "lib/a.py".
std::vector<std::string> search_paths(const SymbolQuery& query, const std::vector<std::string>& paths) {
  if (!query.path) return paths;
  const std::string path = pathutil::to_forward_slashes(*query.path);
  if (paths.empty()) return {path};
  std::vector<std::string> joined;
  for (std::string base : paths) {
    while (base.ends_with('/')) base.pop_back();
    joined.push_back(base + "/" + path);
  }
  return joined;
}

// More files than the cap: those that match the definition pattern first,
// each part in its order, then cut to the cap.
void keep_likely_definitions(const std::string& root, const SymbolQuery& query, const std::vector<std::string>& paths,
                             std::vector<std::string>& files) {
  std::unordered_set<std::string> matching;
  auto defining = sanitize::grep_files(root, {"-E", "-e", definition_pattern(query.name)}, paths);
  // If this second grep fails, nothing is marked as matching, the partition moves nothing and the
  // cut simply keeps the first files of the list.
  if (defining.ok()) matching.insert(defining->files.begin(), defining->files.end());
  // With 300 files of which 10 match, the result is those 10 followed by the first 246 of the
  // others.
  std::stable_partition(files.begin(), files.end(), [&](const std::string& f) { return matching.count(f) > 0; });
  // The caller has already checked that the list is longer than the limit; on a shorter one,
  // resize would append empty paths.
  files.resize(kSymbolCandidateLimit);
}

// A symbol equal to the whole qualified text takes precedence over working out the owner. "A::run"
// is compared as "A.run" here, because qualified is joined with dots. For a bare name both passes
// look for the same symbol.
std::vector<const Fragment*> find_definitions(const std::string& root, std::span<const Fragment> fragments,
                                              const SymbolQuery& query) {
  std::vector<const Fragment*> found;
  for (const Fragment& fragment : fragments) {
    if (defines(fragment, query.qualified)) found.push_back(&fragment);
  }
  if (!found.empty()) return found;
  return definition_matches(root, fragments, query.name, query.owner);
}

void append_definition_diff(std::string& diff, const std::string& relative, const Fragment& fragment) {
  const std::string start = std::to_string(fragment.id.start);
  const std::string count = std::to_string(fragment.id.end - fragment.id.start + 1);
  diff += "diff --git a/" + relative + " b/" + relative + "\n--- a/" + relative + "\n+++ b/" + relative + "\n@@ -" +
          start + "," + count + " +" + start + "," + count + " @@\n";
  util::for_each_line(fragment.content_view(), [&](std::string_view line) {
    diff += "+";
    diff.append(line);
    diff += "\n";
  });
}

std::unique_ptr<ChangeSet> definitions_change_set(const std::string& root, const std::vector<const Fragment*>& found,
                                                  uint64_t withheld, platform::Instant start) {
  auto set = std::make_unique<ChangeSet>();
  std::unordered_set<std::string> listed;
  std::string diff;
  for (const Fragment* fragment : found) {
    const std::string_view path = fragment->id.path_view();
    // Both ends of a fragment are inclusive, so a definition on a single line counts 1.
    const uint32_t count = fragment->id.end - fragment->id.start + 1;
    ChangedRange range;
    range.path = fragment->id.path;
    range.new_start = range.old_start = fragment->id.start;
    range.new_count = range.old_count = count;
    set->ranges.push_back(std::move(range));
    // A path with no form relative to the root is still written to the diff, in full and with
    // forward slashes.
    const std::string relative = relative_form(root, path).value_or(pathutil::to_forward_slashes(std::string(path)));
    append_definition_diff(diff, relative, *fragment);
    // Two definitions in one file give two ranges but one changed file; paths with the same
    // comparison key are one file, and the first spelling is kept.
    if (listed.insert(pathutil::comparison_key(path)).second) set->changed_files.emplace_back(path);
  }
  set->diff_text = std::make_shared<const std::string>(std::move(diff));
  set->policy_excluded_count = withheld;
  set->elapsed_ms = platform::elapsed_ms(start);
  return set;
}

std::optional<std::string_view> parse_status(const std::string& root, const std::string& path,
                                             std::span<const Fragment> fragments,
                                             const resource::BudgetHandle& budget) {
  // One definition fragment from this path is enough to turn "parse_failed" into "parse_partial".
  // Paths are compared as plain text, so the file list and the fragments must spell them alike.
  const bool defines = std::ranges::any_of(
      fragments, [&](const Fragment& f) { return types::is_definition_kind(f.kind) && f.id.path_view() == path; });
  std::optional<ParseCheck> check = parse_check(budget ? budget->blob_reader().get() : nullptr, root, path, defines);
  if (!check) return std::nullopt;
  return check->reason;
}

// The key is the label printed in the parentheses, so files share a group exactly when their label
// would read the same.
struct StatusGroup {
  std::string key;
  std::vector<std::string> paths;
};

// "(python: parse failed) a.py, b.py and 3 more", one group per language and status.
std::string status_groups(const std::string& root, const std::vector<std::string>& files,
                          std::span<const Fragment> fragments, const resource::BudgetHandle& budget, size_t& counted) {
  std::vector<StatusGroup> groups;
  counted = 0;
  for (const std::string& path : files) {
    std::optional<std::string> relative = relative_form(root, path);
    // A file skipped here, or for having no status, is left out of counted too, so the total in
    // the message agrees with the paths listed or summed up under "more".
    if (!relative) continue;
    std::optional<std::string_view> status = parse_status(root, path, fragments, budget);
    if (!status) continue;
    ++counted;
    std::optional<std::string_view> language = languages::language_for_path(path);
    std::string key = (language ? std::string(*language) + ": " : std::string()) + std::string(parse_status_text(*status));
    auto group = std::ranges::find(groups, key, &StatusGroup::key);
    // Inserting can reallocate the vector and invalidate the old iterator, so group takes the one
    // that insert returns. Appending at the end keeps the groups in the order first met.
    if (group == groups.end()) group = groups.insert(groups.end(), StatusGroup{std::move(key), {}});
    group->paths.push_back(std::move(*relative));
  }
  std::string text;
  for (const StatusGroup& group : groups) {
    if (!text.empty()) text += "; ";
    text += "(" + group.key + ") ";
    for (size_t i = 0; i < group.paths.size() && i < kListedPerGroup; ++i) text += (i > 0 ? ", " : "") + group.paths[i];
    if (group.paths.size() > kListedPerGroup)
      text += " and " + std::to_string(group.paths.size() - kListedPerGroup) + " more";
  }
  return text;
}

// The naming argument is the count before the cut and files is the list after it; the "searched
// 256 of the 300" wording depends on that difference.
SymbolQueryError not_found(const std::string& root, const SymbolQuery& query, size_t naming,
                           const std::vector<std::string>& files, std::span<const Fragment> fragments,
                           const resource::BudgetHandle& budget) {
  std::string message = "no definition of " + util::quoted(query.qualified) + " found";
  if (query.path) message += " in " + *query.path;
  if (naming > kSymbolCandidateLimit)
    message += " (searched " + std::to_string(kSymbolCandidateLimit) + " of the " + std::to_string(naming) +
               " files naming it)";
  size_t counted = 0;
  const std::string groups = status_groups(root, files, fragments, budget, counted);
  if (counted > 0)
    message += " in the analysed files; " + std::to_string(counted) +
               " file(s) naming it were read as text, so a definition or caller there is not seen: " + groups;
  // The false flag marks a well-formed query that matched nothing; parse_symbol_query passes true
  // for a malformed one.
  return SymbolQueryError{std::move(message), false};
}

}  // namespace

// The outer loop cuts at "::" and the inner one at ".", so "a::b.c" gives a, b and c. The last
// piece is stored before each loop ends, which is why "A::" gives "A" and an empty segment, and
// why the result has at least one element.
std::vector<std::string> query_segments(std::string_view name_text) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    const size_t end = name_text.find("::", start);
    std::string_view piece = name_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t from = 0;
    while (true) {
      const size_t dot = piece.find('.', from);
      segments.emplace_back(piece.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return segments;
}

Result<SymbolQuery, SymbolQueryError> parse_symbol_query(std::string_view query) {
  SymbolQuery parsed;
  std::string_view name_text = query;
  if (std::optional<size_t> colon = path_colon(query)) {
    parsed.path = std::string(query.substr(0, *colon));
    name_text = query.substr(*colon + 1);
  }
  parsed.segments = query_segments(name_text);
  // This check must come before the fields below are filled, since an empty or odd segment would
  // otherwise reach the grep as a name.
  if (!std::ranges::all_of(parsed.segments, is_identifier))
    return make_err(SymbolQueryError{std::string(kMalformedPrefix) + util::quoted(query), true});
  for (const std::string& segment : parsed.segments) parsed.qualified += (parsed.qualified.empty() ? "" : ".") + segment;
  parsed.name = parsed.segments.back();
  // In "a.b.run" the owner is b; the leading a matters only through qualified, in the first pass
  // of find_definitions.
  if (parsed.segments.size() >= 2) parsed.owner = parsed.segments[parsed.segments.size() - 2];
  return parsed;
}

namespace {

// Two things are needed: a language spec for the path and an entry in the grammar registry under
// that spec's name.
bool has_grammar(const std::string& path) {
  const parsers::tree_sitter_strategy::LanguageSpec* spec = parsers::tree_sitter_strategy::spec_for_path(path);
  return spec && languages::GRAMMAR_REGISTRY->find(spec->name);
}

bool is_code_path(const std::string& path) {
  return languages::CODE_EXTENSIONS->count(edges::base::extension_of(path)) != 0;
}

}  // namespace

std::optional<ParseCheck> parse_check(source::SourceReader* reader, const std::string& root, const std::string& path,
                                      bool defines) {
  // The two cheap tests come before the read, so text is loaded only for a file that can be
  // parsed. parse_check_reads repeats these conditions and must change together with them.
  if (!is_code_path(path)) return std::nullopt;
  if (!has_grammar(path)) return ParseCheck{"no_grammar", {}};
  std::optional<std::string> bytes = source::read_source_text(reader, root, path);
  // A failed read gives no check at all, not an "unreadable" status, so not_found does not count
  // such a file.
  if (!bytes) return std::nullopt;
  return parse_check_of_text(path, *bytes, defines);
}

bool parse_check_reads(const std::string& path) { return is_code_path(path) && has_grammar(path); }

std::optional<ParseCheck> parse_check_of_text(const std::string& path, const std::string& bytes, bool defines) {
  using Kind = parsers::tree_sitter_strategy::ParseOutcome::Kind;
  // Invalid byte sequences are replaced first, so a file in another encoding still reaches the
  // parser as valid UTF-8.
  auto outcome = parsers::tree_sitter_strategy::parse_outcome(path, util::lossy_utf8(bytes));
  switch (outcome.kind) {
    case Kind::TimedOut:
      // The reason is a view of a string literal, so a ParseCheck can outlive the path and the
      // text it was made from.
      return ParseCheck{"parse_timeout", {}};
    case Kind::ErrorLines:
      return ParseCheck{defines ? "parse_partial" : "parse_failed", std::move(outcome.lines)};
    default:
      return std::nullopt;
  }
}

// The "unreadable" and "too_large" statuses do not come from parse_check; they are worded here for
// callers that set them. "parse_failed" has no branch of its own and relies on the final return.
std::string_view parse_status_text(std::string_view status) {
  if (status == "parse_timeout") return "parse timed out";
  if (status == "parse_partial") return "parsed with errors";
  if (status == "no_grammar") return "no grammar in this build";
  if (status == "unreadable") return "could not be read";
  if (status == "too_large") return "over the size cap";
  return "parse failed";
}

// The first alternative is a keyword before the name, with room for a parenthesised receiver, as
// in "func (s *Store) run("; the second is a name bound to a function, as in "run = async".
// Neither takes "run" from "runner", and the second skips "obj.run =" because of the dot. In
// target_symbol the pattern only ranks files; the parsed fragments decide what is a definition.
std::string definition_pattern(std::string_view name) {
  std::string escaped;
  for (char c : name) {
    // Of these characters only "$" can occur in a parsed query segment; unescaped, it would be an
    // end-of-line anchor.
    if (std::string_view("\\.[]()*+?{}|^$").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return "((def|class|fn|fun|func|function|struct|interface|trait|enum|type|typealias|module|const|let|var|val|object|"
         "define)[[:space:]]+(\\([^)]*\\)[[:space:]]*)?[\"']?" +
         escaped + "([^[:alnum:]_$]|$))|((^|[^[:alnum:]_$.])" + escaped +
         "[[:space:]]*[:=][[:space:]]*(function|async|\\())";
}

// The whole span is handed to belongs_to, because the container of a match may be any other
// fragment of its file. The results point into that span.
std::vector<const Fragment*> definition_matches(const std::string& root, std::span<const Fragment> fragments,
                                                std::string_view name,
                                                const std::optional<std::string>& owner) {
  std::vector<const Fragment*> matches;
  for (const Fragment& fragment : fragments) {
    if (!defines(fragment, name)) continue;
    if (!owner || belongs_to(root, fragment, *owner, fragments)) matches.push_back(&fragment);
  }
  return matches;
}

RunResult<CollectedChanges> target_symbol(const std::string& root, const std::vector<std::string>& paths,
                                          std::string_view query_text, const resource::BudgetHandle& budget,
                                          platform::Instant start) {
  auto parsed = parse_symbol_query(query_text);
  if (!parsed.ok()) return make_err(RunError(std::move(parsed).error()));
  const SymbolQuery& query = parsed.value();
  const std::vector<std::string> searched = search_paths(query, paths);
  // Only the last segment is searched for, so a file that defines the member without spelling its
  // owner next to it is still found.
  auto naming = sanitize::grep_word_args(root, query.name, searched);
  if (!naming.ok()) return make_err(RunError(std::move(naming).error()));
  std::vector<std::string> files = std::move(naming->files);
  // Lockfiles go before the count is taken, so they neither use up places under the limit nor show
  // in the numbers of the error.
  std::erase_if(files, [](const std::string& path) { return is_lockfile(path); });
  const size_t naming_count = files.size();
  if (naming_count > kSymbolCandidateLimit) {
    keep_likely_definitions(root, query, searched, files);
    if (budget) budget->record_limit(resource::LimitReason::CandidateLimit);
  }
  fragmentation::ParseRequest parse;
  // The list is copied, not moved, because not_found still needs it after the parse.
  parse.files = files;
  parse.root = root;
  parse.must_parse = true;
  parse.budget = budget ? budget : resource::RunBudget::unbounded();
  types::FragmentIdSet seen;
  const std::vector<Fragment> fragments = fragmentation::parse_files(parse, seen);
  const std::vector<const Fragment*> found = find_definitions(root, fragments, query);
  // The budget may be null here, unlike the one in the parse request; parse_status allows for
  // that.
  if (found.empty()) return make_err(RunError(not_found(root, query, naming_count, files, fragments, budget)));
  return CollectedChanges(definitions_change_set(root, found, naming->withheld.size(), start));
}

}  // namespace tavolin::pipeline
