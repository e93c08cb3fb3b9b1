#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "edge_test_support.hpp"
#include "edges/edge_map.hpp"

namespace tavolin::edges {
namespace {

using testing::fid;

using Pairs = std::map<std::pair<types::FragmentId, types::FragmentId>, double>;

Pairs contents(const EdgeMap& map) {
  Pairs out;
  map.for_each([&](const types::FragmentId& s, const types::FragmentId& t, double w) {
    EXPECT_TRUE(out.emplace(std::pair(s, t), w).second);
  });
  return out;
}

TEST(EdgeMap, KeepLargerNeverLowersAndStoresOnlyPositiveNewPairs) {
  auto a = fid("a.py"), b = fid("b.py");
  EdgeMap map;
  for (double w : {0.0, -1.0, std::nan("")}) map.keep_larger(a, b, w);
  EXPECT_TRUE(map.empty());
  map.keep_larger(a, b, 0.4);
  map.keep_larger(a, b, 0.3);
  map.keep_larger(a, b, std::nan(""));
  EXPECT_EQ(map.weight(a, b), 0.4);
  map.keep_larger(a, b, 0.7);
  EXPECT_EQ(map.weight(a, b), 0.7);
  EXPECT_FALSE(map.contains(b, a));
  EXPECT_EQ(map.size(), 1u);
}

TEST(EdgeMap, InsertKeepsThePresentWeightAndTakesAnyNewOne) {
  auto a = fid("a.py"), b = fid("b.py");
  EdgeMap map;
  map.insert(a, b, -2.0);
  map.insert(a, b, 0.9);
  EXPECT_EQ(map.weight(a, b), -2.0);
  EXPECT_EQ(map.size(), 1u);
}

TEST(EdgeMap, MergeMovesAbsentPairsAndKeepsTheHeavierOfShared) {
  auto a = fid("a.py"), b = fid("b.py"), c = fid("c.py");
  EdgeMap map, other;
  map.keep_larger(a, b, 0.5);
  map.keep_larger(b, c, 0.5);
  other.keep_larger(a, b, 0.2);
  other.keep_larger(b, c, 0.8);
  other.insert(c, a, 0.0);
  map.merge(other);
  EXPECT_EQ(contents(map), (Pairs{{{a, b}, 0.5}, {{b, c}, 0.8}, {{c, a}, 0.0}}));
}

TEST(EdgeMap, EqualIdentitiesWithTheirOwnPathTextsAreOneEnd) {
  auto a = fid("a.py", 3, 9), b = fid("b.py");
  EdgeMap map;
  map.keep_larger(a, b, 0.5);
  map.keep_larger(fid("a.py", 3, 9), fid("b.py"), 0.6);  // fresh path texts, same identities
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.identities().size(), 2u);
  EXPECT_EQ(map.weight(fid("a.py", 3, 9), b), 0.6);
  EXPECT_FALSE(map.contains(fid("a.py", 3, 10), b));
}

TEST(EdgeMap, NumberedIdentitiesAreOnePerIdentityAndTakePairsByNumber) {
  const std::vector<types::Fragment> fragments = {graph::testing::fragment(fid("a.py", 3, 9)),
                                                  graph::testing::fragment(fid("b.py")),
                                                  graph::testing::fragment(fid("a.py", 3, 9))};  // its own path text
  const std::vector<const types::Fragment*> listed = {&fragments[0], &fragments[1], &fragments[2]};
  EdgeMap map;
  EXPECT_EQ(map.number_identities(listed), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(map.identities().size(), 2u);
  map.keep_larger_both_numbered(0, 1, 0.5, 0.2);
  map.keep_larger_both_numbered(0, 1, 0.4, 0.3);
  map.keep_larger(fid("b.py"), fid("c.py"), 0.1);  // identities by hash still join after the numbered ones
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.weight(fid("a.py", 3, 9), fid("b.py")), 0.5);
  EXPECT_EQ(map.weight(fid("b.py"), fid("a.py", 3, 9)), 0.3);
  EXPECT_EQ(map.identities().size(), 3u);
}

// A part written by number merges in the numbers of the map it joins, which
// must name them; numbers and identities never mix in one map.
TEST(EdgeMap, PairsByNumberStayWithinTheNumbersTheirMapKnows) {
  const std::vector<types::Fragment> fragments = {graph::testing::fragment(fid("a.py")),
                                                  graph::testing::fragment(fid("b.py"))};
  const std::vector<const types::Fragment*> listed = {&fragments[0], &fragments[1]};
  EdgeMap numbered;
  numbered.number_identities(listed);
  EdgeMap part;
  part.keep_larger_both_numbered(1, 0, 0.6, 0.1);
  EXPECT_TRUE(numbered.merge_in_order(std::span(&part, 1), [](size_t, size_t) { return true; }));
  EXPECT_EQ(numbered.weight(fid("b.py"), fid("a.py")), 0.6);
  numbered.merge(part);
  EXPECT_EQ(numbered.size(), 2u);

  EXPECT_THROW(numbered.keep_larger_both_numbered(0, 2, 0.5, 0.5), std::logic_error);
  EXPECT_THROW(numbered.number_identities(listed), std::logic_error);
  EdgeMap unnumbered;
  EXPECT_THROW(unnumbered.merge(part), std::logic_error);
  EXPECT_THROW(part.keep_larger(fid("a.py"), fid("b.py"), 0.5), std::logic_error);
  const std::vector<uint32_t> one_node = {0};
  EXPECT_THROW(std::move(part).take_node_edges(one_node, 1), std::logic_error);
}

// Random writes over more identities and pairs than the first table holds,
// against an ordered map under the same rules.
TEST(EdgeMap, AgreesWithAPlainMapThroughGrowth) {
  std::vector<types::FragmentId> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(fid("f" + std::to_string(i % 40) + ".py", 1 + i / 40, 2 + i / 40));
  std::mt19937 rng(11);
  EdgeMap map;
  Pairs expected;
  for (int step = 0; step < 20000; ++step) {
    const auto& s = ids[rng() % ids.size()];
    const auto& t = ids[rng() % ids.size()];
    const double w = static_cast<int>(rng() % 100) / 50.0 - 0.2;
    auto [it, fresh] = expected.try_emplace(std::pair(s, t), w);
    if (step % 3 == 0) {
      map.insert(s, t, w);
      continue;
    }
    if (fresh && !(w > 0.0)) expected.erase(it);
    else if (!fresh && w > it->second) it->second = w;
    map.keep_larger(s, t, w);
  }
  EXPECT_EQ(map.size(), expected.size());
  EXPECT_EQ(contents(map), expected);
}

// Tables this large are remade over the pool: by doubling, and by a jump
// straight to many times the size; then more pairs go into the remade table.
TEST(EdgeMap, AgreesWithAPlainMapThroughGrowthOverThePool) {
  std::vector<types::FragmentId> ids;
  for (int i = 0; i < 1500; ++i) ids.push_back(fid("f" + std::to_string(i % 60) + ".py", 1 + i / 60, 2 + i / 60));
  for (size_t jump : {size_t{0}, size_t{3000000}}) {
    std::mt19937 rng(5);
    tbb::task_arena arena(4);
    EdgeMap map;
    Pairs expected;
    arena.execute([&] {
      for (int step = 0; step < 400000; ++step) {
        if (jump != 0 && step == 300000) map.reserve(jump);
        const auto& s = ids[rng() % ids.size()];
        const auto& t = ids[rng() % ids.size()];
        const double w = static_cast<int>(rng() % 100) / 50.0 + 0.1;
        auto [it, fresh] = expected.try_emplace(std::pair(s, t), w);
        if (!fresh && w > it->second) it->second = w;
        map.keep_larger(s, t, w);
      }
    });
    EXPECT_EQ(map.size(), expected.size()) << "jump " << jump;
    EXPECT_EQ(contents(map), expected) << "jump " << jump;
  }
}

TEST(EdgeMap, NodeEdgesDropPairsWithAnEndOutsideTheNodesAndComeBySource) {
  auto a = fid("a.py"), b = fid("b.py"), stranger = fid("x.py");
  EdgeMap map;
  map.keep_larger_both(a, b, 0.5, 0.25);
  map.keep_larger(a, stranger, 0.9);
  std::vector<uint32_t> node_of;
  for (const types::FragmentId& id : map.identities())
    node_of.push_back(id == a ? 7u : id == b ? 3u : EdgeMap::kNoNode);
  std::vector<graph::BuilderEdge> edges = std::move(map).take_node_edges(node_of, 8).edges;
  std::vector<std::tuple<uint32_t, uint32_t, double>> got;
  for (const graph::BuilderEdge& e : edges) got.emplace_back(e.source, e.target, e.weight);
  EXPECT_EQ(got, (std::vector<std::tuple<uint32_t, uint32_t, double>>{{3, 7, 0.25}, {7, 3, 0.5}}));  // by source
}

// Group blocks read as the pairs they stand for: one weight per pair, the
// heavier of its block's and its own, counted once; node numbers keep them
// as blocks of the members that have a node.
TEST(EdgeMap, BlocksStandForEveryPairOfTheirTwoGroups) {
  auto a1 = fid("a.ts", 1), a2 = fid("a.ts", 2), a3 = fid("a.ts", 3), b1 = fid("b.ts", 1), b2 = fid("b.ts", 2);
  auto c = fid("c.ts");
  EdgeMap map;
  map.keep_larger(a1, b1, 0.7);
  const uint32_t a = map.add_group(std::vector{a1, a2, a3, a1}), b = map.add_group(std::vector{b1, b2});
  EXPECT_THROW(map.add_group(std::vector{c, b2}), std::logic_error);
  map.link_groups(a, b, 0.3);
  map.link_groups(a, b, 0.55);
  map.link_groups(a, b, 0.4);
  map.link_groups(b, a, 0.275);
  map.link_groups(b, b, 0.0);
  map.keep_larger(b2, a1, 0.1);
  map.keep_larger(a1, c, 0.4);
  EXPECT_EQ(map.size(), 13u);
  EXPECT_EQ(map.weight(a1, b1), 0.7);
  EXPECT_EQ(map.weight(b2, a1), 0.275);
  EXPECT_EQ(map.weight(a3, b2), 0.55);
  EXPECT_FALSE(map.contains(b1, b2));
  Pairs all = contents(map);
  EXPECT_EQ(all.size(), 13u);
  EXPECT_EQ(all.at({a1, b1}), 0.7);
  EXPECT_EQ(all.at({b2, a1}), 0.275);
  EXPECT_EQ(all.at({a2, b1}), 0.55);
  EXPECT_EQ(all.at({a1, c}), 0.4);
  EdgeMap plain;
  EXPECT_THROW(plain.merge(map), std::logic_error);

  // a3 has no node: the blocks keep 2 x 2 pairs each, two of them listed.
  std::vector<uint32_t> node_of;
  for (const types::FragmentId& id : map.identities())
    node_of.push_back(id == a1 ? 0u : id == a2 ? 1u : id == b1 ? 2u : id == b2 ? 3u : id == c ? 4u : EdgeMap::kNoNode);
  graph::BuilderEdges taken = std::move(map).take_node_edges(node_of, 5);
  std::vector<std::tuple<uint32_t, uint32_t, double>> listed;
  for (const graph::BuilderEdge& e : taken.edges) listed.emplace_back(e.source, e.target, e.weight);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::tuple<uint32_t, uint32_t, double>>{{0, 2, 0.7}, {0, 4, 0.4}, {3, 0, 0.275}}));
  const graph::PairBlocks& blocks = taken.blocks;
  ASSERT_EQ(blocks.blocks.size(), 2u);
  EXPECT_EQ(std::vector(blocks.group(a).begin(), blocks.group(a).end()), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(std::vector(blocks.group(b).begin(), blocks.group(b).end()), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(blocks.blocks[0].weight, 0.55);
  EXPECT_EQ(blocks.pairs_beside_edges, 6u);
  EXPECT_EQ(taken.pair_count(), 9u);
}

// A map filled to the size it was reserved for is closed up in its own table.
TEST(EdgeMap, AFullMapGivesTheSameNodeEdges) {
  std::vector<types::FragmentId> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(fid("f" + std::to_string(i) + ".py"));
  EdgeMap map;
  map.reserve(200);
  for (int s = 0; s < 20; ++s)
    for (int t = 0; t < 10; ++t) map.keep_larger(ids[s], ids[(s + t * 3) % 20], 0.1 * (t + 1));
  std::vector<uint32_t> node_of;
  for (const types::FragmentId& id : map.identities()) {
    const auto at = static_cast<uint32_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    node_of.push_back(at % 7 == 3 ? EdgeMap::kNoNode : 19 - at);
  }
  Pairs expected;
  map.for_each([&](const types::FragmentId& s, const types::FragmentId& t, double w) {
    const auto node = [&](const types::FragmentId& id) {
      return node_of[static_cast<size_t>(std::find(map.identities().begin(), map.identities().end(), id) -
                                         map.identities().begin())];
    };
    if (node(s) != EdgeMap::kNoNode && node(t) != EdgeMap::kNoNode) expected.emplace(std::pair(ids[node(s)], ids[node(t)]), w);
  });
  std::vector<graph::BuilderEdge> edges = std::move(map).take_node_edges(node_of, 20).edges;
  Pairs got;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(edges[i - 1].source, edges[i].source);
    }
    got.emplace(std::pair(ids[edges[i].source], ids[edges[i].target]), edges[i].weight);
  }
  EXPECT_EQ(got.size(), edges.size());
  EXPECT_EQ(got, expected);
}

