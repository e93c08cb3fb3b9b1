/*
 * Checks how a symbol query is split into path, owner and name, and what change set results when
 * that query is run against a small throwaway git repository. The parsing tests call the helpers
 * directly. The targeting tests write files, commit them, run a query through the shared fixture,
 * then look at line ranges, changed files, diff text or the error. A found definition comes back
 * as if its lines had just been added, while a miss comes back as an error whose message explains
 * what was searched.
 */
#include <gtest/gtest.h>

#include "edges/semantic/jvm_toolkit.hpp"
#include "git_fixture.hpp"
#include "pipeline/symbol_targeting.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::pipeline {
namespace {

using testing::GitRepo;

// A single colon ends the path, while "::" and "." both separate name segments and come out as "."
// in the qualified form. The owner is just the segment next to the name: "Outer.Foo::bar" gives
// qualified "Outer.Foo.bar", name "bar" and owner "Foo". In "a::b:c" the lone colon splits, so the
// path keeps its own "::".
TEST(SymbolQuery, PartsOfWellFormedQueries) {
  struct Case {
    std::string query;
    std::optional<std::string> path;
    std::string qualified, name;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"bar", std::nullopt, "bar", "bar", std::nullopt},
      {"Foo.bar", std::nullopt, "Foo.bar", "bar", "Foo"},
      {"Foo::bar", std::nullopt, "Foo.bar", "bar", "Foo"},
      {"Outer.Foo::bar", std::nullopt, "Outer.Foo.bar", "bar", "Foo"},
      {"a::b:c", "a::b", "c", "c", std::nullopt},
      {"src/a.py:Foo.bar", "src/a.py", "Foo.bar", "bar", "Foo"},
      {"$el.my-name", std::nullopt, "$el.my-name", "my-name", "$el"},
      {"Größe", std::nullopt, "Größe", "Größe", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_symbol_query(c.query);
    // Fatal, since the checks below read through the parsed value, which a failed parse does not
    // have.
    ASSERT_TRUE(parsed.ok()) << c.query;
    EXPECT_EQ(parsed->path, c.path) << c.query;
    EXPECT_EQ(parsed->qualified, c.qualified) << c.query;
    EXPECT_EQ(parsed->name, c.name) << c.query;
    EXPECT_EQ(parsed->owner, c.owner) << c.query;
  }
}

TEST(SymbolQuery, MalformedQueriesQuoteTheWholeText) {
  auto parsed = parse_symbol_query("Foo..bar");
  ASSERT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.error().malformed);
  EXPECT_EQ(parsed.error().message,
            "--symbol takes NAME, PATH:NAME or a qualified Owner.NAME, got \"Foo..bar\"");
  // Empty text, an empty part after a separator, inner whitespace and a leading digit are each
  // refused.
  for (const char* query : {"", "a:", "A.", "a b", "1abc", ":", "x:\t", "Foo::"}) {
    auto bad = parse_symbol_query(query);
    ASSERT_FALSE(bad.ok()) << query;
    EXPECT_TRUE(bad.error().malformed);
  }
  // Quotes, backslashes and newlines in the query are escaped, so the message stays on one line.
  EXPECT_EQ(parse_symbol_query("say \"hi\"\\\n").error().message,
            "--symbol takes NAME, PATH:NAME or a qualified Owner.NAME, got \"say \\\"hi\\\"\\\\\\n\"");
}

