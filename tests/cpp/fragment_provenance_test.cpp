/*
 * Runs the provenance writer on small hand-made graphs and compares the file it leaves with the
 * expected JSON lines. A scored run brings together fragments, graph, scores, core set and
 * discovery sources, and the writer joins them into one line per fragment. The tests also cover
 * overwriting, paths that cannot be created and the environment variable that names the dump.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "graph_test_support.hpp"
#include "provenance/fragment_provenance.hpp"

namespace tavolin::provenance {
namespace {

namespace fs = std::filesystem;
using graph::testing::edge;
using graph::testing::fid;
using graph::testing::fragment;
using graph::EdgeCategory;
using types::FragmentKind;

class FragmentProvenance : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "provenance-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    // Binary mode keeps line ends as written, so the comparison is byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(FragmentProvenance, WritesOneLinePerFragmentInIdentityOrder) {
  // Nodes: B.py 0, a.py:1-2 1, a.py:1-3 2, a.py:4-9 3.
  auto upper = fid("B.py"), sig = fid("a.py", 1, 2), wide = fid("a.py", 1, 3), body = fid("a.py", 4, 9);
  // The order is deliberately not the output order. Lines are sorted by path, then start, then
  // end, and "B.py" comes first because capitals sort before small letters.
  std::vector<types::Fragment> fragments = {fragment(body), fragment(wide, FragmentKind::Class, 7),
                                            fragment(sig, FragmentKind::FunctionSignature, 12), fragment(upper)};
  graph::ProjectGraph g = graph::testing::graph_of(
      {upper, sig, wide, body}, {edge(1, 3, 0.5, EdgeCategory::History), edge(1, 0, 0.5, EdgeCategory::Semantic),
                                 edge(2, 3, 0.25, EdgeCategory::Config)});
  graph::ScoreMap scores = {{sig, 0.5}, {wide, 2.0}, {upper, std::numeric_limits<double>::quiet_NaN()}};
  types::FragmentIdSet core = {sig};
  // Sources are recorded by path, so all three fragments of a.py share this one and B.py gets
  // null.
  DiscoveryMap discovery = {{"a.py", "structural"}};
  ScoredRun run{fragments, g, scores, core, discovery};

  // Neither "new" nor "deeper" exists yet, so the writer has to create the missing parent
  // directories.
  fs::path dump = dir_ / "new" / "deeper" / "dump.jsonl";
  auto status = fragment_provenance(run, std::vector<types::Fragment>{fragments[2]}, dump.string());
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(read(dump),
            "{\"path\":\"B.py\",\"start\":1,\"end\":1,\"kind\":\"chunk\",\"tokens\":0,\"relevance\":null,"
            "\"is_core\":false,\"selected\":false,\"seed_hops\":1,\"discovery_source\":null,"
            "\"incoming_mass\":{\"semantic\":0.25}}\n"
            "{\"path\":\"a.py\",\"start\":1,\"end\":2,\"kind\":\"functionsignature\",\"tokens\":12,\"relevance\":0.5,"
            "\"is_core\":true,\"selected\":true,\"seed_hops\":0,\"discovery_source\":\"structural\","
            "\"incoming_mass\":{}}\n"
            "{\"path\":\"a.py\",\"start\":1,\"end\":3,\"kind\":\"class\",\"tokens\":7,\"relevance\":2.0,"
            "\"is_core\":false,\"selected\":false,\"seed_hops\":2,\"discovery_source\":\"structural\","
            "\"incoming_mass\":{}}\n"
            "{\"path\":\"a.py\",\"start\":4,\"end\":9,\"kind\":\"chunk\",\"tokens\":0,\"relevance\":0.0,"
            "\"is_core\":false,\"selected\":false,\"seed_hops\":1,\"discovery_source\":\"structural\","
            "\"incoming_mass\":{\"config\":0.5,\"history\":0.25}}\n");
}

TEST_F(FragmentProvenance, ReplacesAnExistingFile) {
  auto a = fid("a.py"), lonely = fid("z.py");
  std::vector<types::Fragment> fragments = {fragment(a), fragment(lonely)};
  graph::ProjectGraph g = graph::testing::graph_of({a, lonely}, {});
  graph::ScoreMap scores;
  types::FragmentIdSet core = {a};
  DiscoveryMap discovery;
  fs::path dump = dir_ / "dump.jsonl";
  // The old content is far longer than the new, so a write without truncation would leave some of
  // it behind. No key or value of this dump contains an "x", which makes one a sure sign of
  // leftovers.
  std::ofstream(dump) << std::string(10000, 'x') << "\n";

  ASSERT_TRUE(fragment_provenance({fragments, g, scores, core, discovery}, {}, dump.string()).ok());
  std::string text = read(dump);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.find('x'), std::string::npos);
  // With no edges, z.py cannot be reached from the core, which is written as -1 hops.
  EXPECT_NE(text.find("\"path\":\"z.py\",\"start\":1,\"end\":1,\"kind\":\"chunk\",\"tokens\":0,\"relevance\":0.0,"
                      "\"is_core\":false,\"selected\":false,\"seed_hops\":-1,"),
            std::string::npos);
}

TEST_F(FragmentProvenance, ReportsWhatCannotBeCreated) {
  std::vector<types::Fragment> fragments;
  graph::ProjectGraph g = graph::testing::graph_of({}, {});
  graph::ScoreMap scores;
  types::FragmentIdSet core;
  DiscoveryMap discovery;
  // A regular file stands where the first path below needs a directory.
  std::ofstream(dir_ / "file") << "x";
  ScoredRun run{fragments, g, scores, core, discovery};
  EXPECT_FALSE(fragment_provenance(run, {}, (dir_ / "file" / "dump.jsonl").string()).ok());  // parent is a file
  EXPECT_FALSE(fragment_provenance(run, {}, dir_.string()).ok());                             // a directory
  // A run without fragments is no failure: it leaves an empty file.
  EXPECT_TRUE(fragment_provenance(run, {}, (dir_ / "empty.jsonl").string()).ok());
  EXPECT_EQ(read(dir_ / "empty.jsonl"), "");
}

TEST(ProvenanceDumpPath, OnlyANonEmptyUnicodeValue) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  // The byte 0xFF cannot occur in UTF-8, so that value counts as no path. The leading space in the
  // last case is kept, not trimmed.
  for (const Case& c : {Case{nullptr, std::nullopt}, Case{"", std::nullopt}, Case{"\xFF.jsonl", std::nullopt},
                        Case{" out/dump.jsonl", " out/dump.jsonl"}}) {
    if (c.value) setenv("TAVOLIN_PROVENANCE_DUMP", c.value, 1);
    else unsetenv("TAVOLIN_PROVENANCE_DUMP");
    EXPECT_EQ(dump_path_from_env(), c.expected) << (c.value ? c.value : "unset");
  }
  // The variable belongs to the process, so it is cleared for whatever runs next.
  unsetenv("TAVOLIN_PROVENANCE_DUMP");
}

}  // namespace
}  // namespace tavolin::provenance
