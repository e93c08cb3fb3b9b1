#include <gtest/gtest.h>

#include <cstdio>

#include "edge_test_support.hpp"
#include "edges/admission.hpp"
#include "scoped_env.hpp"

namespace tavolin::edges {
namespace {

using graph::EdgeCategory;
using graph::testing::edge;
using graph::testing::numbered;
using test_support::ScopedEnv;
using testing::fid;

std::vector<std::string> sorted(const SharedPathSet& set) {
  std::vector<std::string> out;
  for (const SharedText& p : set) out.push_back(*p);
  std::sort(out.begin(), out.end());
  return out;
}

graph::RawEdge protected_edge(uint32_t s, uint32_t t, double w, EdgeCategory c) {
  graph::RawEdge e = edge(s, t, w, c);
  e.is_protected = true;
  return e;
}

// Nodes a b c d e s: a chain a -> b -> c of semantic 0.5, s -> a by sibling,
// d -> a at exactly 0.05, e -> a protected structural (weighted walk ignores it).
graph::EdgeBuildResult run() {
  return numbered({fid("a"), fid("b"), fid("c"), fid("d"), fid("e"), fid("s")},
                  {protected_edge(0, 1, 0.5, EdgeCategory::Semantic), protected_edge(1, 2, 0.5, EdgeCategory::Semantic),
                   edge(5, 0, 0.9, EdgeCategory::Sibling), edge(3, 0, 0.05, EdgeCategory::Config),
                   protected_edge(4, 0, 0.01, EdgeCategory::Structural)});
}

TEST(FileAdmission, TwoHopsOverEachWalksEdges) {
  graph::EdgeBuildResult r = run();
  FileAdmission from_c = admit_files(r, {{fid("c"), 1.0}});
  EXPECT_EQ(sorted(*from_c.protected_reach), (std::vector<std::string>{"a", "b", "c"}));  // against direction
  EXPECT_EQ(sorted(*from_c.weighted_reach), (std::vector<std::string>{"a", "b", "c"}));
  FileAdmission from_a = admit_files(r, {{fid("a"), 1.0}, {fid("missing"), 1.0}});
  EXPECT_EQ(sorted(*from_a.protected_reach), (std::vector<std::string>{"a", "b", "c", "e"}));
  EXPECT_EQ(sorted(*from_a.weighted_reach), (std::vector<std::string>{"a", "b", "c"}));  // not s, d or e
  FileAdmission from_s = admit_files(r, {{fid("s"), 1.0}});
  EXPECT_EQ(sorted(*from_s.weighted_reach), std::vector<std::string>{"s"});
  EXPECT_TRUE(admit_files(r, {}).weighted_reach->empty());
  EXPECT_TRUE(from_s.weighted_reach->contains(std::string_view("s")));
}

// A file is named once, but each of its fragments walks on: b hangs off the
// second fragment of a, reached from x in the same hop as the first.
TEST(FileAdmission, EveryFragmentOfAReachedFileWalksOn) {
  graph::EdgeBuildResult r =
      numbered({fid("a", 1, 1), fid("a", 2, 2), fid("b"), fid("x")},
               {protected_edge(3, 0, 0.5, EdgeCategory::Semantic), protected_edge(3, 1, 0.5, EdgeCategory::Semantic),
                protected_edge(1, 2, 0.5, EdgeCategory::Semantic)});
  FileAdmission from_x = admit_files(r, {{fid("x"), 1.0}});
  EXPECT_EQ(sorted(*from_x.protected_reach), (std::vector<std::string>{"a", "b", "x"}));
  EXPECT_EQ(sorted(*from_x.weighted_reach), (std::vector<std::string>{"a", "b", "x"}));
}

// A long chain listed in scrambled order, walked over the pool: hops count
// from the seed whatever edge comes first, and a hop's finds walk only on
// the next hop (0 hangs off the first hop, 49999 off the third).
TEST(FileAdmission, HopsCountWhateverTheEdgeOrder) {
  constexpr uint32_t kNodes = 50000, kSeed = 25000;
  std::vector<types::FragmentId> ids;
  char name[16];
  for (uint32_t n = 0; n < kNodes; ++n) {
    std::snprintf(name, sizeof name, "f%05u", n);
    ids.push_back(fid(name));
  }
  std::vector<graph::RawEdge> edges = {protected_edge(kSeed + 3, kNodes - 1, 0.5, EdgeCategory::Semantic)};
  for (uint32_t k = 0; k + 1 < kNodes; ++k) {
    const uint32_t n = (k * 7919) % (kNodes - 1);  // every chain link once, scattered
    edges.push_back(protected_edge(n, n + 1, 0.5, EdgeCategory::Semantic));
  }
  edges.push_back(protected_edge(0, kSeed - 1, 0.5, EdgeCategory::Semantic));
  graph::EdgeBuildResult r = numbered(ids, std::move(edges));
  FileAdmission from_seed = admit_files(r, {{fid("f25000"), 1.0}});
  const std::vector<std::string> expected = {"f00000", "f24998", "f24999", "f25000", "f25001", "f25002"};
  EXPECT_EQ(sorted(*from_seed.protected_reach), expected);
  EXPECT_EQ(sorted(*from_seed.weighted_reach), expected);
}

TEST(FileAdmission, SwitchedOffOnlyByExactlyZero) {
  graph::EdgeBuildResult r = run();
  {
    ScopedEnv off("TAVOLIN_FILE_ADMISSION", "0");
    FileAdmission a = admit_files(r, {{fid("a"), 1.0}});
    EXPECT_FALSE(a.protected_reach);
    EXPECT_FALSE(a.weighted_reach);
  }
  for (const char* value : {"00", "off", ""}) {
    ScopedEnv on("TAVOLIN_FILE_ADMISSION", value);
    EXPECT_TRUE(admit_files(r, {{fid("a"), 1.0}}).weighted_reach) << value;
  }
}

}  // namespace
}  // namespace tavolin::edges