// Thousands of nodes, so that the sources are grouped in two passes (by their
// high bits, then within each run); a table filled to its reserve is grouped
// in its own place, a roomy one copied out: both come out by source, with
// exactly the map's pairs that have two node ends, on one thread and on four.
TEST(EdgeMap, ManyNodesComeGroupedBySourceWhetherTheTableIsFullOrRoomy) {
  constexpr uint32_t kIds = 3000, kNodes = 2800;
  std::vector<types::FragmentId> ids;
  for (uint32_t i = 0; i < kIds; ++i) ids.push_back(fid("f" + std::to_string(i) + ".py"));
  for (bool full : {true, false}) {
    for (int threads : {1, 4}) {
      std::mt19937 random(7);
      EdgeMap map;
      if (full) map.reserve(20000);
      for (int k = 0; k < 20000; ++k)
        map.keep_larger(ids[random() % kIds], ids[random() % kIds], 0.001 * static_cast<double>(1 + random() % 900));
      std::vector<uint32_t> node_of;
      std::map<uint32_t, types::FragmentId> id_of_node;
      for (const types::FragmentId& id : map.identities()) {
        const auto at = static_cast<uint32_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        // Some identities have no node; the others are numbered out of order.
        const uint32_t node = at >= kNodes ? EdgeMap::kNoNode : (at * 7919) % kNodes;
        node_of.push_back(node);
        if (node != EdgeMap::kNoNode) id_of_node.emplace(node, id);
      }
      Pairs expected;
      map.for_each([&](const types::FragmentId& s, const types::FragmentId& t, double w) {
        if (std::find(ids.begin(), ids.begin() + kNodes, s) != ids.begin() + kNodes &&
            std::find(ids.begin(), ids.begin() + kNodes, t) != ids.begin() + kNodes)
          expected.emplace(std::pair(s, t), w);
      });
      tbb::task_arena arena(threads);
      std::vector<graph::BuilderEdge> edges =
          arena.execute([&] { return std::move(map).take_node_edges(node_of, kNodes).edges; });
      Pairs got;
      for (size_t i = 0; i < edges.size(); ++i) {
        if (i > 0) {
          ASSERT_LE(edges[i - 1].source, edges[i].source) << "full " << full << " threads " << threads;
        }
        got.emplace(std::pair(id_of_node.at(edges[i].source), id_of_node.at(edges[i].target)), edges[i].weight);
      }
      EXPECT_EQ(got.size(), edges.size());
      EXPECT_EQ(got, expected) << "full " << full << " threads " << threads;
    }
  }
}

