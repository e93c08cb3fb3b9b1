/*
 * Pins the exact wording of the impact report by comparing rendered text with literals. Small
 * builders make callers, definitions and reports with fixed paths and line spans, and each test
 * then sets the fields whose effect it checks. Some tests compare the whole text or just the
 * header cut out by first_line; others search for a block of several lines, which also fixes the
 * order and adjacency of those lines. The helpers for the callers phrase, bullet lists and notes
 * on unanalysed files are also called directly, to reach their edge cases.
 */
#include <gtest/gtest.h>

#include "impact/text_report.hpp"

namespace tavolin::impact {
namespace {

ImpactCaller resolved(std::string path, std::string lines = "1-2") {
  ImpactCaller c;
  c.path = std::move(path);
  c.lines = std::move(lines);
  c.evidence = "resolved";
  return c;
}

// Starts from resolved(), so path and the default lines "1-2" are alike and a difference in the
// output comes from evidence and reason.
ImpactCaller candidate(std::string path, std::optional<std::string> reason = std::nullopt) {
  ImpactCaller c = resolved(std::move(path));
  c.evidence = "candidate";
  c.reason = std::move(reason);
  return c;
}

// These fixed values are the source of "src/a.py::f (3-9)" in the expected texts; a change here
// breaks those literals.
ChangedDefinition definition(std::vector<ImpactCaller> callers) {
  ChangedDefinition d;
  d.path = "src/a.py";
  d.symbol = "f";
  d.lines = "3-9";
  d.kind = "function";
  d.callers = std::move(callers);
  return d;
}

// The empty flag follows the definitions, not changed_files, which holds one path here in either
// case. Tests that fill an ImpactReport by hand have to set the flag themselves when they need it
// false.
ImpactReport report_with(std::vector<ChangedDefinition> changed) {
  ImpactReport r;
  r.changed_files = {"src/a.py"};
  r.changed = std::move(changed);
  r.empty = r.changed.empty();
  return r;
}

// For text without a newline, find gives npos and substr returns the whole string.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ImpactTextReport, CleanWorkTree) {
  EXPECT_EQ(render_text(ImpactReport{}, TextForm::CommandLine),
            "tavolin impact for uncommitted changes: 0 changed file(s), 0 caller(s) outside the diff\n"
            "No changes to analyse. The working tree matches HEAD; HEAD~1..HEAD is the last commit.\n");
  // With an explicit range, the hint about the working tree and the last commit is left out.
  ImpactReport range;
  range.range = "HEAD~3";
  EXPECT_EQ(render_text(range, TextForm::CommandLine),
            "tavolin impact for HEAD~3: 0 changed file(s), 0 caller(s) outside the diff\nNo changes to analyse.\n");
  // Withheld files alone replace "No changes to analyse", since something did change even though
  // it was not read.
  ImpactReport withheld;
  withheld.withheld_files = 2;
  EXPECT_EQ(render_text(withheld, TextForm::CommandLine),
            "tavolin impact for uncommitted changes: 0 changed file(s), 2 file(s) withheld by ignore rules, 0 "
            "caller(s) outside the diff\n(the withheld files were not read: calls and tests in them are not counted)\n");
}

TEST(ImpactTextReport, Subjects) {
  struct Case {
    std::optional<std::string> range;
    std::optional<std::string> tree;
    std::string subject;
  };
  // Without a tree, only the exact text "HEAD" reads as uncommitted changes: "HEAD " keeps its
  // space and is shown as a range. With a tree, an absent range, "--cached" or "staged" with
  // spaces around it means staged changes, and "HEAD" means a snapshot. Tree ids are cut to ten
  // characters, while a shorter one such as "0123" is shown whole.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "uncommitted changes"},
      {"HEAD", std::nullopt, "uncommitted changes"},
      {"HEAD ", std::nullopt, "HEAD "},
      {"main..feature", std::nullopt, "main..feature"},
      {std::nullopt, "0123456789abcdef", "staged changes (index tree 0123456789)"},
      {"  staged ", "0123456789abcdef", "staged changes (index tree 0123456789)"},
      {"--cached", "0123", "staged changes (index tree 0123)"},
      {"HEAD", "0123456789abcdef", "the snapshot tree 0123456789"},
  };
  for (const Case& c : cases) {
    ImpactReport r;
    r.range = c.range;
    r.index_tree = c.tree;
    EXPECT_EQ(first_line(render_text(r, TextForm::CommandLine)),
              "tavolin impact for " + c.subject + ": 0 changed file(s), 0 caller(s) outside the diff");
  }
}

