/*
 * Pins the helpers that edge builders share: storing weighted edges, splitting and normalizing
 * paths, choosing fragments by file, and reading regex captures. Most tests are tables or small
 * hand-made fragment lists, since the helpers are plain functions of their input. The exception is
 * the set of file runs, which is installed for a scope and changes how fragments are looked up
 * while it lasts. That test therefore compares the lookup before, during and after the scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <utility>

#include "edge_test_support.hpp"
#include "edges/base.hpp"

namespace tavolin::edges::base {
namespace {

using testing::fid;
using testing::fragment;

// An absent edge reads as -1.0, a value that add_edge does not store, so it cannot be mistaken for
// a weight.
double weight_of(const EdgeMap& map, const types::FragmentId& a, const types::FragmentId& b) {
  return map.weight(a, b).value_or(-1.0);
}

// The reverse weight is the forward weight times the last argument, 0.4 * 0.5 = 0.2.
TEST(AddEdge, KeepsTheLargerWeightInEachDirection) {
  EdgeMap map;
  auto a = fid("a.py"), b = fid("b.py");
  add_edge(map, a, b, 0.4, 0.5);
  EXPECT_EQ(weight_of(map, a, b), 0.4);
  EXPECT_EQ(weight_of(map, b, a), 0.2);
  // The weaker call would store 0.3 and 0.15. Both are below what is there, so neither direction
  // changes, and adding edges in another order gives the same map.
  add_edge(map, a, b, 0.3, 0.5);
  EXPECT_EQ(weight_of(map, a, b), 0.4);
  EXPECT_EQ(weight_of(map, b, a), 0.2);
  add_edge(map, a, b, 0.6, 0.5);
  EXPECT_EQ(weight_of(map, a, b), 0.6);
  EXPECT_EQ(weight_of(map, b, a), 0.3);
}

TEST(AddEdge, NothingStoredThatIsNotPositive) {
  auto a = fid("a.py"), b = fid("b.py");
  EdgeMap forward_only;
  // A factor of zero makes the reverse weight 0, which is not stored, so the map holds one
  // direction.
  add_edge(forward_only, a, b, 0.5, 0.0);
  EXPECT_EQ(forward_only.size(), 1u);
  EXPECT_EQ(weight_of(forward_only, a, b), 0.5);
  // NaN compares false with everything, so the guard has to ask for a weight above zero; a guard
  // that turned away weights of zero or less would let it in.
  for (double w : {0.0, -1.0, std::nan("")}) {
    EdgeMap map;
    add_edge(map, a, b, w, 1.0);
    EXPECT_TRUE(map.empty()) << w;
  }
  // Both directions share one key here, 0.4 forward and 0.4 * 2.0 = 0.8 back, and the larger one
  // stays.
  EdgeMap self;
  add_edge(self, a, a, 0.4, 2.0);
  EXPECT_EQ(weight_of(self, a, a), 0.8);
}

TEST(PathHelpers, ExtensionAndStem) {
  struct Case {
    const char* path;
    const char* extension;
    const char* stem;
  };
  // The extension is lower-cased while the stem keeps its case. A leading dot starts no extension,
  // a trailing dot is one by itself, a trailing slash is ignored, and a backslash separates
  // directories as a slash does.
  for (const Case& c : std::initializer_list<Case>{
           {"Makefile", "", "Makefile"},
           {".gitignore", "", ".gitignore"},
           {"dir.d/file", "", "file"},
           {"a/b.TXT", ".txt", "b"},
           {"src/Main.RS", ".rs", "Main"},
           {"archive.tar.gz", ".gz", "archive.tar"},
           {"notes.", ".", "notes"},
           {"docs/", "", "docs"},
           {"", "", ""},
           {"a/..", "", ""},
           {"x\\y\\Z.Py", ".py", "Z"},
       }) {
    EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
    EXPECT_EQ(file_stem_of(c.path), c.stem) << c.path;
  }
}

TEST(PathHelpers, NormalizedLowerPath) {
  EXPECT_EQ(normalized_lower_path("repo/README.md", "repo"), "readme.md");
  // Without a root, or with one that does not hold the path, the file name alone is left. The two
  // results agree here because the file lies directly under the root.
  EXPECT_EQ(normalized_lower_path("repo/README.md", std::nullopt), "readme.md");
  EXPECT_EQ(normalized_lower_path("repo/Docs/README.md", "repo"), "docs/readme.md");
  EXPECT_EQ(normalized_lower_path("repo/Docs/README.md", std::nullopt), "readme.md");
  EXPECT_EQ(normalized_lower_path("Repo/Src/App.PY", "Repo"), "src/app.py");
  EXPECT_EQ(normalized_lower_path("Repo/Src/App.PY", "Elsewhere"), "app.py");
  // Lower-casing reaches beyond ASCII letters.
  EXPECT_EQ(normalized_lower_path("/r/Ünïcode/X.py", "/r"), "ünïcode/x.py");
  EXPECT_EQ(normalized_lower_path("/r", "/r"), "");
}

TEST(PathHelpers, ResolveRelativePath) {
  struct Case {
    const char* path;
    std::optional<std::string_view> root;
    const char* module;
  };
  // The path is cut after its source root and the rest joined with dots; __init__, index and mod
  // stand for their directory and are dropped. In a/src/b/lib/c.py the cut falls at src and the
  // later lib stays. Extensions are matched with case, so Tool.PY keeps its own.
  for (const Case& c : std::initializer_list<Case>{
           {"src/main/java/com/acme/Parser.java", std::nullopt, "com.acme.Parser"},
           {"/repo/src/main/java/com/acme/Parser.java", "/repo", "com.acme.Parser"},
           {"pkg/sub/__init__.py", std::nullopt, "pkg.sub"},
           {"lib/util/index.js", std::nullopt, "util"},
           {"packages/app/src/mod.rs", std::nullopt, "app.src"},
           {"tests/test_io.py", std::nullopt, "tests.test_io"},
           {"src/__init__.py", std::nullopt, ""},
           {"a/src/b/lib/c.py", std::nullopt, "b.lib.c"},
           {"src/main/Foo.java", std::nullopt, "main.Foo"},
           {"Makefile", std::nullopt, "Makefile"},
           {"src", std::nullopt, ""},
           {"tools/Tool.PY", std::nullopt, "tools.Tool.PY"},
           {"/repo/app/models.py", "/elsewhere", "/.repo.app.models"},
       }) {
    EXPECT_EQ(resolve_relative_path(c.path, c.root), c.module) << c.path;
  }
}

// The runs found once for an edge run pick the same fragments, asking the
// test as often, as the scan of every fragment; runs of another list are not used.
TEST(FileRuns, PickTheFragmentsTheScanPicks) {
  std::vector<types::Fragment> fragments = {fragment("a.py", 1, 2), fragment("a.py", 3, 4), fragment("b.py", 1, 2),
                                            fragment("a.py", 5, 6), fragment("c.py", 1, 2), fragment("b.py", 3, 4)};
  // Sharing the path text makes these fragments one file by address as well as by content.
  fragments[1].id.path = fragments[0].id.path;  // one path text, split by b.py
  fragments[3].id.path = fragments[0].id.path;
  int asked = 0;
  const PathTest not_b = [&asked](std::string_view path) {
    ++asked;
    return path != "b.py";
  };
  const std::vector<const types::Fragment*> scanned = fragments_of(fragments, not_b);
  // Takes the count of the plain scan and resets it, so that the lookup through the runs is
  // counted from zero.
  const int scan_asks = std::exchange(asked, 0);
  ASSERT_EQ(scanned.size(), 4u);
  // The scope below gets a pointer to the runs, so they must outlive it.
  const FileRuns runs(fragments);
  {
    FileRunsScope installed(&runs);
    EXPECT_EQ(fragments_of(fragments, not_b), scanned);
    EXPECT_EQ(std::exchange(asked, 0), scan_asks);
    // This list starts at the same address but is shorter. Runs used for it would bring in
    // fragments past its end, such as the third one of a.py.
    const std::span<const types::Fragment> head(fragments.data(), 2);
    EXPECT_EQ(fragments_of(head, not_b), (std::vector<const types::Fragment*>{&fragments[0], &fragments[1]}));
  }
  EXPECT_EQ(fragments_of(fragments, not_b), scanned);
}

TEST(Representatives, MostTokensThenEarlierStartThenShorter) {
  // The numbers are start, end and tokens. In a.py all have 120 tokens, so start 5 beats 10, and
  // then the end at 50 beats 60. In b.py 9 tokens beat 7, although that fragment starts later.
  std::vector<types::Fragment> fragments = {
      fragment("a.py", 10, 40, 120), fragment("a.py", 5, 60, 120), fragment("a.py", 5, 50, 120),
      fragment("a.py", 5, 50, 120),  fragment("b.py", 1, 3, 7),    fragment("b.py", 4, 9, 9),
  };
  RepresentativeMap map = largest_fragment_per_file(fragments);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a.py"), fid("a.py", 5, 50));
  EXPECT_EQ(map.at("b.py"), fid("b.py", 4, 9));
  std::vector<const types::Fragment*> refs = {&fragments[0], &fragments[1]};
  EXPECT_EQ(largest_fragment_per_file_refs(refs).at("a.py"), fid("a.py", 5, 60));
}

TEST(Captures, GroupsOfSuccessiveMatches) {
  util::Regex pattern(R"((\w+)=(\w*))");
  // Pairs are drawn one at a time. An empty second group, as in b=, is still a pair, and asking
  // again after the last one gives nothing.
  CapturePairs pairs = capture_pair(pattern, "a=1 b= c=3");
  std::vector<std::pair<std::string, std::string>> seen;
  while (auto next = pairs.next()) seen.push_back(*next);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", ""}, {"c", "3"}}));
  EXPECT_FALSE(pairs.next());

  util::Regex import(R"(import (\w+))");
  std::string text = "import os";
  EXPECT_EQ(capture_text(*import.find(text), text), "os");
  util::Regex optional(R"(x(y)?)");
  // The group took no part in the match, which is an error here and not an empty text.
  EXPECT_THROW(capture_text(*optional.find("x"), "x"), std::logic_error);

  EXPECT_EQ(capture_set(import, "import os\nimport re\nimport os"), (std::unordered_set<std::string>{"os", "re"}));
  EXPECT_TRUE(capture_set(import, "nothing").empty());
}

}  // namespace
}  // namespace tavolin::edges::base
