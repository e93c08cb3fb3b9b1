/*
 * Commits small repositories twice, with declarations deleted or renamed in the second commit, and
 * checks what removed_declarations writes into an ImpactReport. A removed name with callers is
 * listed in changed, and a removed public one in contracts as removed_api; the two lists are
 * independent, so a test may expect one without the other. removals_of makes the scored run and
 * then calls that phase, while some tests do both steps themselves. Two further tests call
 * changed_kotlin_files and text_names_module on hand-written input.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "impact/reference_search.hpp"
#include "impact/removed_declarations.hpp"
#include "impact_removed_fixture.hpp"

namespace tavolin::impact {
namespace {

using test_support::ImpactRepo;
using test_support::ScoredRun;

// The result points into report.changed, so the report must outlive it and its list must not grow
// meanwhile. Gives null if no entry has the name, and the first entry if several do.
const ChangedDefinition* removed_named(const ImpactReport& report, const std::string& name) {
  auto found = std::find_if(report.changed.begin(), report.changed.end(),
                            [&](const ChangedDefinition& d) { return d.symbol == name; });
  return found == report.changed.end() ? nullptr : &*found;
}

ImpactReport removals_of(const ImpactRepo& repo) {
  ScoredRun run(repo);
  ImpactReport report;
  removed_declarations(run.context, report);
  return report;
}

TEST(ImpactRemovedDefinitions, ImportedCallerOfADeletedFunction) {
  ImpactRepo repo;
  repo.write("a.py", "def keep():\n    return 1\n\n\ndef helper():\n    return 2\n\n\ndef ab():\n    return 3\n");
  repo.write("b.py", "from a import helper\n\n\ndef use():\n    return helper()\n");
  repo.write("c.py", "def helper():\n    return 9\n\n\ndef other():\n    return helper()\n");
  repo.commit("first");
  repo.write("a.py", "def keep():\n    return 1\n");
  repo.commit("drop helper");

  const ImpactReport report = removals_of(repo);
  const ChangedDefinition* helper = removed_named(report, "helper");
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->kind, "removed");
  EXPECT_EQ(helper->path, "a.py");
  EXPECT_EQ(helper->lines, "5-6");
  ASSERT_EQ(helper->callers.size(), 1u);
  const ImpactCaller& caller = helper->callers[0];
  EXPECT_EQ(caller.path, "b.py");
  EXPECT_EQ(caller.symbol, "use");
  EXPECT_EQ(caller.lines, "4-5");
  EXPECT_EQ(caller.evidence, "name");
  EXPECT_EQ(caller.weight, 1.0);
  EXPECT_EQ(caller.relation, "call");
  EXPECT_EQ(caller.sites, std::vector<uint32_t>{5});
  EXPECT_EQ(removed_named(report, "ab"), nullptr) << "a two-byte name is not searched";
}

TEST(ImpactRemovedDefinitions, TooCommonNameIsNotTraced) {
  ImpactRepo repo;
  repo.write("lib.py", "def frobnicate():\n    return 1\n\n\ndef stay():\n    return 2\n");
  // 25 files of 20 hits and one of 1: git keeps 20 lines per file.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "frobnicate()\n";
  for (int i = 0; i < 25; ++i) repo.write("use" + std::to_string(i) + ".py", twenty);
  // 25 files with 20 lines each make 500, so this one line is the 501st and takes the name over
  // the limit.
  repo.write("last.py", "frobnicate()\n");
  repo.commit("first");
  repo.write("lib.py", "def stay():\n    return 2\n");
  repo.commit("drop frobnicate");

  const ImpactReport report = removals_of(repo);
  const ChangedDefinition* entry = removed_named(report, "frobnicate");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->callers.empty());
  EXPECT_EQ(entry->unresolved,
            "`frobnicate` is a whole word on 501 or more lines of code; too common to trace by name");
}

TEST(ImpactRemovedDefinitions, UnimportedSameNameIsNoCaller) {
  ImpactRepo repo;
  repo.write("a.py", "def helper():\n    return 2\n\n\ndef keep():\n    return 1\n");
  // helper is a parameter here and b.py imports nothing from a.py, so the matching name is no use
  // of the removed function.
  repo.write("b.py", "def use(helper):\n    return helper()\n");
  repo.commit("first");
  repo.write("a.py", "def keep():\n    return 1\n");
  repo.commit("drop helper");

  const ImpactReport report = removals_of(repo);
  EXPECT_EQ(removed_named(report, "helper"), nullptr) << "no caller and private: no entry";
}

TEST(ImpactRemovedDefinitions, RenamedFunctionKeepsItsOldName) {
  ImpactRepo repo;
  repo.write("a.js", "export function oldName() {\n  return 1;\n}\n");
  repo.write("b.js", "import { oldName } from './a.js';\n\nexport function run() {\n  return oldName();\n}\n");
  repo.commit("first");
  // Only the name differs from the first commit. The old name must be handled as a removal, with
  // b.js still calling it, and the new name must get no entry.
  repo.write("a.js", "export function newName() {\n  return 1;\n}\n");
  repo.commit("rename");

  ScoredRun run(repo);
  ImpactReport report;
  removed_declarations(run.context, report);
  const ChangedDefinition* old_name = removed_named(report, "oldName");
  ASSERT_NE(old_name, nullptr);
  ASSERT_EQ(old_name->callers.size(), 1u);
  EXPECT_EQ(old_name->callers[0].path, "b.js");
  EXPECT_EQ(removed_named(report, "newName"), nullptr);
  ASSERT_EQ(report.contracts.size(), 1u);
  EXPECT_EQ(report.contracts[0].kind, "removed_api");
  EXPECT_EQ(report.contracts[0].symbol, "oldName");
}

TEST(ImpactRemovedDefinitions, DeletedKotlinFileRemovesEveryPublicDeclaration) {
  ImpactRepo repo;
  repo.write("src/shop/Cart.kt",
             "package shop\n\nclass Cart(val id: Int) {\n    constructor() : this(0)\n    fun total(): Int = 0\n"
             "    private fun secret(): Int = 1\n}\n\nfun emptyCart(): Cart = Cart()\n");
  // Main.kt has no import: it shares the package shop with Cart.kt, so its call of emptyCart must
  // be found without one.
  repo.write("src/shop/Main.kt", "package shop\n\nfun main() {\n    println(emptyCart().total())\n}\n");
  repo.commit("first");
  repo.remove("src/shop/Cart.kt");
  repo.commit("drop the cart");

  const ImpactReport report = removals_of(repo);
  std::vector<std::string> removed_api;
  for (const ContractChange& contract : report.contracts) {
    EXPECT_EQ(contract.kind, "removed_api");
    EXPECT_EQ(contract.path, "src/shop/Cart.kt");
    removed_api.push_back(contract.symbol.value_or(""));
  }
  std::sort(removed_api.begin(), removed_api.end());
  // The constructor property id counts as a public declaration of its own. The private secret is
  // left out, and the secondary constructor adds no second Cart.
  EXPECT_EQ(removed_api, (std::vector<std::string>{"Cart", "emptyCart", "id", "total"}));
  const ChangedDefinition* empty_cart = removed_named(report, "emptyCart");
  ASSERT_NE(empty_cart, nullptr);
  ASSERT_FALSE(empty_cart->callers.empty());
  EXPECT_EQ(empty_cart->callers[0].path, "src/shop/Main.kt");
  EXPECT_EQ(empty_cart->callers[0].symbol, "main");
}

TEST(ImpactRemovedDefinitions, KotlinFilePairsFollowRenamesAndDeletions) {
  pipeline::ScoredState state;
  state.root = "/repo";
  // The upper-case .KT must be accepted and the Python files dropped. New.kt is paired with the
  // old path found in renamed_files, and the deleted Gone.kts has no new side, hence nullopt.
  state.changed_files = {"/repo/src/A.KT", "/repo/src/b.py", "/repo/src/New.kt"};
  state.renamed_files = {{"src/Old.kt", "src/New.kt"}};
  state.deleted_files = {"src/Gone.kts", "src/gone.py"};
  EXPECT_EQ(changed_kotlin_files(state), (std::vector<KotlinFilePair>{{"src/A.KT", "src/A.KT"},
                                                                     {"src/Old.kt", "src/New.kt"},
                                                                     {"src/Gone.kts", std::nullopt}}));
}

TEST(ImpactRemovedDefinitions, TextNamesModuleByStem) {
  // The stem of src/net/wire.rs is wire, and it may qualify run with either :: or a dot.
  // frame::run() calls the same name in another module, so it must not match.
  EXPECT_TRUE(text_names_module("run", "let x = wire::run(1);", "src/net/wire.rs"));
  EXPECT_TRUE(text_names_module("run", "wire.run()", "src/net/wire.rs"));
  EXPECT_FALSE(text_names_module("run", "frame::run()", "src/net/wire.rs"));
}

// Gives one path per caller, so a file with two callers is listed twice; a null entry gives an
// empty list.
std::vector<std::string> caller_paths(const ChangedDefinition* entry) {
  std::vector<std::string> paths;
  if (entry)
    for (const ImpactCaller& caller : entry->callers) paths.push_back(caller.path);
  return paths;
}

TEST(ImpactRemovedRust, PrivateItemsStayInsideTheirModuleAndUseLinesAreNoCallers) {
  ImpactRepo repo;
  repo.write("src/lib.rs", "pub mod a;\nmod c;\n");
  // shared_step has no pub, so it is visible in module a and the modules below it. b.rs is such a
  // child and reaches it through super::, so it must be reported as a caller.
  repo.write("src/a/mod.rs", "pub mod b;\n\nfn shared_step() -> u32 {\n    1\n}\n\npub fn keep() -> u32 {\n    2\n}\n");
  repo.write("src/a/b.rs", "pub fn inner() -> u32 {\n    super::shared_step()\n}\n");
  // c.rs lies outside module a and imports a function of the same name from crate::other, so
  // neither its use line nor its call may count.
  repo.write("src/c.rs", "use crate::other::shared_step;\n\npub fn outer() -> u32 {\n    shared_step()\n}\n");
  repo.commit("first");
  repo.write("src/a/mod.rs", "pub mod b;\n\npub fn keep() -> u32 {\n    2\n}\n");
  repo.commit("drop shared_step");

  const ImpactReport report = removals_of(repo);
  const ChangedDefinition* entry = removed_named(report, "shared_step");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(caller_paths(entry), std::vector<std::string>{"src/a/b.rs"});
  EXPECT_TRUE(report.contracts.empty()) << "a private function is no API";
}

TEST(ImpactRemovedRust, PublicFunctionOfAPrivateModuleHasNoContract) {
  ImpactRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"shop\"\nversion = \"0.1.0\"\n");
  // hidden is declared without pub, so its pub function cannot be reached from outside the crate.
  // Removing exposed therefore yields a caller inside the crate but no contract.
  repo.write("src/lib.rs", "mod hidden;\npub fn root() {}\n");
  repo.write("src/hidden.rs", "pub fn exposed() -> u32 {\n    1\n}\n\npub fn stays() -> u32 {\n    2\n}\n");
  repo.write("src/user.rs", "pub fn call() -> u32 {\n    hidden::exposed()\n}\n");
  repo.commit("first");
  repo.write("src/hidden.rs", "pub fn stays() -> u32 {\n    2\n}\n");
  repo.commit("drop exposed");

  const ImpactReport report = removals_of(repo);
  const ChangedDefinition* entry = removed_named(report, "exposed");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(caller_paths(entry), std::vector<std::string>{"src/user.rs"});
  EXPECT_TRUE(report.contracts.empty());
}

TEST(ImpactRemovedDefinitions, CommentsStringsAndAssignmentsInTheHitLine) {
  ImpactRepo repo;
  repo.write("lib.go", "package lib\n\nfunc Compute() int {\n\treturn 1\n}\n\nfunc Keep() int {\n\treturn 2\n}\n");
  repo.write("use.go",
             "package lib\n\nfunc Use() int {\n\t// Compute is gone\n\ts := \"Compute\"\n\t_ = s\n"
             "\tf := Compute\n\t_ = f\n\treturn Compute ()\n}\n");
  repo.commit("first");
  repo.write("lib.go", "package lib\n\nfunc Keep() int {\n\treturn 2\n}\n");
  repo.commit("drop Compute");

  const ImpactReport report = removals_of(repo);
  const ChangedDefinition* entry = removed_named(report, "Compute");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->callers.size(), 1u);
  EXPECT_EQ(entry->callers[0].path, "use.go");
  EXPECT_EQ(entry->callers[0].sites, (std::vector<uint32_t>{7, 9})) << "comment and string lines are no uses";
  EXPECT_EQ(entry->callers[0].relation, "call") << "one call among the merged sites";
  ASSERT_EQ(report.contracts.size(), 1u);
  EXPECT_EQ(report.contracts[0].symbol, "Compute");
}

TEST(ImpactRemovedDefinitions, NoMentionAnywhereIsNoFailure) {
  ImpactRepo repo;
  repo.write("lib.js", "export function lonely() {\n  return 1;\n}\n\nexport function stays() {\n  return 2;\n}\n");
  repo.commit("first");
  repo.write("lib.js", "export function stays() {\n  return 2;\n}\n");
  repo.commit("drop lonely");

  // The run is kept here, and removals_of not used, because the limit reasons in its budget are
  // read after the phase.
  ScoredRun run(repo);
  ImpactReport report;
  removed_declarations(run.context, report);
  EXPECT_EQ(removed_named(report, "lonely"), nullptr) << "no callers: only the contract stays";
  ASSERT_EQ(report.contracts.size(), 1u);
  EXPECT_EQ(report.contracts[0].symbol, "lonely");
  // A search that finds nothing must stay distinct from one that could not read.
  EXPECT_FALSE(run.state->budget->reasons().contains(resource::LimitReason::ReadFailed));
}

TEST(ImpactRemovedKotlin, RenamedFileWithoutEditsRemovesNothing) {
  ImpactRepo repo;
  repo.write("src/Old.kt", "package p\n\nfun greet(): String = \"hi\"\n");
  repo.write("src/Use.kt", "package p\n\nfun use() = greet()\n");
  repo.commit("first");
  // The content moves unchanged, so greet is still declared under the new path. Comparing by path
  // alone would report it as removed, with Use.kt as its caller.
  repo.git.git("mv src/Old.kt src/New.kt");
  repo.commit("rename");

  const ImpactReport report = removals_of(repo);
  EXPECT_TRUE(report.changed.empty());
  EXPECT_TRUE(report.contracts.empty());
}

}  // namespace
}  // namespace tavolin::impact