TEST(ImpactTextReport, HeaderCountsAndSuffixes) {
  // The header adds omitted entries to listed ones. One resolved caller plus 3 truncated gives 3 +
  // 1 - 1 = 3 callers, because the listed candidate is not counted among them and one truncated
  // caller is itself a candidate. Possible callers are 1 listed + 1 truncated = 2. The listed
  // resolved caller is tested, so the single caller without a test link comes from
  // untested_omitted.
  ImpactCaller tested = resolved("b.py");
  tested.tested_by = "t.py::test_b (1-2)";
  ImpactReport r = report_with({definition({tested, candidate("c.py")})});
  r.tests_known = true;
  r.untested_definitions = 2;
  r.deleted_files = {"old.py"};
  // Untracked files get a count of their own, while the deleted one is part of the 2 changed
  // files: src/a.py and old.py.
  r.untracked_files = {"new.py"};
  r.truncated = 3;
  r.truncated_candidates = 1;
  r.untested_omitted = 1;
  r.limits = {resource::LimitReason::Deadline};
  EXPECT_EQ(first_line(render_text(r, TextForm::CommandLine)),
            "tavolin impact for uncommitted changes: 2 changed file(s) (1 deleted), 1 untracked, 3 caller(s) "
            "outside the diff found in a partial run, 1 without a static test link, 2 possible, 2 changed "
            "definition(s) without a static test link");
  // A symbol query counts definitions instead of files, 1 listed + 1 omitted = 2, and drops
  // "outside the diff" because there is no diff to be outside of.
  r.symbol = "f";
  r.definitions_omitted = 1;
  EXPECT_EQ(first_line(render_text(r, TextForm::CommandLine)),
            "tavolin impact for symbol f: 2 definition(s), 3 caller(s) found in a partial run, 1 without a static "
            "test link, 2 possible, 2 changed definition(s) without a static test link");
}

TEST(ImpactTextReport, ZeroUntestedStillCountedWhenTestsKnown) {
  ImpactCaller tested = resolved("b.py");
  tested.tested_by = "t.py::test_b (1-2)";
  ImpactReport r = report_with({definition({tested})});
  // Once tests are known, zero is a finding and is printed. The part about changed definitions is
  // absent here, as no untested definition was set.
  r.tests_known = true;
  EXPECT_EQ(first_line(render_text(r, TextForm::CommandLine)),
            "tavolin impact for uncommitted changes: 1 changed file(s), 1 caller(s) outside the diff, 0 without a "
            "static test link");
}

TEST(ImpactTextReport, CallersPhraseForUnresolvedDefinitions) {
  // When no definition could be resolved, a count of 0 would read as "nobody calls this", so the
  // phrase gives no number and does not use the suffix passed in.
  ChangedDefinition unresolved = definition({});
  unresolved.unresolved = "dynamic dispatch";
  ImpactReport all = report_with({unresolved, unresolved});
  EXPECT_EQ(callers_phrase(all, 0, " outside the diff"), "callers unresolved");
  // A limit still marks the phrase as partial, even when it holds no number.
  all.limits = {resource::LimitReason::Cancelled};
  EXPECT_EQ(callers_phrase(all, 0, " outside the diff"), "callers unresolved found in a partial run");
  // With one of two definitions resolved, the count returns and the unresolved one is mentioned
  // beside it.
  ImpactReport some = report_with({unresolved, definition({})});
  EXPECT_EQ(callers_phrase(some, 0, " outside the diff"),
            "0 caller(s) outside the diff, callers unresolved for 1 symbol(s)");
}