// Splitting does no validation: "A..B" keeps its empty middle segment, though a query with such a
// gap is refused by the parser. A status without wording of its own reads as "parse failed".
TEST(SymbolQuery, SegmentsAndSentences) {
  EXPECT_EQ(query_segments("a::b.c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(query_segments("A..B"), (std::vector<std::string>{"A", "", "B"}));
  EXPECT_EQ(parse_status_text("parse_timeout"), "parse timed out");
  EXPECT_EQ(parse_status_text("no_grammar"), "no grammar in this build");
  EXPECT_EQ(parse_status_text("something"), "parse failed");
}

// In the first text the empty line, the line of spaces and the annotation are passed over, so the
// 4 spaces before "void" count, not the 2 before "@Override". With nothing but an annotation the
// result is 0, whatever its own indent.
TEST(FirstCodeLineIndent, SkipsBlankAndAnnotationLines) {
  EXPECT_EQ(edges::semantic::jvm::first_code_line_indent("\n   \n  @Override\n    void run() {}\n"), 4u);
  EXPECT_EQ(edges::semantic::jvm::first_code_line_indent("\t@A\n"), 0u);
  EXPECT_EQ(edges::semantic::jvm::first_code_line_indent("fun x()"), 0u);
}

// Member order matters: the root is computed from the repository's path, so the repository must be
// declared, and thus built, first. The budget is shared by all targetings of one fixture, so limit
// reasons recorded by one are still there after the next.
struct SymbolRepo {
  GitRepo git;
  std::string root = platform::canonicalize_without_verbatim_prefix(git.path()).value();
  resource::BudgetHandle budget = resource::RunBudget::unbounded();

  RunResult<CollectedChanges> target(std::string_view query, const std::vector<std::string>& paths = {}) {
    return target_symbol(root, paths, query, budget, platform::now());
  }
};

// The change set of a targeting; an empty one, and a failure, otherwise.
const ChangeSet& change_set(const RunResult<CollectedChanges>& result) {
  // Static, so the reference returned after a failure outlives the call. The failure is not fatal
  // and the test runs on with this empty set, which is why range counts are asserted before
  // indexing.
  static const ChangeSet none;
  if (!result.ok()) {
    ADD_FAILURE() << result.error().message();
    return none;
  }
  // The reference points into the result, so callers keep the result in a named variable; passing
  // a temporary would leave it dangling.
  return *std::get<std::unique_ptr<ChangeSet>>(result.value());
}

TEST(TargetSymbol, OwnersNarrowTheDefinitions) {
  SymbolRepo repo;
  repo.git.write("shapes.py",
                 "class Foo:\n    def bar(self):\n        return 1\n\n\nclass Baz:\n    def bar(self):\n        return 2\n");
  repo.git.write("notes.txt", "bar is mentioned here\n");
  repo.git.commit("first");
  auto both_result = repo.target("bar");
  const ChangeSet& both = change_set(both_result);
  ASSERT_EQ(both.ranges.size(), 2u);
  EXPECT_EQ(both.ranges[0].new_start, 2u);
  EXPECT_EQ(both.ranges[0].new_count, 2u);
  EXPECT_EQ(both.ranges[1].new_start, 7u);
  EXPECT_EQ(both.changed_files, std::vector<std::string>{repo.root + "/shapes.py"});
  // The search starts at 1 to skip the leading "diff" and cut at the next header, which shows that
  // the second range has a header of its own. The hunk gives the same range for both sides
  // although its body holds only added lines.
  EXPECT_EQ(both.diff_text->substr(0, both.diff_text->find("diff", 1)),
            "diff --git a/shapes.py b/shapes.py\n--- a/shapes.py\n+++ b/shapes.py\n@@ -2,2 +2,2 @@\n"
            "+    def bar(self):\n+        return 1\n");

  auto one_result = repo.target("Foo.bar");
  const ChangeSet& one = change_set(one_result);
  ASSERT_EQ(one.ranges.size(), 1u);
  EXPECT_EQ(one.ranges[0].new_start, 2u);
  auto same_result = repo.target("Foo::bar");
  const ChangeSet& same = change_set(same_result);
  EXPECT_EQ(same.ranges.size(), 1u);
  // The file stem also counts as an owner, and it covers the whole file, so both methods match.
  auto by_stem_result = repo.target("shapes.bar");
  const ChangeSet& by_stem = change_set(by_stem_result);
  EXPECT_EQ(by_stem.ranges.size(), 2u);
}

TEST(TargetSymbol, KotlinOwnersComeFromTheDeclarationFacts) {
  SymbolRepo repo;
  // The file stem alone would give both functions to Foo.
  repo.git.write("Foo.kt", "class Baz {\n    fun bar() = 1\n}\n\nfun Foo.bar() = 2\n");
  repo.git.commit("first");
  auto extension_result = repo.target("Foo.bar");
  const ChangeSet& extension = change_set(extension_result);
  ASSERT_EQ(extension.ranges.size(), 1u);
  EXPECT_EQ(extension.ranges[0].new_start, 5u);
  auto member_result = repo.target("Baz.bar");
  const ChangeSet& member = change_set(member_result);
  ASSERT_EQ(member.ranges.size(), 1u);
  EXPECT_EQ(member.ranges[0].new_start, 2u);
}

TEST(TargetSymbol, PathRestrictsTheSearch) {
  SymbolRepo repo;
  repo.git.write("src/a.py", "def bar():\n    return 1\n");
  repo.git.write("src/b.py", "def bar():\n    return 2\n");
  repo.git.commit("first");
  auto set_result = repo.target("src/a.py:bar");
  const ChangeSet& set = change_set(set_result);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.root + "/src/a.py"});
  // A readable file without the name is an error, not an empty change set.
  auto missing = repo.target("src/a.py:nothing_here");
  ASSERT_FALSE(missing.ok());
}

