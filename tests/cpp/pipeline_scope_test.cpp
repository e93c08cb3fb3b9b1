/*
 * Checks the steps that narrow a request before scoring: resolve_scope turns a root and path list
 * into the top level and relative pathspecs, is_lockfile sorts out lockfiles by name, and
 * relates_to_change decides whether a file belongs to the change by its path or its import lines.
 */
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "pipeline/change_relevance.hpp"
#include "pipeline/request/lockfiles.hpp"
#include "pipeline/request/scope.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::pipeline {
namespace {

using testing::GitRepo;
using testing::TempDir;

TEST(ResolveScope, TopLevelAndPathspecs) {
  GitRepo repo;
  repo.write("src/a.py", "x\n");
  repo.commit("one");
  const std::string top = platform::canonicalize_without_verbatim_prefix(repo.path()).value();
  struct Case {
    std::string root;
    std::vector<std::string> paths, expected;
  };
  // A root below the top level becomes a pathspec itself. Trailing slashes go, so "a//" gives "a".
  // One "./" covers the whole tree, so the list comes back empty, meaning no restriction.
  const Case cases[] = {
      {repo / "src", {}, {"src"}},
      {repo.path(), {}, {}},
      {repo.path(), {"docs/", "a//"}, {"docs", "a"}},
      {repo.path(), {"docs", "./", "x"}, {}},
      {repo.path(), {top + "/src/a.py"}, {"src/a.py"}},
  };
  for (const Case& c : cases) {
    auto scope = resolve_scope(c.root, c.paths);
    ASSERT_TRUE(scope.ok()) << scope.error().display();
    EXPECT_EQ(scope->root, top);
    EXPECT_EQ(scope->paths, c.expected) << c.root;
  }
}

TEST(ResolveScope, Failures) {
  GitRepo repo;
  TempDir plain;
  auto outside = resolve_scope(repo.path(), {"/etc/passwd"});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), git::GitError::invalid_path("/etc/passwd"));
  auto magic = resolve_scope(repo.path(), {":(glob)*"});
  ASSERT_FALSE(magic.ok());
  EXPECT_EQ(magic.error().kind(), git::GitError::Kind::InvalidPath);
  auto not_a_repo = resolve_scope(plain.path(), {});
  ASSERT_FALSE(not_a_repo.ok());
  EXPECT_EQ(not_a_repo.error().kind(), git::GitError::Kind::NotARepo);
}

TEST(Lockfiles, ExactFileNames) {
  // Only the last path component counts, and a backslash separates components as well.
  for (const char* path : {"package-lock.json", "a/b/Cargo.lock", "go.sum", "x\\uv.lock"}) EXPECT_TRUE(is_lockfile(path)) << path;
  for (const char* path : {"cargo.lock", "Cargo.lock/..", "package-lock.json.bak", ""}) EXPECT_FALSE(is_lockfile(path)) << path;
}

TEST(ChangeRelevance, RelatedPathsAndImportLines) {
  TempDir root;
  root.write("app.py", "import os\nfrom models import users\n");
  root.write("svc.py", "  from user import thing\n");
  root.write("req.js", "required('user')\n");
  root.write("paren.py", "import(user)\n");
  root.write("notes.md", "import user\n");
  ChangeRelevance state{root.path(), {"user"}, {"changed.py", "docs/x.md"}, nullptr};
  struct Case {
    std::string path;
    bool related;
  };
  // The stem must match as a whole word, so "users" in app.py does not count, and a line with an
  // accepted form is needed: "import(user)" fails. A missing file is simply unrelated.
  for (const Case& c : {Case{"changed.py", true}, Case{"docs/x.md", true}, Case{"app.py", false}, Case{"svc.py", true},
                        Case{"req.js", true}, Case{"paren.py", false}, Case{"notes.md", false},
                        Case{"missing.py", false}})
    EXPECT_EQ(relates_to_change(state, c.path), c.related) << c.path;
  // Without stems, only the changed paths themselves still relate.
  state.stems.clear();
  EXPECT_FALSE(relates_to_change(state, "svc.py"));
  EXPECT_TRUE(relates_to_change(state, "changed.py"));
}

}  // namespace
}  // namespace tavolin::pipeline