TEST(ImpactTextReport, ResolvedCallersThreePerPath) {
  std::vector<ImpactCaller> same_file;
  // Spans run 1-2, 11-12, 21-22, 31-32 and 41-42. The first three are listed, and the last two
  // fall into the "2 more" line, which repeats how many of them lack a test link.
  for (int i = 0; i < 5; ++i) same_file.push_back(resolved("b.py", std::to_string(i * 10 + 1) + "-" + std::to_string(i * 10 + 2)));
  ImpactReport r = report_with({definition(same_file)});
  r.tests_known = true;
  std::string text = render_text(r, TextForm::CommandLine);
  EXPECT_NE(text.find("- src/a.py::f (3-9)\n"
                      "  - called from b.py:1-2 \xE2\x80\x94 no static test link found\n"
                      "  - called from b.py:11-12 \xE2\x80\x94 no static test link found\n"
                      "  - called from b.py:21-22 \xE2\x80\x94 no static test link found\n"
                      "  - and 2 more call site(s) in b.py, 2 without a static test link\n"),
            std::string::npos)
      << text;
  // The limit of three is per path, not per definition: five callers in five files are all listed.
  std::vector<ImpactCaller> spread;
  for (int i = 0; i < 5; ++i) spread.push_back(resolved("f" + std::to_string(i) + ".py"));
  // tests_known stays unset in this report, so the callers end in "no test files in view" instead
  // of "no static test link found".
  std::string wide = render_text(report_with({definition(spread)}), TextForm::CommandLine);
  EXPECT_EQ(wide.find("  - and "), std::string::npos);
  EXPECT_NE(wide.find("  - called from f4.py:1-2 \xE2\x80\x94 no test files in view\n"), std::string::npos);
}

TEST(ImpactTextReport, TestTexts) {
  // Four callers, each with a different reason behind its test text. A caller with a symbol is
  // printed as path::symbol (lines), one without as path:lines.
  ImpactCaller via = resolved("a.py");
  via.symbol = "g";
  via.tested_by = "t.py::test_g (1-2)";
  via.tested_via = "g";
  ImpactCaller registered = resolved("b.py");
  // The name is stored bare; the backquotes and the "@" are added when the line is written.
  registered.registered_by = "app.route";
  ImpactCaller file_tested = resolved("c.py");
  file_tested.file_tested = true;
  ImpactCaller reference = resolved("d.py");
  // The relation changes the verb to "referenced from". This is also the one caller here whose
  // evidence is a name match, and the report is expected to carry the closing note on matching by
  // name.
  reference.relation = "reference";
  reference.evidence = "name";
  std::string text = render_text(report_with({definition({via, registered, file_tested, reference})}),
                                 TextForm::CommandLine);
  EXPECT_NE(text.find("  - called from a.py::g (1-2) \xE2\x80\x94 reachable from tests: t.py::test_g (1-2) via g\n"),
            std::string::npos);
  EXPECT_NE(text.find("  - called from b.py:1-2 \xE2\x80\x94 registered by `@app.route`; whatever reads that "
                      "registry reaches it, which static test links do not follow\n"),
            std::string::npos);
  EXPECT_NE(text.find("c.py:1-2 \xE2\x80\x94 no static test link (its file has tests)\n"), std::string::npos);
  EXPECT_NE(text.find("  - referenced from d.py:1-2 \xE2\x80\x94 no test files in view\n"), std::string::npos);
  EXPECT_NE(text.find("Callers outside Python and JS/TS are matched by name in code that names the module, not by "
                      "a resolved binding.\n"),
            std::string::npos);
  EXPECT_NE(text.find("Test links are static references within 2 call hops, not execution coverage.\n"),
            std::string::npos);
}

TEST(ImpactTextReport, CandidateCallersInBothForms) {
  // The command line lists three candidates with their reasons put into words. The fourth, which
  // has no reason, is only counted.
  ImpactReport r = report_with({definition({candidate("a.py", "receiver_unresolved"), candidate("b.py", "import_unresolved"),
                                            candidate("c.py", "ambiguous_module"), candidate("d.py")})});
  std::string cli = render_text(r, TextForm::CommandLine);
  EXPECT_NE(cli.find("  - possibly called from a.py:1-2 (receiver unresolved)\n"
                     "  - possibly called from b.py:1-2 (import not resolved)\n"
                     "  - possibly called from c.py:1-2 (module ambiguous)\n"
                     "  - and 1 more possible caller(s) whose binding is unresolved\n"),
            std::string::npos)
      << cli;
  // The hook form lists no candidate, so its summary counts all 4 and says "and 4 possible"
  // without "more".
  std::string hook = render_text(r, TextForm::Hook);
  EXPECT_EQ(hook.find("possibly called from"), std::string::npos);
  EXPECT_NE(hook.find("  - and 4 possible caller(s) whose binding is unresolved\n"), std::string::npos);
}

