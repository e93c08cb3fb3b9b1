#include <gtest/gtest.h>

#include <algorithm>

#include "impact/reference_search.hpp"
#include "impact/removed_declarations.hpp"
#include "impact_removed_fixture.hpp"

namespace tavolin::impact {
namespace {

using test_support::ImpactRepo;
using test_support::ScoredRun;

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
  state.changed_files = {"/repo/src/A.KT", "/repo/src/b.py", "/repo/src/New.kt"};
  state.renamed_files = {{"src/Old.kt", "src/New.kt"}};
  state.deleted_files = {"src/Gone.kts", "src/gone.py"};
  EXPECT_EQ(changed_kotlin_files(state), (std::vector<KotlinFilePair>{{"src/A.KT", "src/A.KT"},
                                                                     {"src/Old.kt", "src/New.kt"},
                                                                     {"src/Gone.kts", std::nullopt}}));
}

TEST(ImpactRemovedDefinitions, TextNamesModuleByStem) {
  EXPECT_TRUE(text_names_module("run", "let x = wire::run(1);", "src/net/wire.rs"));
  EXPECT_TRUE(text_names_module("run", "wire.run()", "src/net/wire.rs"));
  EXPECT_FALSE(text_names_module("run", "frame::run()", "src/net/wire.rs"));
}

}  // namespace
}  // namespace tavolin::impact
