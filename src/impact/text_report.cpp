/*
 * Turns a finished ImpactReport into plain text for a terminal or a hook, without changing the
 * report. Control runs top down: one header line, then notes on what was not read, then either the
 * empty body or a block per changed definition followed by the closing lists. The writers append
 * whole lines to one string, so their call order is the output order. Header counts add in the
 * callers and files the report had already dropped, so they can exceed the lines listed below
 * them. Caps on listed items leave a remainder line with the rest.
 */
#include "impact/text_report.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "pipeline/symbol_targeting.hpp"
#include "util/text.hpp"

namespace tavolin::impact {
namespace {

constexpr std::string_view kDash = " \xE2\x80\x94 ";       // " — "
constexpr std::string_view kEllipsis = ", \xE2\x80\xA6";   // ", …"
constexpr size_t kCallersPerPath = 3;
constexpr size_t kListedCandidates = 3;
// Caps the layout-only and untested lists. Lock files, stale references and contracts pass no cap,
// so each item the report holds for them is printed.
constexpr size_t kListCap = 8;
// Only printed here, in the closing sentence about test links. The search depth is not taken from
// it, so a change to how far tests are traced has to be repeated here.
constexpr int kTestHops = 2;
constexpr std::string_view kLayoutTitle =
    "Changed only in comments, formatting or position, which no caller sees (callers not traced):";

std::string location(const std::string& path, const std::optional<std::string>& symbol, const std::string& lines) {
  if (symbol) return path + "::" + *symbol + " (" + lines + ")";
  return path + ":" + lines;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string num(uint64_t value) { return std::to_string(value); }

// The untested count cuts across the other two: a caller is put under resolved or possible first
// and tested for a link separately, so the three do not add up to a total.
struct CallerCounts {
  uint64_t resolved = 0;
  uint64_t possible = 0;
  uint64_t untested = 0;
};

// Counts the callers still in the report, then adds those left out for size. The candidates among
// the omitted must be a part of `truncated`: with 5 truncated, 2 of them candidates, resolved
// grows by 3 and possible by 2.
CallerCounts caller_counts(const ImpactReport& report) {
  CallerCounts counts;
  for (const ChangedDefinition& definition : report.changed)
    for (const ImpactCaller& caller : definition.callers) {
      (is_candidate(caller) ? counts.possible : counts.resolved) += 1;
      if (is_untested(caller)) ++counts.untested;
    }
  counts.resolved += report.truncated - report.truncated_candidates;
  counts.possible += report.truncated_candidates;
  counts.untested += report.untested_omitted;
  return counts;
}

// Each piece brings its own leading comma, so the result can follow the callers phrase directly
// and may be empty. Without known tests the two test counts are left out, since a missing link
// would then say nothing about the code; possible callers are still shown.
std::string callers_suffix(const ImpactReport& report, const CallerCounts& counts) {
  std::string out;
  if (report.tests_known) out += ", " + num(counts.untested) + " without a static test link";
  if (counts.possible > 0) out += ", " + num(counts.possible) + " possible";
  if (report.tests_known && report.untested_definitions > 0)
    out += ", " + num(report.untested_definitions) + " changed definition(s) without a static test link";
  return out;
}

std::string index_tree_head(const std::string& tree) { return tree.substr(0, 10); }

// Names what was analysed. With no index tree, an absent range or exactly "HEAD" reads as
// uncommitted changes, and another range is printed as given. With an index tree, an absent range,
// "staged" or "--cached" (blanks around them ignored) means the staged changes, and anything else
// a snapshot tree.
std::string subject(const ImpactReport& report) {
  if (!report.index_tree) {
    if (!report.range || *report.range == "HEAD") return "uncommitted changes";
    return *report.range;
  }
  std::string_view range = report.range ? util::trim_white(*report.range) : std::string_view();
  if (!report.range || range == "staged" || range == "--cached")
    return "staged changes (index tree " + index_tree_head(*report.index_tree) + ")";
  return "the snapshot tree " + index_tree_head(*report.index_tree);
}


// Called once with each value of `partial`, so that an entry lands in exactly one of the two
// notes. Input order is kept, which later decides the order of the groups.
std::vector<FileParseStatus> entries_where(const std::vector<FileParseStatus>& all, bool partial) {
  std::vector<FileParseStatus> kept;
  for (const FileParseStatus& entry : all)
    if ((entry.reason == "parse_partial") == partial) kept.push_back(entry);
  return kept;
}

void write_notes(std::string& out, const ImpactReport& report) {
  if (auto note = unanalysed_note(entries_where(report.unanalysed_files, false),
                                  "not analysed \xE2\x80\x94 definitions, callers and tests in them are not counted",
                                  report.unanalysed_files_omitted))
    out += *note + "\n";
  // The omitted count went into the note above; passing it here too would report the same files
  // twice.
  if (auto note = unanalysed_note(
          entries_where(report.unanalysed_files, true),
          "analysed only in part \xE2\x80\x94 what sits on the lines the parse broke on is not counted", 0))
    out += *note + "\n";
  if (report.withheld_files > 0) out += "(the withheld files were not read: calls and tests in them are not counted)\n";
  if (!report.limits.empty()) {
    std::vector<std::string> names;
    for (resource::LimitReason reason : report.limits) names.push_back(resource::to_name(reason));
    out += "(partial: " + join(names, ", ") + "; callers may be missing)\n";
  }
}

// The first fact that holds wins: a reaching test, then a registration, then tests elsewhere in
// the same file. `tests_known` only matters when none of them holds, where it separates "searched
// and not found" from "no tests to search".
std::string test_text(const ImpactCaller& caller, bool tests_known) {
  if (caller.tested_by) {
    std::string text = "reachable from tests: " + *caller.tested_by;
    if (caller.tested_via) text += " via " + *caller.tested_via;
    return text;
  }
  if (caller.registered_by)
    return "registered by `@" + *caller.registered_by +
           "`; whatever reads that registry reaches it, which static test links do not follow";
  if (caller.file_tested) return "no static test link (its file has tests)";
  return tests_known ? "no static test link found" : "no test files in view";
}

// Comparing an empty optional with text gives false, so a candidate without a reason falls through
// to the general wording, as does a reason not listed here.
std::string_view candidate_reason_text(const std::optional<std::string>& reason) {
  if (reason == "receiver_unresolved") return "receiver unresolved";
  if (reason == "import_unresolved") return "import not resolved";
  if (reason == "ambiguous_module") return "module ambiguous";
  return "binding unresolved";
}

std::string missed_text(const FileParseStatus& entry) {
  std::string text = entry.path;
  if (!entry.lines.empty()) text += ":" + num(entry.lines.front());
  return text + " (" + std::string(pipeline::parse_status_text(entry.reason)) + ")";
}

// The commit tag starts at two, as a single commit says nothing beyond the change itself. Of the
// files that were not fully analysed but name the definition, two are spelled out: with 5 of them
// the line says 5, shows 2 and ends in "and 2 more" plus one, that is "and 3 more".
void write_definition_head(std::string& out, const ChangedDefinition& definition, bool tests_known) {
  out += "- " + location(definition.path, definition.symbol, definition.lines);
  if (definition.commits >= 2) out += " [touched by " + num(definition.commits) + " commits]";
  if (tests_known && definition.untested) out += std::string(kDash) + "no static test link";
  out += "\n";
  if (definition.unresolved) out += "  - callers not resolved: " + *definition.unresolved + "\n";
  if (!definition.missed_in.empty()) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < definition.missed_in.size() && i < 2; ++i) shown.push_back(missed_text(definition.missed_in[i]));
    out += "  - callers may be missing: named in " + num(definition.missed_in.size()) +
           " file(s) not fully analysed: " + join(shown, ", ");
    if (definition.missed_in.size() > 2) out += " and " + num(definition.missed_in.size() - 2) + " more";
    out += "\n";
  }
  if (definition.compatible_callers > 0)
    out += "  - " + num(definition.compatible_callers) +
           " call site(s), signature-compatible: only fields or parameters with defaults were added\n";
}

struct UnlistedCallers {
  uint64_t count = 0;
  uint64_t untested = 0;
};

// Prints up to three callers per path in report order, then one line per path for the remainder.
// With 5 callers in a.py, three get lines and the last says "and 2 more call site(s) in a.py".
// Both maps are local, so the cap starts again for each definition. Candidates are skipped here
// and left to write_candidate_callers.
void write_resolved_callers(std::string& out, const ChangedDefinition& definition, bool tests_known) {
  std::map<std::string, size_t> listed;
  std::map<std::string, UnlistedCallers> unlisted;  // ordered by path bytes
  for (const ImpactCaller& caller : definition.callers) {
    if (is_candidate(caller)) continue;
    // The lookup creates a zero for a path met for the first time, and the reference lets the
    // increment below update the map.
    size_t& count = listed[caller.path];
    if (count < kCallersPerPath) {
      ++count;
      std::string_view label = caller.relation == "reference" ? "referenced from" : "called from";
      out += "  - " + std::string(label) + " " + location(caller.path, caller.symbol, caller.lines) +
             std::string(kDash) + test_text(caller, tests_known) + "\n";
      continue;
    }
    UnlistedCallers& rest = unlisted[caller.path];
    ++rest.count;
    if (is_untested(caller)) ++rest.untested;
  }
  for (const auto& [path, rest] : unlisted) {
    out += "  - and " + num(rest.count) + " more call site(s) in " + path;
    if (rest.untested > 0 && tests_known) out += ", " + num(rest.untested) + " without a static test link";
    out += "\n";
  }
}

// For 5 candidates the command line form lists three and adds "and 2 more possible caller(s)",
// while the hook form lists none and gives only the total of 5.
void write_candidate_callers(std::string& out, const ChangedDefinition& definition, TextForm form) {
  size_t candidates = 0;
  size_t shown = 0;
  for (const ImpactCaller& caller : definition.callers) {
    if (!is_candidate(caller)) continue;
    ++candidates;
    // The total was raised before this skip, so callers that are not listed still reach the
    // remainder line.
    if (form == TextForm::Hook || shown == kListedCandidates) continue;
    ++shown;
    out += "  - possibly called from " + location(caller.path, caller.symbol, caller.lines) + " (" +
           std::string(candidate_reason_text(caller.reason)) + ")\n";
  }
  if (candidates > shown)
    out += "  - and " + num(candidates - shown) + " " + (form == TextForm::CommandLine ? "more " : "") +
           "possible caller(s) whose binding is unresolved\n";
}

void write_untested_lists(std::string& out, const ImpactReport& report) {
  if (!report.tests_known) return;
  // A run that hit a limit may have missed callers, so the title then claims only that none was
  // found, not that nothing calls them.
  write_bullet_list(out,
                    report.limits.empty() ? "Changed, nothing calls them, no static test link:"
                                          : "Changed, no caller found in this partial run, no static test link:",
                    report.untested_unlisted, kListCap, 0);
  write_bullet_list(out, "Changed, called only from inside the diff, no static test link:",
                    report.untested_called_in_diff, kListCap, 0);
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything. It sees only
// callers still in the report, not the ones omitted for size.
bool any_caller(const ImpactReport& report, bool (*test)(const ImpactCaller&)) {
  for (const ChangedDefinition& definition : report.changed)
    for (const ImpactCaller& caller : definition.callers)
      if (test(caller)) return true;
  return false;
}

void write_closing_lists(std::string& out, const ImpactReport& report) {
  write_bullet_list(out, "Lock files changed (dependency versions moved; what that reaches is not traced):",
                    report.lockfile_changes, std::nullopt, 0);
  write_bullet_list(out, kLayoutTitle, report.layout_only, kListCap, report.layout_only_omitted);
  write_untested_lists(out, report);
  std::vector<std::string> stale;
  for (const StaleReference& ref : report.stale_references)
    stale.push_back(ref.path + ":" + num(ref.line) + " names " + ref.target + " (" + ref.kind + ")");
  write_bullet_list(out, "Still naming a deleted or renamed path:", stale, std::nullopt,
                    report.stale_references_omitted);
  std::vector<std::string> contracts;
  for (const ContractChange& contract : report.contracts)
    contracts.push_back(contract.kind + " " + contract.path + (contract.symbol ? "::" + *contract.symbol : ""));
  write_bullet_list(out, "Contracts changed:", contracts, std::nullopt, report.contracts_omitted);
  if (report.truncated > 0)
    out += "(" + num(report.truncated) + " weaker caller(s) omitted to stay under " + num(report.budget_tokens) +
           " tokens; a larger budget (--budget, budget_tokens) lists them)\n";
  // The explanatory sentences appear only when a remaining caller needs them, which keeps a short
  // report free of notes about matches it does not contain.
  if (any_caller(report, [](const ImpactCaller& c) { return c.evidence == "name"; }))
    out += "Callers outside Python and JS/TS are matched by name in code that names the module, not by a resolved "
           "binding.\n";
  if (any_caller(report, [](const ImpactCaller& c) { return c.tested_by.has_value(); }))
    out += "Test links are static references within " + num(kTestHops) + " call hops, not execution coverage.\n";
}

void write_empty_body(std::string& out, const ImpactReport& report) {
  if (!report.changed_files.empty() || !report.untracked_files.empty() || !report.deleted_files.empty()) {
    // When all that is reported is layout changes and no definition was traced, this sentence is
    // left out: callers were never looked for, and the layout title already says so.
    if (report.layout_only.empty() || report.traced_definitions > 0)
      out += "No resolved static callers outside the diff in the analysed scope.\n";
    write_bullet_list(out, kLayoutTitle, report.layout_only, kListCap, report.layout_only_omitted);
    write_untested_lists(out, report);
    return;
  }
  // Withheld files may themselves have changed, so "No changes" could be false. The header and the
  // notes have already reported them.
  if (report.withheld_files > 0) return;
  out += "No changes to analyse.";
  if (report.staged_changes)
    out += " There are no unstaged changes; the range \"staged\" analyses the staged ones.";
  else if (!report.index_tree && !report.symbol && (!report.range || *report.range == "HEAD"))
    out += " The working tree matches HEAD; HEAD~1..HEAD is the last commit.";
  out += "\n";
}

}  // namespace

// A symbol query counts definitions, a diff counts files. Deleted files are added to the changed
// ones: 4 changed, 2 omitted and 1 deleted give "7 changed file(s) (1 deleted)". Untracked files
// are counted apart.
std::string header_line(const ImpactReport& report) {
  CallerCounts counts = caller_counts(report);
  std::string suffix = callers_suffix(report, counts);
  if (report.symbol) {
    uint64_t definitions = report.changed.size() + report.definitions_omitted;
    return "tavolin impact for symbol " + *report.symbol + ": " + num(definitions) + " definition(s)" +
           withheld_suffix(report, "file(s) naming it") + ", " + callers_phrase(report, counts.resolved, "") + suffix +
           "\n";
  }
  uint64_t files = report.changed_files.size() + report.changed_files_omitted + report.deleted_files.size();
  std::string out = "tavolin impact for " + subject(report) + ": " + num(files) + " changed file(s)";
  if (!report.deleted_files.empty()) out += " (" + num(report.deleted_files.size()) + " deleted)";
  uint64_t untracked = report.untracked_files.size() + report.untracked_files_omitted;
  if (untracked > 0) out += ", " + num(untracked) + " untracked";
  out += withheld_suffix(report, "file(s)");
  // Once some file could not be fully analysed, the claim about callers is narrowed to the
  // analysed files.
  std::string_view scope =
      report.unanalysed_files.empty() ? " outside the diff" : " outside the diff in the analysed files";
  return out + ", " + callers_phrase(report, counts.resolved, scope) + suffix + "\n";
}

std::string render_text(const ImpactReport& report, TextForm form) {
  std::string out = header_line(report);
  write_notes(out, report);
  // The closing lists are not reached from here, so write_empty_body prints the layout-only and
  // untested lists itself.
  if (report.empty) {
    write_empty_body(out, report);
    return out;
  }
  for (const ChangedDefinition& definition : report.changed) {
    write_definition_head(out, definition, report.tests_known);
    write_resolved_callers(out, definition, report.tests_known);
    write_candidate_callers(out, definition, form);
  }
  write_closing_lists(out, report);
  return out;
}

// `extra` is the number of items dropped before the list got here. Ten items with a cap of 8 and
// an extra of 3 print 8 lines and "and 5 more". With no items but some extra, the title is still
// written, followed by the count alone; with neither, nothing is.
void write_bullet_list(std::string& out, std::string_view title, const std::vector<std::string>& items,
                       std::optional<size_t> cap, uint64_t extra) {
  if (items.empty() && extra == 0) return;
  out += title;
  out += "\n";
  size_t shown = cap ? std::min(*cap, items.size()) : items.size();
  for (size_t i = 0; i < shown; ++i) out += "  - " + items[i] + "\n";
  uint64_t rest = extra + (items.size() - shown);
  if (rest > 0) out += "  - and " + num(rest) + " more\n";
}

std::string withheld_suffix(const ImpactReport& report, std::string_view noun) {
  uint64_t partial = 0;
  for (const FileParseStatus& entry : report.unanalysed_files)
    if (entry.reason == "parse_partial") ++partial;
  // Omitted entries count as not analysed at all. With 5 entries, 2 of them partial, and 3
  // omitted, this gives 6, and the 2 are reported separately. Partial entries are among those
  // listed, so the subtraction cannot go below zero.
  uint64_t not_analysed = report.unanalysed_files.size() + report.unanalysed_files_omitted - partial;
  std::string out;
  if (report.withheld_files > 0)
    out += ", " + num(report.withheld_files) + " " + std::string(noun) + " withheld by ignore rules";
  if (not_analysed > 0) out += ", " + num(not_analysed) + " not analysed";
  if (partial > 0) out += ", " + num(partial) + " analysed only in part";
  return out;
}

std::string callers_phrase(const ImpactReport& report, uint64_t resolved, std::string_view suffix) {
  uint64_t unresolved = 0;
  for (const ChangedDefinition& definition : report.changed)
    if (definition.unresolved) ++unresolved;
  std::string phrase;
  // The bare phrase needs every listed definition to be unresolved and no caller found. If 1 of 3
  // is unresolved and none has callers, the text is "0 caller(s)" plus a remark on the one symbol.
  // The check for more than zero keeps an empty list from matching.
  if (resolved == 0 && unresolved > 0 && unresolved == report.changed.size()) {
    phrase = "callers unresolved";
  } else {
    phrase = num(resolved) + " caller(s)" + std::string(suffix);
    if (unresolved > 0) phrase += ", callers unresolved for " + num(unresolved) + " symbol(s)";
  }
  if (!report.limits.empty()) phrase += " found in a partial run";
  return phrase;
}

// Builds one bracketed line with a count and at most two sample paths per group. An empty list
// gives no note, whatever `omitted` holds.
std::optional<std::string> unanalysed_note(const std::vector<FileParseStatus>& entries, std::string_view label,
                                           uint64_t omitted) {
  if (entries.empty()) return std::nullopt;
  // Groups by (language, reason), in the order of their first entry.
  std::vector<std::pair<const FileParseStatus*, std::vector<std::string>>> groups;
  // The groups keep a pointer to their first entry for its language and reason, which stays valid
  // because `entries` is not altered while the note is built.
  for (const FileParseStatus& entry : entries) {
    std::string key = entry.path;
    if (entry.reason == "parse_partial" && !entry.lines.empty()) key += ":" + num(entry.lines.front());
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return g.first->language == entry.language && g.first->reason == entry.reason;
    });
    if (group == groups.end()) groups.push_back({&entry, {std::move(key)}});
    else group->second.push_back(std::move(key));
  }
  std::vector<std::string> texts;
  for (const auto& [first, keys] : groups) {
    std::vector<std::string> shown(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(2, keys.size())));
    std::string text = num(keys.size()) + " " + first->language.value_or("code") + " (" +
                       std::string(pipeline::parse_status_text(first->reason)) + "): " + join(shown, ", ");
    // The ellipsis constant carries its own comma, so it follows the joined paths directly. The
    // count at the start of the group still covers the paths not shown.
    if (keys.size() > 2) text += kEllipsis;
    texts.push_back(std::move(text));
  }
  std::string note = "(" + std::string(label) + ": " + join(texts, "; ");
  if (omitted > 0) note += " and " + num(omitted) + " more";
  return note + ")";
}

}  // namespace tavolin::impact
