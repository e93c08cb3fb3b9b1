/*
 * Checks the walk that starts at seed nodes and follows edges in both directions up to a given
 * depth. Each seed gets its own list, in node order in these cases, of the nodes reached, with the
 * hop count and the seed's value multiplied by the edge weights on the way. No decay is applied at
 * this level. Seeds are walked independently, which is why the result must not depend on the
 * number of threads, and a cancelled run yields empty lists.
 */
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <random>

#include "graph/ego.hpp"
#include "graph_test_support.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::graph {
namespace {

using testing::edge;
using testing::fid;
using testing::graph_of;

std::vector<std::vector<EgoReach>> walk(const ProjectGraph& g, uint32_t depth, std::vector<EgoSeed> seeds) {
  return ego_reach(g.forward, g.reverse, depth, seeds);
}

// a=0, b=1, c=2: a -> b (0.5), c -> b (0.4).
ProjectGraph path_graph() { return graph_of({fid("a"), fid("b"), fid("c")}, {edge(0, 1, 0.5), edge(2, 1, 0.4)}); }

TEST(EgoReach, WalksBothDirections) {
  auto r = walk(path_graph(), 2, {{0, 1.0}});
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].size(), 3u);
  EXPECT_EQ(r[0][0], (EgoReach{0, 0, 1.0}));
  EXPECT_EQ(r[0][1], (EgoReach{1, 1, 0.5}));
  EXPECT_EQ(r[0][2].node, 2u);
  EXPECT_EQ(r[0][2].hops, 2u);
  // Node c is reached against the direction of its edge to b: 0.5 * 0.4 = 0.2. Compared with a
  // tolerance because the product is rounded.
  EXPECT_DOUBLE_EQ(r[0][2].value, 0.2);

  EXPECT_EQ(walk(path_graph(), 1, {{0, 1.0}})[0], (std::vector<EgoReach>{{0, 0, 1.0}, {1, 1, 0.5}}));
  EXPECT_EQ(walk(path_graph(), 0, {{0, 1.0}})[0], (std::vector<EgoReach>{{0, 0, 1.0}}));
}

TEST(EgoReach, ShortestPathWinsThenHeaviestProduct) {
  // s=0, two 2-hop paths to d=3 (0.5*0.6 = 0.3 through 1, 0.9*0.5 = 0.45 through 2),
  // and e=4 reachable directly with 0.1 or in two hops through heavy edges.
  ProjectGraph g = graph_of({fid("0"), fid("1"), fid("2"), fid("3"), fid("4")},
                            {edge(0, 1, 0.5), edge(1, 3, 0.6), edge(0, 2, 0.9), edge(2, 3, 0.5), edge(0, 4, 0.1),
                             edge(2, 4, 1.0), edge(2, 0, 0.1)});
  auto r = walk(g, 3, {{0, 1.0}})[0];
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], (EgoReach{0, 0, 1.0}));  // the edge back into the seed changes nothing
  EXPECT_EQ(r[3].hops, 2u);
  EXPECT_DOUBLE_EQ(r[3].value, 0.45);
  // The direct edge wins with 0.1, although the way through node 2 would give 0.9 * 1.0 = 0.9.
  // Weight decides only between paths with the same number of hops.
  EXPECT_EQ(r[4].hops, 1u);
  EXPECT_DOUBLE_EQ(r[4].value, 0.1);
}

TEST(EgoReach, IsolatedAndRepeatedSeeds) {
  ProjectGraph g = graph_of({fid("a"), fid("b"), fid("lonely")}, {edge(0, 1, 0.5)});
  // A repeated seed is not merged: each entry gets its own list at its own position, scaled by its
  // own value, so 2.0 * 0.5 gives 1.0 for b.
  auto r = walk(g, 3, {{2, 0.7}, {0, 1.0}, {0, 2.0}});
  EXPECT_EQ(r[0], (std::vector<EgoReach>{{2, 0, 0.7}}));
  EXPECT_EQ(r[1], (std::vector<EgoReach>{{0, 0, 1.0}, {1, 1, 0.5}}));
  EXPECT_EQ(r[2], (std::vector<EgoReach>{{0, 0, 2.0}, {1, 1, 1.0}}));
  // The graph has nodes 0 to 2, so a seed of 3 is out of range and throws instead of giving an
  // empty list.
  EXPECT_THROW(walk(g, 1, {{3, 1.0}}), std::logic_error);
}

TEST(EgoReach, AStoppedRunWalksNoSeed) {
  auto budget = resource::RunBudget::from_timeout(300);
  // The flag is raised before the budget becomes current, so the walk finds itself stopped from
  // the start. It still returns one list per seed, so callers can go on indexing by seed.
  budget->cancel_flag()->store(true);
  resource::BudgetScope scope(budget);
  const auto r = walk(path_graph(), 2, {{0, 1.0}, {2, 1.0}});
  EXPECT_EQ(r, (std::vector<std::vector<EgoReach>>(2)));
}

TEST(EgoReach, SameResultWhateverTheThreadCount) {
  // A fixed seed makes the random graph the same in each run. Its edges may include loops and
  // repeated pairs.
  std::mt19937 rng(7);
  std::vector<types::FragmentId> ids;
  for (int i = 0; i < 400; ++i) ids.push_back(fid("n" + std::to_string(1000 + i)));
  std::vector<RawEdge> edges;
  std::uniform_int_distribution<uint32_t> node(0, 399);
  std::uniform_real_distribution<double> weight(0.01, 1.0);
  for (int i = 0; i < 2000; ++i) edges.push_back(edge(node(rng), node(rng), weight(rng)));
  ProjectGraph g = graph_of(ids, edges);
  std::vector<EgoSeed> seeds;
  for (uint32_t i = 0; i < 300; ++i) seeds.push_back({node(rng), weight(rng)});

  auto in_arena = [&](int threads) {
    // The arena caps the threads that the walk may use, so the same call can run with one and with
    // up to eight.
    tbb::task_arena arena(threads);
    return arena.execute([&] { return walk(g, 3, seeds); });
  };
  auto one = in_arena(1);
  EXPECT_EQ(in_arena(8), one);
  // Each list matches its seed walked alone (no state leaks between seeds).
  for (size_t i = 0; i < seeds.size(); i += 37) EXPECT_EQ(walk(g, 3, {seeds[i]})[0], one[i]);
}

}  // namespace
}  // namespace tavolin::graph
