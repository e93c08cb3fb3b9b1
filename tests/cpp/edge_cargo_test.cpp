// The Cargo builder: manifests to their targets, path dependencies and
// workspace members, and the files its discover step proposes.
#include <gtest/gtest.h>

#include "edges/semantic/cargo_edges.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::cargo_edges;

// One row of the manifest table. The test gives manifest_text to the file at manifest_path and the
// placeholder "x" to the rest, so a row describes a single manifest read against the same fixed
// set of paths.
struct ManifestCase {
  const char* what;
  std::string manifest_path;
  std::string manifest_text;
  std::vector<std::pair<std::string, double>> targets;  // path -> forward weight; others get nothing
};

TEST(CargoEdges, TargetsDependenciesAndMembers) {
  // CARGO.TOML in crates/b is upper case on purpose: the members row expects an edge to it
  // although the manifest names just the directory. A row's manifest_path must appear in this
  // list.
  const std::vector<std::string> files = {"Cargo.toml",       "crates/a/Cargo.toml", "crates/b/CARGO.TOML",
                                          "src/lib.rs",       "src/main.rs",         "crates/a/src/lib.rs",
                                          "crates/a/src/bin/tool.rs", "crates/foo/Cargo.toml"};
  // The expected weights are 0.65 for a path dependency, 0.6 for a workspace member and 0.55 for
  // an entry point. Where one manifest is both member and dependency, the row expects 0.65, the
  // larger value, and not a sum of the two.
  const ManifestCase cases[] = {
      {"members", "Cargo.toml", "[workspace]\nmembers = [\"crates/a\", \"crates/b\"]\n",
       {{"crates/a/Cargo.toml", 0.6}, {"crates/b/CARGO.TOML", 0.6}, {"src/lib.rs", 0.55}, {"src/main.rs", 0.55}}},
      {"no targets", "Cargo.toml", "[package]\nname = \"x\"\n", {{"src/lib.rs", 0.55}, {"src/main.rs", 0.55}}},
      {"path dependency", "Cargo.toml", "[dependencies]\nfoo = { path = \"crates/foo\" }\n",
       {{"crates/foo/Cargo.toml", 0.65}, {"src/lib.rs", 0.55}, {"src/main.rs", 0.55}}},
      {"member that is a path dependency", "Cargo.toml",
       "[workspace]\nmembers = [\"crates/foo\"]\n[dependencies]\nfoo = { path = \"crates/foo\" }\n",
       {{"crates/foo/Cargo.toml", 0.65}, {"src/lib.rs", 0.55}, {"src/main.rs", 0.55}}},
      {"climbing dependency names no directory", "crates/a/Cargo.toml",
       "[dependencies]\nb = { path = \"../b\" }\n[[bin]]\nname = \"tool\"\npath = \"src/bin/tool.rs\"\n",
       {{"crates/a/src/lib.rs", 0.55}, {"crates/a/src/bin/tool.rs", 0.55}}},
      {"glob members match nothing", "Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n",
       {{"src/lib.rs", 0.55}, {"src/main.rs", 0.55}}},
  };
  for (const ManifestCase& c : cases) {
    std::vector<types::Fragment> all;
    for (const std::string& path : files) all.push_back(code(path, 1, 1, path == c.manifest_path ? c.manifest_text : "x"));
    // The result is dereferenced with no test against end, which holds as long as each row's
    // manifest_path is one of the files above.
    const auto& manifest = *std::find_if(all.begin(), all.end(), [&](auto& f) { return f.id.path_view() == c.manifest_path; });
    const EdgeMap map = CargoEdgeBuilder().build(all, std::string_view("/r"));
    for (const types::Fragment& f : all) {
      if (f.id == manifest.id) continue;
      auto expected = std::find_if(c.targets.begin(), c.targets.end(), [&](auto& t) { return t.first == f.id.path_view(); });
      // A file the row doesn't list must get nothing, so an unexpected edge fails the row just as
      // a missing one does.
      const double forward = expected == c.targets.end() ? 0.0 : expected->second;
      EXPECT_EQ(weight_of(map, manifest.id, f.id).value_or(0.0), forward) << c.what << " -> " << f.id.path_view();
      // The way back weighs 0.4 of the way out, for example 0.65 * 0.4 = 0.26 from a dependency to
      // the manifest naming it.
      if (forward > 0) { EXPECT_EQ(weight_of(map, f.id, manifest.id), forward * 0.4) << c.what; }
    }
  }
}

TEST(CargoEdges, ExtractionAndFileTest) {
  EXPECT_TRUE(is_cargo_manifest("a/CARGO.toml"));
  EXPECT_FALSE(is_cargo_manifest("a/Cargo.toml.bak"));
  // src/lib.rs is both declared and a default, and comes back once; src/main.rs is added though
  // the text never names it.
  EXPECT_EQ(extract_entry_points("[lib]\npath = \"src/lib.rs\"\n"), (std::vector<std::string>{"src/lib.rs", "src/main.rs"}));
  // The third section has a bracketed value ahead of its path, and c.rs is not among the expected
  // results.
  EXPECT_EQ(extract_entry_points("[[bin]]\npath = \"a.rs\"\n[[bin]]\npath = \"b.rs\"\n[[bin]]\nx = [1]\npath = \"c.rs\"\n"),
            (std::vector<std::string>{"a.rs", "b.rs", "src/lib.rs", "src/main.rs"}));
  // "foo/simd" counts as foo, the part before the slash, and the list under [deps] adds nothing.
  EXPECT_EQ(extract_feature_names("[features]\nfast = [\"foo/simd\", \"bar\"]\n[deps]\nx = [\"no\"]\n"),
            (semantic::NameSet{"foo", "bar"}));
  // The same key outside [workspace] yields no members.
  EXPECT_TRUE(extract_workspace_members("[package]\nmembers = [\"a\"]\n").empty());
  EXPECT_EQ(CargoEdgeBuilder().category(), "semantic");
  EXPECT_TRUE(CargoEdgeBuilder().build(std::vector<types::Fragment>{code("src/lib.rs", 1, 1, "x")}, "/r").empty());
}

TEST(CargoDiscovery, ManifestNamesReachManifestsAndTargets) {
  MapCache cache{{"/r/Cargo.toml", "[workspace]\nmembers = [\"crates/a\"]\n"}};
  // The manifest and x.rs are the changed files. Of the candidates, lib.rs and main.rs are
  // proposed by file name even from unrelated directories, while z.rs matches nothing and the two
  // changed files aren't proposed again.
  const auto found = CargoEdgeBuilder().discover(
      entries({"/r/Cargo.toml", "/r/src/x.rs"}),
      entries({"/r/Cargo.toml", "/r/crates/a/cargo.toml", "/r/other/lib.rs", "/r/bin/main.rs", "/r/src/x.rs", "/r/z.rs"}),
      "/r", cache);
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/crates/a/cargo.toml", "/r/other/lib.rs", "/r/bin/main.rs"}));
  EXPECT_TRUE(CargoEdgeBuilder().discover(entries({"/r/src/x.rs"}), entries({"/r/Cargo.toml"}), "/r", cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::testing
