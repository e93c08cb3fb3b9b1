// Callers of changed definitions end to end: a fixture repository, the
// impact road over it, and the report's callers, notes and untested lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "git_fixture.hpp"
#include "impact/analyse.hpp"
#include "impact/language_links.hpp"
#include "impact/public_api.hpp"
#include "impact/report_json.hpp"
#include "impact/road.hpp"
#include "impact/rust_visibility.hpp"
#include "impact/test_reach.hpp"
#include "impact/text_report.hpp"
#include "pipeline/driver.hpp"

namespace tavolin::impact {
namespace {

using testing::GitRepo;
using testing::TempDir;

// Runs the impact road over the repository and unwraps its result. Without a range, the tests edit
// files after the last commit and leave them uncommitted, so the change measured is the working
// tree's. A failed run is recorded with EXPECT and yields an empty report, so the calling test
// goes on; that is why callers assert the size, or that a lookup succeeded, before they index or
// dereference.
ImpactReport impact_of(const GitRepo& repo, const std::optional<std::string>& range) {
  auto report = impact::impact_scored_state(repo.path(), range, {}, scoring::ScoringMode::Ego, 0.5, 60);
  EXPECT_TRUE(report.ok());
  return report.ok() ? std::move(report).value() : ImpactReport{};
}

// The edit keeps the name and parameters of compute_total and changes its body, which is enough to
// make it a changed definition whose callers are looked up.
TEST(ImpactCallersRoad, ImportedFunctionHasOneResolvedCaller) {
  GitRepo repo;
  repo.write("a.py", "def compute_total(items):\n    return sum(items)\n");
  repo.write("b.py", "from a import compute_total\n\n\ndef use(values):\n    return compute_total(values)\n");
  repo.commit("base");
  repo.write("a.py", "def compute_total(items):\n    return sum(items) + 0\n");
  ImpactReport report = impact_of(repo, std::nullopt);
  // Written once before the first check so that a failing assertion can print the whole report.
  std::string json = write_json(report);
  ASSERT_EQ(report.changed.size(), 1u) << json;
  const ChangedDefinition& changed = report.changed[0];
  ASSERT_EQ(changed.callers.size(), 1u) << json;
  const ImpactCaller& caller = changed.callers[0];
  EXPECT_EQ(caller.path, "b.py");
  EXPECT_EQ(caller.symbol, "use");
  EXPECT_EQ(caller.evidence, "resolved");
  EXPECT_EQ(caller.relation, "call");
  EXPECT_EQ(caller.sites, std::vector<uint32_t>{5});
  EXPECT_NE(json.find(R"("path":"b.py","symbol":"use")"), std::string::npos) << json;
  // The record carries the relation "call", yet the JSON leaves the key out for it, so a reader of
  // the JSON sees no relation field here.
  EXPECT_EQ(json.find(R"("relation")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("sites":[5])"), std::string::npos) << json;
}

TEST(ImpactCallersRoad, AmbiguousRubyMethodsHaveNoCallersAndANote) {
  GitRepo repo;
  // Taking 32 from a lower-case ASCII letter gives its capital, so a.rb holds class A, b.rb class
  // B and c.rb class C, each with a method of the same name.
  for (const char* name : {"a", "b", "c"})
    repo.write(std::string(name) + ".rb", "class " + std::string(1, name[0] - 32) + "\n  def call\n    1\n  end\nend\n");
  // The receiver x has no known type, so this call could mean any of the three methods and must
  // not be credited to one of them.
  repo.write("run.rb", "def run(x)\n  x.call\nend\n");
  repo.commit("base");
  // All three bodies change, which gives three changed definitions that share one name and should
  // carry the same note.
  for (const char* name : {"a", "b", "c"})
    repo.write(std::string(name) + ".rb", "class " + std::string(1, name[0] - 32) + "\n  def call\n    2\n  end\nend\n");
  ImpactReport report = impact_of(repo, std::nullopt);
  ASSERT_EQ(report.changed.size(), 3u) << write_json(report);
  for (const ChangedDefinition& changed : report.changed) {
    EXPECT_TRUE(changed.callers.empty()) << write_json(report);
    // An empty caller list alone would read as "nobody calls this". The note tells the reader that
    // the search could not decide, and its number is the count of definitions sharing the name.
    EXPECT_EQ(changed.unresolved, "`call` has 3 ruby definitions and this language has no binding model here");
  }
}

// The impl names the trait by its path, std::fmt::Display, while the note uses the last segment
// alone. A method of a trait can be reached through dynamic or generic calls that name no concrete
// type, which is what the note warns of.
TEST(ImpactCallersRoad, RustTraitMethodNamesItsTrait) {
  GitRepo repo;
  std::string before = "struct Square;\n\nimpl std::fmt::Display for Square {\n    fn fmt(&self) -> u8 {\n        1\n    }\n}\n";
  repo.write("src/shape.rs", before);
  repo.commit("base");
  std::string after = before;
  // The nine characters are eight spaces and the digit, replaced by nine others, so the line
  // numbers of the impl stay as they were.
  after.replace(after.find("        1"), 9, "        2");
  repo.write("src/shape.rs", after);
  ImpactReport report = impact_of(repo, std::nullopt);
  // Looks for fmt anywhere in the symbol, so the test does not depend on whether the type is part
  // of the name. Definitions without a symbol are passed over before the optional is read.
  auto fmt = std::find_if(report.changed.begin(), report.changed.end(),
                          [](const ChangedDefinition& d) { return d.symbol && d.symbol->find("fmt") != std::string::npos; });
  ASSERT_NE(fmt, report.changed.end()) << write_json(report);
  EXPECT_EQ(fmt->unresolved, "implements `Display`; calls through `dyn Display` or a generic bound are not resolved");
}

// A scored run of the working tree's change and the analysis context over it.
struct ScoredRun {
  // Declared before the context, because the context is built over this state and must not outlive
  // it; members are destroyed in reverse order.
  pipeline::ScoredState state;
  AnalysisContext context;