// An unmatched owner and a malformed query arrive through the same error type; the malformed flag
// tells them apart. Here "bar" exists, but not under "Nope".
TEST(TargetSymbol, MissingDefinitionIsALookupFailure) {
  SymbolRepo repo;
  repo.git.write("a.py", "def bar():\n    return 1\n");
  repo.git.commit("first");
  auto missing = repo.target("Nope.bar");
  ASSERT_FALSE(missing.ok());
  const SymbolQueryError* error = missing.error().symbol_query_error();
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->malformed);
  EXPECT_EQ(error->message, "no definition of \"Nope.bar\" found");
  auto malformed = repo.target("Foo..bar");
  ASSERT_FALSE(malformed.ok());
  ASSERT_NE(malformed.error().symbol_query_error(), nullptr);
  EXPECT_TRUE(malformed.error().symbol_query_error()->malformed);
}

// Both files contain the name, yet only the Python file that failed to parse is counted and
// listed.
TEST(TargetSymbol, BrokenFilesAreNamedInTheMiss) {
  SymbolRepo repo;
  repo.git.write("broken.py", "zorp = (\n");
  repo.git.write("notes.txt", "zorp\n");
  repo.git.commit("first");
  auto missing = repo.target("zorp");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().symbol_query_error()->message,
            "no definition of \"zorp\" found in the analysed files; 1 file(s) naming it were read as text, so a "
            "definition or caller there is not seen: (python: parse failed) broken.py");
}

// The limit of four applies to each status group: seven broken files show as four names "and 3
// more", and partial.py is still listed in its own group. Its intact function before the bad line
// puts it under "parsed with errors".
TEST(TargetSymbol, StatusGroupsListFourPathsThenACount) {
  SymbolRepo repo;
  for (int i = 1; i <= 7; ++i) repo.git.write("b" + std::to_string(i) + ".py", "zorp = (\n");
  repo.git.write("partial.py", "def other():\n    return 1\n\nzorp = (\n");
  repo.git.commit("first");
  auto missing = repo.target("zorp");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().symbol_query_error()->message,
            "no definition of \"zorp\" found in the analysed files; 8 file(s) naming it were read as text, so a "
            "definition or caller there is not seen: (python: parse failed) b1.py, b2.py, b3.py, b4.py and 3 more; "
            "(python: parsed with errors) partial.py");
}

TEST(TargetSymbol, PathBelowEveryRequestPath) {
  SymbolRepo repo;
  repo.git.write("p1/src/a.py", "def bar():\n    return 1\n");
  repo.git.write("p3/src/a.py", "def bar():\n    return 3\n");
  repo.git.commit("first");
  // The relative path is tried below the request paths, so the match under p3 is left out, and p2,
  // which does not exist, does no harm.
  auto set_result = repo.target("src/a.py:bar", {"p1", "p2/"});
  const ChangeSet& set = change_set(set_result);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.root + "/p1/src/a.py"});
  auto outside = repo.target("/etc/passwd:bar");
  ASSERT_FALSE(outside.ok());
  // A path outside the repository is reported as a git error rather than as a failed symbol
  // lookup.
  ASSERT_NE(outside.error().git_error(), nullptr);
  EXPECT_EQ(outside.error().git_error()->kind(), git::GitError::Kind::InvalidPath);
}

TEST(TargetSymbol, ManyFilesAreCappedDefinitionsFirst) {
  SymbolRepo repo;
  for (int i = 0; i < 299; ++i) repo.git.write("n" + std::to_string(1000 + i) + ".txt", "uses qwerty here\n");
  repo.git.write("z_last.py", "def qwerty():\n    return 1\n");
  repo.git.commit("first");
  auto set_result = repo.target("qwerty");
  const ChangeSet& set = change_set(set_result);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.root + "/z_last.py"});
  EXPECT_EQ(repo.budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::CandidateLimit});

  // When the capped search finds nothing, the message gives both numbers, so the reader knows that
  // 44 files were not looked at.
  auto missing = repo.target("Other.qwerty");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().symbol_query_error()->message,
            "no definition of \"Other.qwerty\" found (searched 256 of the 300 files naming it)");
}

}  // namespace
}  // namespace tavolin::pipeline