TEST(ImpactTextReport, DefinitionNotes) {
  ChangedDefinition d = definition({});
  d.commits = 2;
  d.untested = true;
  d.unresolved = "called through getattr";
  d.compatible_callers = 4;
  // The values are path, language, reason and the lines the parse broke on. Two of the three files
  // are named and the third becomes "and 1 more"; only x.rs has a line to show, hence "x.rs:7".
  d.missed_in = {{"x.rs", "rust", "parse_partial", {7}}, {"y.go", std::nullopt, "too_large", {}},
                 {"z.go", std::nullopt, "too_large", {}}};
  ImpactReport r = report_with({d});
  r.tests_known = true;
  // One search string covers the heading and all its notes, so their order under the definition is
  // checked too.
  EXPECT_NE(render_text(r, TextForm::CommandLine)
                .find("- src/a.py::f (3-9) [touched by 2 commits] \xE2\x80\x94 no static test link\n"
                      "  - callers not resolved: called through getattr\n"
                      "  - callers may be missing: named in 3 file(s) not fully analysed: x.rs:7 (parsed with "
                      "errors), y.go (over the size cap) and 1 more\n"
                      "  - 4 call site(s), signature-compatible: only fields or parameters with defaults were "
                      "added\n"),
            std::string::npos);
}

TEST(ImpactTextReport, ClosingLists) {
  ImpactReport r = report_with({definition({})});
  r.tests_known = true;
  r.lockfile_changes = {"Cargo.lock"};
  r.untested_unlisted = {"a.py::g (1-2)"};
  r.untested_called_in_diff = {"a.py::h (3-4)"};
  // The values are the naming file, its line, the old path it names and what became of that path.
  r.stale_references = {{"m.py", 4, "old.py", "renamed to new.py"}};
  // The schema contract has no symbol, so its line shows the path alone, without "::".
  r.contracts = {{"a.py", "f", "public_api"}, {"db/schema.sql", std::nullopt, "schema"}};
  r.contracts_omitted = 1;
  r.truncated = 2;
  r.budget_tokens = 600;
  std::string text = render_text(r, TextForm::CommandLine);
  // Eight changes to the report give one unbroken block, so a new section placed between these
  // would fail the search.
  EXPECT_NE(text.find("Lock files changed (dependency versions moved; what that reaches is not traced):\n"
                      "  - Cargo.lock\n"
                      "Changed, nothing calls them, no static test link:\n"
                      "  - a.py::g (1-2)\n"
                      "Changed, called only from inside the diff, no static test link:\n"
                      "  - a.py::h (3-4)\n"
                      "Still naming a deleted or renamed path:\n"
                      "  - m.py:4 names old.py (renamed to new.py)\n"
                      "Contracts changed:\n"
                      "  - public_api a.py::f\n"
                      "  - schema db/schema.sql\n"
                      "  - and 1 more\n"
                      "(2 weaker caller(s) omitted to stay under 600 tokens; a larger budget (--budget, "
                      "budget_tokens) lists them)\n"),
            std::string::npos)
      << text;
  // A stopped run cannot claim that nothing calls a definition, so the same list gets a heading
  // that says only that no caller was found.
  r.limits = {resource::LimitReason::Deadline};
  EXPECT_NE(render_text(r, TextForm::CommandLine)
                .find("(partial: deadline; callers may be missing)\n"),
            std::string::npos);
  EXPECT_NE(render_text(r, TextForm::CommandLine)
                .find("Changed, no caller found in this partial run, no static test link:\n"),
            std::string::npos);
}

