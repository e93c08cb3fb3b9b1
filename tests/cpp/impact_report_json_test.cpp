/*
 * Pins down the exact text that write_json makes of an ImpactReport: the order of the keys, which
 * keys are left out when unset, and how numbers and strings are written. The reports are filled by
 * hand, and most tests compare the whole output, so a key that moves, appears or vanishes fails
 * them. The last test covers definition_label and report_is_empty, which work without the writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "impact/report.hpp"
#include "impact/report_json.hpp"

namespace tavolin::impact {
namespace {

// Sets just the fields that the short caller objects below show. The default relation "call" is
// one the writer leaves out, so tests that want the key pass another value.
ImpactCaller caller(double weight, std::string relation = "call") {
  ImpactCaller c;
  c.path = "b.py";
  c.lines = "1-4";
  c.weight = weight;
  c.evidence = "resolved";
  c.relation = std::move(relation);
  return c;
}

TEST(ImpactReportJson, NothingInItWritesSixKeys) {
  // With nothing but a name set, the two lists are still written as [] and both flags are present,
  // while the other lists, counts and optional texts leave no key behind.
  ImpactReport report;
  report.name = "repo";
  EXPECT_EQ(write_json(report),
            R"j({"schema":"tavolin.impact.v1","name":"repo","changed_files":[],"changed":[],"empty":true,)j"
            R"j("tests_known":false})j");
}

TEST(ImpactReportJson, KeysInOrderWithOptionalOnesPresent) {
  ImpactReport report;
  report.name = "r";
  report.range = "main..f";
  report.index_tree = "abc";
  report.symbol = "f";
  report.changed_files = {"a.py"};
  report.untracked_files = {"b.py"};
  report.deleted_files = {"c.py"};
  report.stale_references = {{"d.py", 3, "c.py", "deleted"}};
  report.stale_references_omitted = 1;
  report.commit_count = 2;
  // The braces hold path, symbol and kind in that order. The first entry has no symbol, so its
  // object goes straight from path to kind.
  report.contracts = {{"s.sql", std::nullopt, "schema"}, {"a.py", "f", "public_api"}};
  report.empty = false;
  report.truncated = 1;
  report.changed_files_omitted = 2;
  report.untracked_files_omitted = 3;
  report.contracts_omitted = 4;
  report.limits = {resource::LimitReason::Deadline, resource::LimitReason::ReadFailed};
  report.tests_known = true;
  report.untested_definitions = 5;
  report.untested_unlisted = {"a.py::g (1-2)"};
  report.untested_called_in_diff = {"a.py::h (3-4)"};
  report.layout_only = {"a.py:5-6"};
  report.lockfile_changes = {"package-lock.json"};
  report.layout_only_omitted = 6;
  report.withheld_files = 7;
  report.unanalysed_files = {{"x.rs", "rust", "parse_partial", {4, 9}}};
  report.unanalysed_files_omitted = 8;
  report.definitions_omitted = 99;  // never written
  // The j delimiter is needed because labels such as "a.py::g (1-2)" contain a parenthesis
  // followed by a quote, which would end a plain raw string. The pieces join without spaces, as
  // the writer puts none between keys.
  EXPECT_EQ(write_json(report),
            R"j({"schema":"tavolin.impact.v1","name":"r","range":"main..f","index_tree":"abc","symbol":"f",)j"
            R"j("changed_files":["a.py"],"untracked_files":["b.py"],"deleted_files":["c.py"],)j"
            R"j("stale_references":[{"path":"d.py","line":3,"target":"c.py","kind":"deleted"}],)j"
            R"j("stale_references_omitted":1,"commit_count":2,"changed":[],)j"
            R"j("contracts":[{"path":"s.sql","kind":"schema"},{"path":"a.py","symbol":"f","kind":"public_api"}],)j"
            R"j("empty":false,"truncated":1,"changed_files_omitted":2,"untracked_files_omitted":3,)j"
            R"j("contracts_omitted":4,"limits":["deadline","read_failed"],"tests_known":true,)j"
            R"j("untested_definitions":5,"untested_unlisted":["a.py::g (1-2)"],)j"
            R"j("untested_called_in_diff":["a.py::h (3-4)"],"layout_only":["a.py:5-6"],)j"
            R"j("lockfile_changes":["package-lock.json"],"layout_only_omitted":6,"withheld_files":7,)j"
            R"j("unanalysed_files":[{"path":"x.rs","language":"rust","reason":"parse_partial","lines":[4,9]}],)j"
            R"j("unanalysed_files_omitted":8})j");
}

TEST(ImpactReportJson, DefinitionAndCallerObjects) {
  ImpactReport report;
  report.name = "r";
  report.empty = false;
  // Leaves symbol, commits and the later optional fields unset. Their keys must vanish, but
  // callers is still written as an empty list.
  ChangedDefinition bare;
  bare.path = "a.py";
  bare.lines = "1-2";
  bare.kind = "function";
  ChangedDefinition full = bare;
  full.symbol = "f";
  full.commits = 3;
  full.unresolved = "dynamic";
  full.untested = true;
  full.compatible_callers = 2;
  // With no language and no lines, the object shrinks to path and reason.
  full.missed_in = {{"m.go", std::nullopt, "too_large", {}}};
  // 0.125 is exact in binary, so its decimal text is short and needs no rounding. The second
  // caller's 1.0 must keep its decimal point.
  ImpactCaller rich = caller(0.125, "reference");
  rich.symbol = "g";
  rich.tested_by = "t.py::test_g (1-3)";
  rich.tested_via = "g";
  rich.file_tested = true;
  rich.registered_by = "app.route";
  rich.reason = "import_unresolved";
  rich.sites = {4, 7};
  full.callers = {rich, caller(1.0)};
  report.changed = {bare, full};
  EXPECT_EQ(write_json(report),
            R"j({"schema":"tavolin.impact.v1","name":"r","changed_files":[],"changed":[)j"
            R"j({"path":"a.py","lines":"1-2","kind":"function","callers":[]},)j"
            R"j({"path":"a.py","symbol":"f","lines":"1-2","kind":"function","commits":3,"callers":[)j"
            R"j({"path":"b.py","symbol":"g","lines":"1-4","weight":0.125,"tested_by":"t.py::test_g (1-3)",)j"
            R"j("tested_via":"g","file_tested":true,"registered_by":"app.route","evidence":"resolved",)j"
            R"j("reason":"import_unresolved","relation":"reference","sites":[4,7]},)j"
            R"j({"path":"b.py","lines":"1-4","weight":1.0,"evidence":"resolved"}],)j"
            R"j("unresolved":"dynamic","untested":true,"compatible_callers":2,)j"
            R"j("missed_in":[{"path":"m.go","reason":"too_large"}]}],"empty":false,"tests_known":false})j");
}

TEST(ImpactReportJson, WeightsAndRelationsAsWritten) {
  struct Case {
    double weight;
    std::string relation;
    std::string expected;
  };
  // JSON has no NaN or infinity, so both are expected as null. The relation is compared exactly:
  // "calls" and "Call" are written, and only "call" is dropped, which the closing brace straight
  // after the evidence proves.
  const std::vector<Case> cases = {
      {1.0, "call", R"("weight":1.0,"evidence":"resolved"})"},
      {std::nan(""), "call", R"("weight":null,"evidence":"resolved"})"},
      {std::numeric_limits<double>::infinity(), "call", R"("weight":null,"evidence":"resolved"})"},
      {0.5, "calls", R"("weight":0.5,"evidence":"resolved","relation":"calls"})"},
      {0.5, "Call", R"("weight":0.5,"evidence":"resolved","relation":"Call"})"},
  };
  for (const Case& c : cases) {
    ImpactReport report;
    ChangedDefinition definition;
    definition.callers = {caller(c.weight, c.relation)};
    report.changed = {definition};
    std::string json = write_json(report);
    EXPECT_NE(json.find(c.expected), std::string::npos) << json;
  }
}

TEST(ImpactReportJson, StringsEscaped) {
  ImpactReport report;
  report.name = "a\"b\\c\n\x01\xC3\xA9";
  EXPECT_NE(write_json(report).find(R"j("name":"a\"b\\c\n\u0001é")j"), std::string::npos);
}

TEST(ImpactReport, LabelsAndEmptiness) {
  EXPECT_EQ(definition_label("src/a.py", "f", 3, 9), "src/a.py::f (3-9)");
  // Without a symbol the line range follows the path after a single colon, with no parentheses.
  EXPECT_EQ(definition_label("src/a.py", std::nullopt, 3, 9), "src/a.py:3-9");
  ImpactReport report;
  EXPECT_TRUE(report_is_empty(report));
  // A lockfile change alone makes the report non-empty, even though no changed file or definition
  // is listed.
  report.lockfile_changes = {"Cargo.lock"};
  EXPECT_FALSE(report_is_empty(report));
}

}  // namespace
}  // namespace tavolin::impact