// Parts that share pairs with the map and with each other, merged over a
// pool into a table of several shards filled to its limit: at every poll and
// at every stop the map is the serial merge of the parts before it.
TEST(EdgeMap, AMergeInOrderIsTheSerialMergeAtEveryPollAndEveryStop) {
  std::vector<types::FragmentId> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(fid("m" + std::to_string(i % 300) + ".py", 1 + i / 300, 2 + i / 300));
  std::mt19937 rng(5);
  auto any_id = [&]() -> const types::FragmentId& { return ids[rng() % ids.size()]; };
  std::vector<std::pair<size_t, size_t>> shared;
  for (int k = 0; k < 4000; ++k) shared.emplace_back(rng() % ids.size(), rng() % ids.size());
  auto fill = [&](EdgeMap& map, int pairs) {
    for (int k = 0; k < pairs; ++k) {
      const double w = 0.1 + static_cast<int>(rng() % 90) / 100.0;
      if (k % 3 == 0) {
        const auto& [s, t] = shared[rng() % shared.size()];
        map.keep_larger(ids[s], ids[t], w);
      } else {
        map.keep_larger(any_id(), any_id(), w);
      }
    }
  };
  EdgeMap base;
  fill(base, 20000);
  std::vector<EdgeMap> parts(12);
  for (EdgeMap& part : parts) fill(part, 7000);

  std::vector<EdgeMap> serial(1, base);  // serial[c]: the map before part c
  for (const EdgeMap& part : parts) {
    serial.push_back(serial.back());
    serial.back().merge(part);
  }
  auto same_map = [](const EdgeMap& got, const EdgeMap& want) {
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(contents(got), contents(want));
    EXPECT_TRUE(std::ranges::equal(got.identities(), want.identities()));
  };
  tbb::task_arena arena(4);
  for (size_t stop : {size_t{0}, size_t{1}, size_t{7}, size_t{11}, parts.size()}) {
    SCOPED_TRACE(stop);
    EdgeMap map = base;
    std::vector<size_t> asked;
    const bool whole = arena.execute([&] {
      return map.merge_in_order(parts, [&](size_t c, size_t size) {
        EXPECT_EQ(c, asked.size());
        EXPECT_EQ(size, serial[c].size());
        asked.push_back(size);
        return c != stop;
      });
    });
    EXPECT_EQ(whole, stop == parts.size());
    EXPECT_EQ(asked.size(), std::min(stop + 1, parts.size()));
    same_map(map, serial[std::min(stop, parts.size())]);
  }
}

}  // namespace
}  // namespace tavolin::edges