TEST(ImpactTextReport, EmptyReportWithChangedFiles) {
  ImpactReport r;
  r.changed_files = {"a.py"};
  r.layout_only = {"a.py::f (1-2)"};
  // Comparing the whole text shows that the sentence about no resolved callers is absent while no
  // definition was traced.
  EXPECT_EQ(render_text(r, TextForm::CommandLine),
            "tavolin impact for uncommitted changes: 1 changed file(s), 0 caller(s) outside the diff\n"
            "Changed only in comments, formatting or position, which no caller sees (callers not traced):\n"
            "  - a.py::f (1-2)\n");
  // One traced definition is enough to bring that sentence in, as there is now a search whose
  // empty result can be reported.
  r.traced_definitions = 1;
  EXPECT_NE(render_text(r, TextForm::CommandLine).find("No resolved static callers outside the diff in the analysed scope.\n"),
            std::string::npos);
}

TEST(ImpactTextReport, BulletLists) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("i" + std::to_string(i));
  std::string out;
  // Of ten items eight are shown; the 2 left over and the 3 already omitted by the caller make
  // "and 5 more".
  write_bullet_list(out, "T:", ten, 8, 3);
  EXPECT_EQ(out, "T:\n  - i0\n  - i1\n  - i2\n  - i3\n  - i4\n  - i5\n  - i6\n  - i7\n  - and 5 more\n");
  out.clear();
  // An omitted count alone still earns a title, because something exists that is not shown.
  write_bullet_list(out, "T:", {}, 8, 2);
  EXPECT_EQ(out, "T:\n  - and 2 more\n");
  out.clear();
  // With no items and nothing omitted even the title is left out.
  write_bullet_list(out, "T:", {}, std::nullopt, 0);
  EXPECT_EQ(out, "");
}

TEST(ImpactTextReport, UnanalysedNotesGroupByLanguageAndReason) {
  std::vector<FileParseStatus> two = {{"a.rs", "rust", "parse_failed", {}}, {"b.rs", "rust", "parse_failed", {}}};
  EXPECT_EQ(unanalysed_note(two, "L", 0), "(L: 2 rust (parse failed): a.rs, b.rs)");
  std::vector<FileParseStatus> mixed = {{"a.rs", "rust", "parse_failed", {}},
                                        {"x.bin", std::nullopt, "no_grammar", {}},
                                        {"b.rs", "rust", "parse_failed", {}},
                                        {"c.rs", "rust", "parse_failed", {}},
                                        {"p.go", "go", "parse_partial", {12, 14}}};
  EXPECT_EQ(unanalysed_note(mixed, "L", 3),
            "(L: 3 rust (parse failed): a.rs, b.rs, \xE2\x80\xA6; 1 code (no grammar in this build): x.bin; 1 go "
            "(parsed with errors): p.go:12 and 3 more)");
  // Without a listed file there is no note, even with a positive omitted count.
  EXPECT_EQ(unanalysed_note({}, "L", 4), std::nullopt);

  ImpactReport r;
  r.changed_files = {"a.rs", "p.go"};
  // The two reasons lead to separate notes: a timed-out file was not read at all, while a partly
  // parsed one lacks only the broken lines. The omitted file counts as not analysed, giving 1 + 1
  // = 2 in the header and "and 1 more" in the first note.
  r.unanalysed_files = {{"a.rs", "rust", "parse_timeout", {}}, {"p.go", "go", "parse_partial", {5}}};
  r.unanalysed_files_omitted = 1;
  // Set by hand, since this report has changed files but no changed definitions.
  r.empty = false;
  std::string text = render_text(r, TextForm::CommandLine);
  EXPECT_EQ(first_line(text),
            "tavolin impact for uncommitted changes: 2 changed file(s), 2 not analysed, 1 analysed only in part, 0 "
            "caller(s) outside the diff in the analysed files");
  EXPECT_NE(text.find("\n(not analysed \xE2\x80\x94 definitions, callers and tests in them are not counted: 1 rust "
                      "(parse timed out): a.rs and 1 more)\n(analysed only in part \xE2\x80\x94 what sits on the lines "
                      "the parse broke on is not counted: 1 go (parsed with errors): p.go:5)\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tavolin::impact