  // Scores the uncommitted change with reverse references turned on, then builds the context with
  // a deadline one minute ahead. The check is an EXPECT because the fatal gtest macros return from
  // the function and cannot be used in a constructor. After a failed run the state stays
  // default-constructed.
  explicit ScoredRun(const GitRepo& repo) {
    pipeline::ScoredRequest request;
    request.repo_root = repo.path();
    request.reverse_reference = true;
    auto scored = pipeline::compute_scored_state(request);
    EXPECT_TRUE(scored.ok());
    if (scored.ok()) state = std::move(scored).value();
    context = set_up_context(state, std::nullopt, std::nullopt, platform::now() + std::chrono::minutes(1));
  }
  // An analysis context refers to the state it was set up over, so a copy would go on using the
  // state of the original. Declaring this also stops the implicit move.
  ScoredRun(const ScoredRun&) = delete;

  // Returns the first fragment with this symbol, in fragment order. Signature fragments are
  // skipped because they can bear the same symbol as the function itself, and the searches are to
  // start from the body. An unknown name is reported as a test failure, with the first fragment
  // standing in because a reference has to be returned.
  const types::Fragment& named(const std::string& symbol) const {
    for (const types::Fragment& f : state.fragments)
      if (f.symbol == symbol && f.kind != types::FragmentKind::FunctionSignature) return f;
    ADD_FAILURE() << "no fragment " << symbol;
    return state.fragments.front();
  }
};

// Builds two chains of callers. compute_discount is used by checkout, which test_checkout calls,
// one step away from a test. far_discount is used by hop_one, then hop_two, then hop_three, and
// test_far calls the last of these, three steps away and so beyond the walk.
TEST(ImpactCallersRoad, NearestTestWalksTwoUsesSteps) {
  GitRepo repo;
  repo.write("shop.py", "def compute_discount(total):\n    return total * 0\n");
  repo.write("cart.py", "from shop import compute_discount\n\n\ndef checkout(total):\n    return compute_discount(total)\n");
  repo.write("tests/test_cart.py",
             "from cart import checkout\n\n\ndef test_checkout():\n    assert checkout(1) == 0\n");
  repo.write("far.py", "def far_discount(total):\n    return total * 0\n");
  repo.write("hop1.py", "from far import far_discount\n\n\ndef hop_one(total):\n    return far_discount(total)\n");
  repo.write("hop2.py", "from hop1 import hop_one\n\n\ndef hop_two(total):\n    return hop_one(total)\n");
  repo.write("hop3.py", "from hop2 import hop_two\n\n\ndef hop_three(total):\n    return hop_two(total)\n");
  repo.write("tests/test_far.py",
             "from hop3 import hop_three\n\n\ndef test_far():\n    assert hop_three(1) == 0\n");
  repo.commit("base");
  // A trailing comment puts each source file into the change without altering what its functions
  // do. The test files stay as committed.
  for (const char* file : {"shop.py", "cart.py", "far.py", "hop1.py", "hop2.py", "hop3.py"}) {
    std::ifstream in(repo / file);
    std::stringstream text;
    text << in.rdbuf();
    repo.write(file, text.str() + "# touched\n");
  }
  ScoredRun run(repo);
  // Opened before the first search and declared after run, so it is closed while the run and its
  // budget still exist.
  resource::BudgetScope scope(run.state.budget);
  TestReachCache cache;
  std::optional<TestReach> reach = nearest_test(run.context, cache, run.named("compute_discount"));
  ASSERT_TRUE(reach);
  EXPECT_EQ(reach->tested_by, repo / "tests/test_cart.py");
  // The name reported is the last function before the test, the one the test itself calls, and not
  // the definition asked about.
  EXPECT_EQ(reach->tested_via, "checkout");
  // Two steps from far_discount lead to hop_one and hop_two, and no test calls either, so the
  // answer is none.
  EXPECT_EQ(nearest_test(run.context, cache, run.named("far_discount")), std::nullopt);
  // A search that found nothing is kept as well, which spares a second walk for the same
  // definition.
  ASSERT_TRUE(cache.contains(run.named("far_discount").id));
  // Asked with the cache that already holds the miss for far_discount, whose walk passed through
  // hop_one. That miss belongs to its own starting point: from hop_one, two steps reach hop_two
  // and hop_three, and test_far calls hop_three.
  std::optional<TestReach> two_steps = nearest_test(run.context, cache, run.named("hop_one"));
  ASSERT_TRUE(two_steps);
  EXPECT_EQ(two_steps->tested_via, "hop_three");
}

// Test candidates are bound in rounds on the pool; the test named is still
// the first in order that refers to the definition, past the first round.
TEST(ImpactCallersRoad, DirectTestIsTheFirstReferringCandidateInOrder) {
  GitRepo repo;
  repo.write("shop.py", "def compute_total(items):\n    return len(items)\n");
  repo.commit("base");
  repo.write("shop.py", "def compute_total(items):\n    return len(items) + 0\n");
  for (int n = 0; n < 20; ++n) {
    // Two digits keep the order of the names equal to the order of the numbers; without the
    // padding, test_12.py would sort before test_2.py.
    char name[32];
    std::snprintf(name, sizeof name, "tests/test_%02d.py", n);
    // Two candidates refer to the function, so finishing first must not decide: even if number 14
    // were bound earlier, the answer is number 12.
    bool refers = n == 12 || n == 14;
    // The other eighteen files hold the function's name in a comment. A plain word search would
    // stop at test_00.py, so the answer shows that a real reference is required.
    repo.write(name, refers ? "from shop import compute_total\n\n\ndef test_total():\n    assert compute_total([]) == 0\n"
                            : "# compute_total is checked elsewhere\n\n\ndef test_other():\n    assert True\n");
  }
  ScoredRun run(repo);
  resource::BudgetScope scope(run.state.budget);
  EXPECT_EQ(direct_test(run.context, run.named("compute_total")), repo / "tests/test_12.py");
}

// cart.py is imported by name from test_cart.py, shop.py as a whole module from test_shop.py, and
// far.py by neither.
TEST(ImpactCallersRoad, FileIsTestedWhenSomeTestFileImportsIt) {
  GitRepo repo;
  repo.write("shop.py", "def compute_discount(total):\n    return total * 0\n");
  repo.write("cart.py", "from shop import compute_discount\n\n\ndef checkout(total):\n    return compute_discount(total)\n");
  repo.write("far.py", "def far_discount(total):\n    return total * 0\n");
  // Two test functions share this file, so several fragments stand for one importing file.
  repo.write("tests/test_cart.py", "from cart import checkout\n\n\ndef test_checkout():\n    assert checkout(1) == 0\n\n\n"
                                   "def test_again():\n    assert checkout(2) == 0\n");
  repo.write("tests/test_shop.py", "import shop\n\n\ndef test_shop():\n    assert shop.compute_discount(1) == 0\n");
  repo.commit("base");
  for (const char* file : {"shop.py", "cart.py", "far.py"}) {
    std::ifstream in(repo / file);
    std::stringstream text;
    text << in.rdbuf();
    repo.write(file, text.str() + "# touched\n");
  }
  ScoredRun run(repo);
  resource::BudgetScope scope(run.state.budget);
  const std::string tests[] = {repo / "tests/test_cart.py", repo / "tests/test_shop.py"};
  struct Case {
    const char* file;
    bool tested;
  };
  for (const Case& c : {Case{"cart.py", true}, Case{"shop.py", true}, Case{"far.py", false}}) {
    std::string path = repo / c.file;
    // Asks file_imports about each test file separately and takes any yes. file_is_tested has to
    // reach the same verdict from the context, without being told which test files there are.
    bool imported = std::any_of(std::begin(tests), std::end(tests),
                                [&](const std::string& test) { return file_imports(run.context, test, path); });
    EXPECT_EQ(imported, c.tested) << c.file;
    EXPECT_EQ(file_is_tested(run.context, path), c.tested) << c.file;
    EXPECT_EQ(file_is_tested(run.context, path), c.tested) << c.file;  // the kept answer
  }
}

// The range holds five commits. The first and the last change the body of scale, the three between
// touch notes.txt alone, and the last also changes shift. Counting must therefore follow the lines
// of a definition and not the number of commits in the range.
TEST(ImpactCallersRoad, CommitCountsOverTheRange) {
  GitRepo repo;
  repo.write("calc.py", "def scale(x):\n    return x * 1\n\n\ndef shift(x):\n    return x + 1\n");
  repo.write("notes.txt", "0\n");
  repo.commit("base");
  repo.git("checkout -q -b feature");
  repo.write("calc.py", "def scale(x):\n    return x * 2\n\n\ndef shift(x):\n    return x + 1\n");
  repo.commit("one", 1700000100);
  // Each commit gets a later time than the one before, from 1700000200 to 1700000400, between
  // those of the first and the last commit.
  for (int i = 1; i <= 3; ++i) {
    repo.write("notes.txt", std::to_string(i) + "\n");
    repo.commit("note " + std::to_string(i), 1700000100 + i * 100);
  }
  repo.write("calc.py", "def scale(x):\n    return x * 3\n\n\ndef shift(x):\n    return x + 2\n");
  repo.commit("five", 1700001000);
  ImpactReport report = impact_of(repo, "main..feature");
  std::string json = write_json(report);
  auto scale = std::find_if(report.changed.begin(), report.changed.end(),
                            [](const ChangedDefinition& d) { return d.symbol == "scale"; });
  ASSERT_NE(scale, report.changed.end()) << json;
  EXPECT_EQ(scale->commits, 2u);
  EXPECT_NE(render_text(report, TextForm::CommandLine).find("calc.py::scale (1-2) [touched by 2 commits]"),
            std::string::npos)
      << render_text(report, TextForm::CommandLine);
  // A single commit touched shift, and it has no callers, so it does not earn an entry among the
  // changed definitions.
  auto shift = std::find_if(report.changed.begin(), report.changed.end(),
                            [](const ChangedDefinition& d) { return d.symbol == "shift"; });
  EXPECT_EQ(shift, report.changed.end()) << json;
}

// A single revision such as HEAD is compared with the working tree and has no two ends to count
// commits between, so the line log, git log -L, has nothing to answer and should not be run.
TEST(ImpactCallersRoad, HeadRunsNoLineLog) {
  GitRepo repo;
  repo.write("calc.py", "def scale(x):\n    return x * 1\n");
  repo.commit("base");
  repo.write("calc.py", "def scale(x):\n    return x * 2\n");
  repo.commit("two", 1700000100);
  repo.write("calc.py", "def scale(x):\n    return x * 3\n");
  TempDir bin;
  bin.write("git", "#!/bin/sh\necho \"$*\" >> " + testing::shell_quote(bin / "calls") + "\nexec /usr/bin/git \"$@\"\n",
            true);
  ImpactReport report;
  {
    // The inner block limits the changed PATH to the one run, so it is restored before the log is
    // read.
    testing::PathOverride path(bin.path(), true);
    report = impact_of(repo, "HEAD");
  }
  // One traced definition shows that the edit was found; the missing line log is then not the
  // result of an empty change.
  ASSERT_EQ(report.traced_definitions, 1u) << write_json(report);
  std::ifstream calls(bin / "calls");
  std::string line;
  // An empty or absent log would pass the loop without a single check, so the test also demands
  // that at least one call was recorded.
  bool ran_git = false;
  while (std::getline(calls, line)) {
    ran_git = true;
    EXPECT_EQ(line.find(" -L "), std::string::npos) << line;
  }
  EXPECT_TRUE(ran_git);
}

TEST(ImpactCallersRoad, PublicApiOfAnExportedScriptFunction) {
  // An added parameter changes the public signature. A new body does not, and neither does extra
  // spacing in the declaration, which means signatures are compared without regard to the amount
  // of white space.
  for (auto [edit, changed] : {std::pair{"export function total(a: number, b: number) {\n  return a + b;\n}\n", true},
                               std::pair{"export function total(a: number) {\n  return a * 2;\n}\n", false},
                               std::pair{"export   function total(a:   number) {\n  return a;\n}\n", false}}) {
    // A new repository for each edit, so each is compared with the same committed text.
    GitRepo repo;
    repo.write("src/api.ts", "export function total(a: number) {\n  return a;\n}\n");
    repo.commit("base");
    repo.write("src/api.ts", edit);
    ScoredRun run(repo);
    resource::BudgetScope scope(run.state.budget);
    EXPECT_EQ(public_api_changed(run.context, run.named("total")), changed) << edit;
  }
}

// Kotlin declarations are public unless marked otherwise. open and size both gain a parameter, but
// size sits in an internal class and cannot be seen from outside the module, although its own line
// has no modifier. body is public and keeps its signature.
TEST(ImpactCallersRoad, PublicApiOfKotlinDeclarations) {
  GitRepo repo;
  repo.write("src/main/kotlin/p/Api.kt",
             "package p\n\nfun open(a: Int): Int {\n    return a\n}\n\ninternal class Box {\n"
             "    fun size(a: Int): Int {\n        return a\n    }\n}\n\nfun body(a: Int): Int {\n    return a\n}\n");
  repo.commit("base");
  repo.write("src/main/kotlin/p/Api.kt",
             "package p\n\nfun open(a: Int, b: Int): Int {\n    return a\n}\n\ninternal class Box {\n"
             "    fun size(a: Int, b: Int): Int {\n        return a\n    }\n}\n\nfun body(a: Int): Int {\n    return a + 1\n}\n");
  ScoredRun run(repo);
  resource::BudgetScope scope(run.state.budget);
  EXPECT_TRUE(public_api_changed(run.context, run.named("open")));
  EXPECT_FALSE(public_api_changed(run.context, run.named("size")));
  EXPECT_FALSE(public_api_changed(run.context, run.named("body")));
}

// lonely is touched by one commit and has neither caller nor test, so it appears as one line in a
// list instead of a full entry. other has a test but is not part of the change, so it adds nothing
// to the counts.
TEST(ImpactCallersRoad, UntestedUncalledFunctionIsOnlyListed) {
  GitRepo repo;
  repo.write("lonely.py", "def lonely(x):\n    return x\n");
  repo.write("other.py", "def other(x):\n    return x\n");
  repo.write("test_other.py", "from other import other\n\n\ndef test_other():\n    assert other(1) == 1\n");
  repo.commit("base");
  repo.write("lonely.py", "def lonely(x):\n    return x + 1\n");
  repo.commit("one", 1700000100);
  ImpactReport report = impact_of(repo, "HEAD~1..HEAD");
  EXPECT_TRUE(report.changed.empty()) << write_json(report);
  EXPECT_EQ(report.untested_unlisted, std::vector<std::string>{"lonely.py::lonely (1-2)"});
  EXPECT_TRUE(report.untested_called_in_diff.empty());
  EXPECT_EQ(report.untested_definitions, 1u);
}

// A file in a library crate is public when the chain of modules from src/lib.rs down to it is.
// Here lib is the text of src/lib.rs, net that of src/net.rs, and file the path asked about.
TEST(ImpactRustVisibility, ModulesFromTheCrateRoot) {
  struct Case {
    std::string lib, net, file;
    bool expected;
  };
  // One private link, net or client, hides the file. An attribute, the raw name r#net, an inline
  // body or a space before the semicolon does not hide a declaration, and neither does an
  // attribute left unclosed on the line above. A pub use of the path opens it without a pub mod.
  // The name must match whole, so network says nothing of net. src/net/mod.rs is the module net
  // itself. The library root is public, main.rs and files under src/bin are not, and build.py,
  // which is no Rust file, counts as public.
  std::vector<Case> cases = {
      {"mod net;\n", "pub mod client;\n", "src/net/client.rs", false},
      {"pub mod net;\n", "pub mod client;\n", "src/net/client.rs", true},
      {"pub mod net;\n", "mod client;\n", "src/net/client.rs", false},
      {"#[cfg(unix)] pub mod r#net { }\n", "pub mod client;\n", "src/net/client.rs", true},
      {"pub use net::client::Client;\n", "pub mod client ;\n", "src/net/client.rs", true},
      {"pub mod network;\n", "pub mod client;\n", "src/net/client.rs", false},
      {"#[cfg(unix\npub mod net;\n", "", "src/net/mod.rs", true},
      {"", "", "src/lib.rs", true},
      {"", "", "src/main.rs", false},
      {"pub mod bin;\n", "", "src/bin/tool.rs", false},
      {"", "", "build.py", true},
  };
  for (const Case& c : cases) {
    TempDir root;
    root.write("Cargo.toml", "[package]\nname = \"x\"\n");
    root.write("src/lib.rs", c.lib);
    root.write("src/net.rs", c.net);
    // The client file is never written, so the answer comes from its path and the module
    // declarations above it.
    EXPECT_EQ(rust_module_is_public(nullptr, root.path(), root / c.file), c.expected) << c.lib << " / " << c.file;
  }
  // A package with main.rs and no lib.rs has no library for others to use, so even a pub mod there
  // makes nothing public.
  TempDir no_lib;
  no_lib.write("Cargo.toml", "");
  no_lib.write("src/main.rs", "pub mod net;\n");
  EXPECT_FALSE(rust_module_is_public(nullptr, no_lib.path(), no_lib / "src/net/client.rs"));
  // Without a Cargo.toml no crate can be found to judge by, and the file is taken as public,
  // although the empty lib.rs declares no module.
  TempDir no_crate;
  no_crate.write("src/lib.rs", "");
  EXPECT_TRUE(rust_module_is_public(nullptr, no_crate.path(), no_crate / "src/net/client.rs"));
}

}  // namespace
}  // namespace tavolin::impact
