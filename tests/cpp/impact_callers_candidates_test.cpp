// Where the caller search looks and what it leaves out, on fixture
// repositories: pytest fixture users, callers inside the diff, innermost
// callers, Go and Kotlin resolver sites, and callees reached only through
// the reverse copy of the definition's own edge.
#include <gtest/gtest.h>

#include <algorithm>

#include "git_fixture.hpp"
#include "impact/report_json.hpp"
#include "impact/road.hpp"
#include "scoped_env.hpp"

namespace tavolin::impact {
namespace {

using testing::GitRepo;

// No range is passed, so the work tree is compared with HEAD. That is why each test commits a base
// first and then writes its change without committing it. A failed run is recorded and gives a
// default report, and the lookups that follow then find nothing.
ImpactReport impact_of(const GitRepo& repo) {
  auto report = impact::impact_scored_state(repo.path(), std::nullopt, {}, scoring::ScoringMode::Ego, 0.5, 60);
  EXPECT_TRUE(report.ok());
  return report.ok() ? std::move(report).value() : ImpactReport{};
}

// Returns the first definition with this symbol, or null. The pointer leads into the report's own
// vector, so the report must outlive it and its list must not change meanwhile.
const ChangedDefinition* definition(const ImpactReport& report, const std::string& symbol) {
  auto it = std::find_if(report.changed.begin(), report.changed.end(),
                         [&](const ChangedDefinition& d) { return d.symbol == symbol; });
  return it == report.changed.end() ? nullptr : &*it;
}

TEST(ImpactCallerCandidates, FixtureUsersAreReferences) {
  GitRepo repo;
  repo.write("tests/test_db.py",
             "import pytest\n\n\n@pytest.fixture\ndef database():\n    return {}\n\n\n"
             "def test_read(database):\n    assert database == {}\n");
  repo.commit("base");
  // Only the fixture's return value changes; the test that takes it as a parameter stays the same.
  repo.write("tests/test_db.py",
             "import pytest\n\n\n@pytest.fixture\ndef database():\n    return {\"a\": 1}\n\n\n"
             "def test_read(database):\n    assert database == {}\n");
  ImpactReport report = impact_of(repo);
  const ChangedDefinition* fixture = definition(report, "database");
  ASSERT_NE(fixture, nullptr) << write_json(report);
  ASSERT_EQ(fixture->callers.size(), 1u) << write_json(report);
  const ImpactCaller& user = fixture->callers[0];
  EXPECT_EQ(user.symbol, "test_read");
  EXPECT_EQ(user.evidence, "resolved");
  EXPECT_EQ(user.relation, "reference");
  EXPECT_EQ(user.sites, std::vector<uint32_t>{9});
  // The user is itself a test, so the file it stands in is given as its test.
  EXPECT_EQ(user.tested_by, "tests/test_db.py");
}

TEST(ImpactCallerCandidates, CallersInsideTheDiffAreLeftOut) {
  GitRepo repo;
  repo.write("a.py", "def fold(x):\n    return x\n");
  repo.write("b.py", "from a import fold\n\n\ndef wrap(x):\n    return fold(x)\n");
  // Gives the repository a test that touches neither fold nor wrap, so fold counts as untested.
  repo.write("test_other.py", "def test_nothing():\n    assert True\n");
  repo.commit("base");
  repo.write("a.py", "def fold(x):\n    return x + 1\n");
  // wrap is the only caller of fold and is now part of the change too. That leaves fold without a
  // caller outside the diff, so it has no entry among the changed definitions and is named in
  // untested_called_in_diff instead.
  repo.write("b.py", "from a import fold\n\n\ndef wrap(x):\n    return fold(x) * 2\n");
  ImpactReport report = impact_of(repo);
  EXPECT_EQ(definition(report, "fold"), nullptr) << write_json(report);
  EXPECT_NE(std::find(report.untested_called_in_diff.begin(), report.untested_called_in_diff.end(),
                      "a.py::fold (1-2)"),
            report.untested_called_in_diff.end())
      << write_json(report);
}

TEST(ImpactCallerCandidates, MethodRatherThanItsClass) {
  GitRepo repo;
  repo.write("a.py", "def fold(x):\n    return x\n");
  repo.write("b.py",
             "from a import fold\n\n\nclass Runner:\n    def go(self, x):\n        return fold(x)\n\n"
             "    def stop(self):\n        return None\n");
  repo.commit("base");
  repo.write("a.py", "def fold(x):\n    return x + 1\n");
  ImpactReport report = impact_of(repo);
  const ChangedDefinition* fold = definition(report, "fold");
  ASSERT_NE(fold, nullptr) << write_json(report);
  // One caller exactly: the class around the method must not be listed beside it.
  ASSERT_EQ(fold->callers.size(), 1u) << write_json(report);
  EXPECT_NE(fold->callers[0].symbol, "Runner") << write_json(report);
  EXPECT_EQ(fold->callers[0].lines, "5-6") << write_json(report);
  EXPECT_EQ(fold->callers[0].sites, std::vector<uint32_t>{6});
}

TEST(ImpactCallerCandidates, CalleeThroughTheReverseCopyIsNoCaller) {
  GitRepo repo;
  repo.write("a.py", "def helper(x):\n    return x\n\n\ndef main_step(x):\n    return helper(x)\n");
  repo.commit("base");
  // The edit is in main_step, which calls helper. helper is thus a callee of the changed code, and
  // an edge seen from its other end must not turn it into a caller.
  repo.write("a.py", "def helper(x):\n    return x\n\n\ndef main_step(x):\n    return helper(x) + 1\n");
  ImpactReport report = impact_of(repo);
  // Goes through every changed definition, since helper would be wrong as a caller of any of them.
  // Nothing is asked about which definitions are listed.
  for (const ChangedDefinition& changed : report.changed)
    for (const ImpactCaller& caller : changed.callers) EXPECT_NE(caller.symbol, "helper") << write_json(report);
}

TEST(ImpactCallerCandidates, GoCallThroughAnImport) {
  GitRepo repo;
  // The import in main.go is this module path followed by the directory util, which is how the
  // call can be traced to util/util.go.
  repo.write("go.mod", "module example.com/m\n\ngo 1.21\n");
  repo.write("util/util.go", "package util\n\nfunc Total(x int) int {\n\treturn x\n}\n");
  repo.write("main.go",
             "package main\n\nimport \"example.com/m/util\"\n\nfunc Run() int {\n\treturn util.Total(1)\n}\n");
  repo.commit("base");
  repo.write("util/util.go", "package util\n\nfunc Total(x int) int {\n\treturn x + 1\n}\n");
  ImpactReport report = impact_of(repo);
  const ChangedDefinition* total = definition(report, "Total");
  ASSERT_NE(total, nullptr) << write_json(report);
  ASSERT_EQ(total->callers.size(), 1u) << write_json(report);
  EXPECT_EQ(total->callers[0].path, "main.go");
  EXPECT_EQ(total->callers[0].symbol, "Run");
  EXPECT_EQ(total->callers[0].evidence, "resolved");
  EXPECT_EQ(total->callers[0].sites, std::vector<uint32_t>{6});
}

TEST(ImpactCallerCandidates, KotlinCallInThePackage) {
  GitRepo repo;
  repo.write("src/main/kotlin/p/Util.kt", "package p\n\nfun total(x: Int): Int {\n    return x\n}\n");
  // There is no import here. Both files declare package p, and that alone has to be enough for the
  // call to be resolved.
  repo.write("src/main/kotlin/p/Use.kt", "package p\n\nfun run(): Int {\n    return total(1)\n}\n");
  repo.commit("base");
  repo.write("src/main/kotlin/p/Util.kt", "package p\n\nfun total(x: Int): Int {\n    return x + 1\n}\n");
  ImpactReport report = impact_of(repo);
  const ChangedDefinition* total = definition(report, "total");
  ASSERT_NE(total, nullptr) << write_json(report);
  ASSERT_EQ(total->callers.size(), 1u) << write_json(report);
  EXPECT_EQ(total->callers[0].path, "src/main/kotlin/p/Use.kt");
  EXPECT_EQ(total->callers[0].evidence, "resolved");
  EXPECT_EQ(total->callers[0].sites, std::vector<uint32_t>{4});
}

TEST(ImpactCallerCandidates, KotlinOverridingMemberImplements) {
  GitRepo repo;
  repo.write("src/main/kotlin/p/Shape.kt", "package p\n\ninterface Shape {\n    fun area(): Int\n}\n");
  repo.write("src/main/kotlin/p/Square.kt",
             "package p\n\nclass Square : Shape {\n    override fun area(): Int {\n        return 4\n    }\n}\n");
  repo.commit("base");
  // Only the interface changes, from Int to Long. Square keeps its override with the old type,
  // which makes it a place the change affects without any call.
  repo.write("src/main/kotlin/p/Shape.kt", "package p\n\ninterface Shape {\n    fun area(): Long\n}\n");
  ImpactReport report = impact_of(repo);
  const ChangedDefinition* area = definition(report, "area");
  ASSERT_NE(area, nullptr) << write_json(report);
  // Searched by path rather than taken as the first entry, because the test does not fix how many
  // callers there are.
  auto square = std::find_if(area->callers.begin(), area->callers.end(),
                             [](const ImpactCaller& c) { return c.path == "src/main/kotlin/p/Square.kt"; });
  ASSERT_NE(square, area->callers.end()) << write_json(report);
  EXPECT_EQ(square->relation, "implementation");
  // The site is the line of the overriding declaration, not that of a call.
  EXPECT_EQ(square->sites, std::vector<uint32_t>{4});
}

TEST(ImpactCallerCandidates, NameSearchStandsInForCappedEdges) {
  GitRepo repo;
  repo.write("sum.rb", "def total_price(order)\n  order.sum\nend\n");
  // This file and fees.rb are here only to give report.rb more than one required file, so that a
  // limit of one edge per node takes effect.
  repo.write("tax.rb", "def tax_for(order)\n  0\nend\n");
  repo.write("fees.rb", "def fee_for(order)\n  0\nend\n");
  repo.write("report.rb",
             "require_relative 'sum'\nrequire_relative 'tax'\nrequire_relative 'fees'\n\n"
             "def build_report(order)\n  total_price(order) + tax_for(order) + fee_for(order)\nend\n");
  repo.commit("base");
  repo.write("sum.rb", "def total_price(order)\n  order.sum * 1\nend\n");
  // Ruby's edges stop at the require lines; only a capped fragment is searched by name.
  {
    // Holds for this block only. The override ends with the block, before the larger limit is set
    // for the second run.
    test_support::ScopedEnv limit("TAVOLIN_MAX_EDGES_PER_NODE", "1");
    ImpactReport report = impact_of(repo);
    const ChangedDefinition* total = definition(report, "total_price");
    ASSERT_NE(total, nullptr) << write_json(report);
    ASSERT_EQ(total->callers.size(), 1u) << write_json(report);
    EXPECT_EQ(total->callers[0].symbol, "build_report");
    EXPECT_EQ(total->callers[0].evidence, "name");
    // A caller found by name has no edge to take a weight from and so carries 0.
    EXPECT_EQ(total->callers[0].weight, 0.0);
  }
  test_support::ScopedEnv limit("TAVOLIN_MAX_EDGES_PER_NODE", "64");
  ImpactReport report = impact_of(repo);
  // With room for 64 edges nothing is capped and no search by name takes place. The same change
  // then has no known caller, and total_price is missing from the report.
  EXPECT_EQ(definition(report, "total_price"), nullptr) << write_json(report);
}

}  // namespace
}  // namespace tavolin::impact
