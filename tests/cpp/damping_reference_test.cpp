// The source-by-source damping against a plain reference of the same rules:
// every distinct pair counted from one sorted list, each builder damped and
// cut to its K best per source on its own, the results merged by a stable
// sort and cut again. Both must give the same edges, bit for bit, and the
// same counters, whatever the ties, NaNs, hubs and caps.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <unordered_set>

#include "graph/damping.hpp"
#include "graph_test_support.hpp"

namespace tavolin::graph {
namespace {

using C = EdgeCategory;

// A strict order in which any number beats NaN and two NaNs tie. A bare a > b would make NaN equal
// to 0.1 and to 0.9 at once, which is no valid ordering for a sort.
bool heavier(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); }

// Source ascending, then weight descending, then target ascending. Asking heavier both ways tells
// a real tie from a difference; with NaN on both sides neither answer is true and the target
// decides.
bool before(const RawEdge& a, const RawEdge& b) {
  if (a.source != b.source) return a.source < b.source;
  if (heavier(a.weight, b.weight) || heavier(b.weight, a.weight)) return heavier(a.weight, b.weight);
  return a.target < b.target;
}

// Leaves the edges sorted by before and at most cap of them per source. The stable sort matters
// for edges equal in source, weight and target, which stay in the order they came in.
void keep_first_per_source(std::vector<RawEdge>& edges, uint32_t cap) {
  std::stable_sort(edges.begin(), edges.end(), before);
  std::vector<RawEdge> kept;
  for (size_t i = 0, run = 0; i < edges.size(); ++i) {
    // run is the zero-based place of the edge within its source: sources 0, 0, 0, 1 give 0, 1, 2,
    // 0, so a cap of 2 drops the third edge.
    run = i > 0 && edges[i].source == edges[i - 1].source ? run + 1 : 0;
    if (run < cap) kept.push_back(edges[i]);
  }
  edges = std::move(kept);
}

DampedEdges reference(const NodeTable& nodes, const std::vector<BuilderEdges>& builders, uint32_t cap) {
  // try_emplace leaves an entry that is already there, so the earliest builder names the category
  // of a pair. The map also yields the pairs sorted by source and then target, which the file
  // count below relies on.
  std::map<std::pair<uint32_t, uint32_t>, C> first;  // (source, target) -> first producer's category
  for (const BuilderEdges& b : builders)
    for (const BuilderEdge& e : b.edges) first.try_emplace({e.source, e.target}, b.category);
  // These count distinct pairs, not reports: a pair given by three builders adds one to its
  // target's in-degree and one to its source's out-degree.
  std::vector<uint32_t> into(nodes.size()), out_of(nodes.size()), files(nodes.size());
  std::map<C, uint64_t> unique;
  std::string_view last_path;
  uint32_t last_source = UINT32_MAX;
  for (const auto& [pair, category] : first) {
    ++into[pair.second], ++out_of[pair.first], ++unique[category];
    if (category != C::Semantic) continue;
    std::string_view path = nodes[pair.second].path_view();
    // Counts changes of path along a source's ascending targets. That equals the number of
    // distinct files as long as the nodes of one file sit next to each other in the table, as
    // nodes() lays them out.
    if (pair.first != last_source || path != last_path) ++files[pair.first];
    last_source = pair.first, last_path = path;
  }
  // Nodes that no edge reaches are left out, or a sparse graph would pull the percentile down to
  // zero.
  std::vector<uint32_t> nonzero;
  for (uint32_t c : into)
    if (c > 0) nonzero.push_back(c);
  std::sort(nonzero.begin(), nonzero.end());
  // The nearest-rank 95th percentile of the in-degrees. Twenty values give ceil(19) - 1 = index
  // 18, the 19th smallest; four give ceil(3.8) - 1 = 3, the largest. The outer min and inner max
  // keep the index inside the list.
  double hub = nonzero.empty() ? 0.0
                               : nonzero[std::min(nonzero.size() - 1,
                                                  static_cast<size_t>(std::max(std::ceil(0.95 * nonzero.size()) - 1, 0.0)))];

  struct Tagged {
    RawEdge edge;
    size_t builder;
  };
  std::vector<Tagged> all;
  for (size_t i = 0; i < builders.size(); ++i) {
    const BuilderEdges& b = builders[i];
    std::vector<RawEdge> damped;
    for (const BuilderEdge& e : b.edges) {
      // The damping rule follows the category of the pair's first producer, which may differ from
      // the category of the builder being damped.
      C category = first.at({e.source, e.target});
      double x = b.factor * e.weight;
      if (category == C::Semantic) {
        // From the minimum number of files upward the weight is divided by the square root of that
        // number, so four files halve it. Taking this branch also exempts semantic pairs from hub
        // damping, even when their fan-out is too small to be damped.
        if (files[e.source] >= SEMANTIC_DAMPING_MIN_FILES) x /= std::sqrt(static_cast<double>(files[e.source]));
      } else if (into[e.target] > hub && category != C::Structural && category != C::TestEdge) {
        x /= std::max(std::log(1.0 + into[e.target]), 1.0);
      }
      // Protection looks at the builder's own category and at the raw weight, before factor and
      // damping. A NaN weight fails the comparison and so gives no protection.
      bool own = b.category == C::Semantic || b.category == C::Config || b.category == C::TestEdge;
      damped.push_back({x, e.source, e.target, category, own && e.weight > PROTECTED_WEIGHT});
    }
    // Cutting before the merge means that a report beyond its builder's cap can lend neither its
    // weight nor its protected flag to the merged edge.
    keep_first_per_source(damped, cap);
    for (const RawEdge& e : damped) all.push_back({e, i});
  }
  // Comparing by pair alone and sorting stably keeps the reports of one pair in builder order, so
  // the merge below starts from the earliest surviving one.
  std::stable_sort(all.begin(), all.end(), [](const Tagged& a, const Tagged& b) {
    return std::pair(a.edge.source, a.edge.target) < std::pair(b.edge.source, b.edge.target);
  });
  DampedEdges out;
  for (const Tagged& t : all) {
    RawEdge* last = out.edges.empty() ? nullptr : &out.edges.back();
    if (last && last->source == t.edge.source && last->target == t.edge.target) {
      // With a plain > a NaN that comes first stays, since no number compares greater than it,
      // while a later NaN does not replace a number. The result thus depends on builder order, and
      // the tested code has to follow the same order.
      if (t.edge.weight > last->weight) last->weight = t.edge.weight;
      last->is_protected = last->is_protected || t.edge.is_protected;
    } else {
      out.edges.push_back(t.edge);
    }
  }
  // Several builders together can exceed the cap again, so the merged edges are cut a second time.
  // This also puts them in their final order.
  keep_first_per_source(out.edges, cap);
  // Keying by name lists the categories alphabetically and gives builders of one category a shared
  // row.
  std::map<std::string_view, CategoryEdgeStats> by_name;
  for (const BuilderEdges& b : builders) {
    CategoryEdgeStats& s = by_name[category_name(b.category)];
    s.category = b.category;
    s.edges += b.edges.size();
    // Assigned, not added: unique already covers the whole category, so a second builder of that
    // category would otherwise double it.
    s.unique = unique[b.category];
  }
  for (const auto& [name, s] : by_name) out.stats.category_stats.push_back(s);
  // A node counts as capped by its distinct pairs over all builders before any cut, and the nodes
  // come out in table order.
  for (uint32_t n = 0; n < nodes.size(); ++n)
    if (out_of[n] > cap) out.stats.capped_nodes.push_back(nodes[n]);
  out.stats.edges_before_cap = first.size();
  out.stats.final_edges = out.edges.size();
  return out;
}

// Nodes over few files, so that semantic fan-out counts files, not fragments.
NodeTable nodes(size_t count) {
  NodeTable table;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03zu.py", i / 4);
    table.push_back(testing::fid(name, static_cast<uint32_t>(i % 4) * 10 + 1, static_cast<uint32_t>(i % 4) * 10 + 9));
  }
  return table;
}

// Skewed targets (hubs), a few busy sources (caps), coarse weights (ties),
// some NaNs and a factor per builder; one report per pair within a builder.
std::vector<BuilderEdges> random_builders(std::mt19937& rng, size_t node_count, size_t per_builder) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<BuilderEdges> out;
  // Semantic stands twice, so two builders report under one category and their counters must share
  // a row.
  for (C category : {C::Semantic, C::Structural, C::Sibling, C::Config, C::History, C::Semantic, C::TestEdge,
                     C::Document, C::Generic}) {
    // The factor runs from 0.5 to 1.5 in steps of a tenth.
    BuilderEdges b{{}, category, 0.5 + std::round(unit(rng) * 10) / 10, {}};
    std::unordered_set<uint64_t> seen;
    for (size_t i = 0; i < per_builder; ++i) {
      // About a tenth of the draws go to sources 0 to 4, which gives those far more edges than the
      // rest and makes the caps bite.
      uint32_t s = static_cast<uint32_t>(unit(rng) < 0.1 ? unit(rng) * 5 : unit(rng) * node_count);
      // The cube crowds targets toward the low numbers: a draw of 0.5 becomes 0.125, node 30 of
      // 240, so about half of the reports fall on the first thirty nodes.
      uint32_t t = static_cast<uint32_t>(std::pow(unit(rng), 3.0) * node_count);
      double w = unit(rng) < 0.01 ? std::numeric_limits<double>::quiet_NaN() : std::round(unit(rng) * 10) / 10;
      if (seen.insert((uint64_t{s} << 32) | t).second) b.edges.push_back({w, s, t});
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Comparing bytes lets a NaN match an identical NaN, which == would refuse, and tells 0.0 from
// -0.0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The generator runs on through the loops, so each pairing of cap and thread count gets fresh
// input, while the fixed seed makes a failure repeatable.
TEST(DampingReference, SameEdgesAndCountersAsThePlainRules) {
  std::mt19937 rng(7);
  for (uint32_t cap : {1u, 3u, 8u, 64u}) {
    for (int threads : {1, 8}) {
      NodeTable table = nodes(240);
      std::vector<BuilderEdges> builders = random_builders(rng, table.size(), 3000);
      DampedEdges want = reference(table, builders, cap);
      tbb::task_arena arena(threads);
      DampedEdges got = arena.execute([&] { return damp_and_cap_edges(table, builders, cap); });
      // Has to be an ASSERT: the loop below indexes both lists by the length of the reference.
      ASSERT_EQ(got.edges.size(), want.edges.size()) << cap;
      for (size_t i = 0; i < want.edges.size(); ++i) {
        const RawEdge &a = got.edges[i], &b = want.edges[i];
        ASSERT_TRUE(a.source == b.source && a.target == b.target && same_bits(a.weight, b.weight) &&
                    a.category == b.category && a.is_protected == b.is_protected)
            << "cap " << cap << " edge " << i;
      }
      EXPECT_EQ(got.stats.capped_nodes, want.stats.capped_nodes);
      EXPECT_EQ(got.stats.edges_before_cap, want.stats.edges_before_cap);
      EXPECT_EQ(got.stats.final_edges, want.stats.final_edges);
      // The reference does not fill this counter, so the expected value is worked out from
      // distinct pairs less final edges.
      EXPECT_EQ(got.stats.edges_dropped_by_cap, want.stats.edges_before_cap - want.stats.final_edges);
      ASSERT_EQ(got.stats.category_stats.size(), want.stats.category_stats.size());
      for (size_t i = 0; i < want.stats.category_stats.size(); ++i) {
        EXPECT_EQ(got.stats.category_stats[i].category, want.stats.category_stats[i].category);
        EXPECT_EQ(got.stats.category_stats[i].edges, want.stats.category_stats[i].edges);
        EXPECT_EQ(got.stats.category_stats[i].unique, want.stats.category_stats[i].unique);
      }
    }
  }
}

// The builders with part of their pairs in blocks of whole files (the four
// nodes of each), a listed pair inside a block at the heavier of the two
// weights; and the same builders with every pair listed.
struct Blocked {
  std::vector<BuilderEdges> blocked;
  std::vector<BuilderEdges> listed;
};

Blocked with_blocks(std::mt19937& rng, std::vector<BuilderEdges> builders, size_t node_count) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const uint32_t files = static_cast<uint32_t>(node_count / 4);
  Blocked out;
  for (size_t i = 0; i < builders.size(); ++i) {
    BuilderEdges b = std::move(builders[i]);
    // Builders 2, 5 and 8 get no blocks, so blocked and plain builders meet in one run.
    if (i % 3 != 2) {
      for (uint32_t n = 0; n < node_count; ++n) b.blocks.nodes.push_back(n);
      // Group g holds nodes 4g to 4g + 3, which is why the lookup below finds a node's group by
      // dividing by 4.
      for (uint32_t f = 1; f <= files; ++f) b.blocks.group_starts.push_back(4 * f);
      std::map<std::pair<uint32_t, uint32_t>, double> block_of;
      for (int k = 0; k < 40; ++k) {
        const auto from = static_cast<uint32_t>(std::pow(unit(rng), 2.0) * files);
        const auto to = static_cast<uint32_t>(std::pow(unit(rng), 3.0) * files);
        const double w = 0.1 + std::round(unit(rng) * 9) / 10;
        // A repeated pair of groups is dropped, so no two blocks of a builder overlap and the
        // count of 16 pairs per block holds.
        if (block_of.emplace(std::pair(from, to), w).second) b.blocks.blocks.push_back({from, to, w});
      }
      std::unordered_set<uint64_t> listed;
      uint64_t inside = 0;
      for (BuilderEdge& e : b.edges) {
        listed.insert((uint64_t{e.source} << 32) | e.target);
        auto block = block_of.find({e.source / 4, e.target / 4});
        if (block == block_of.end()) continue;
        ++inside;
        // Lifts the listed weight to the block's when that is heavier: 0.4 inside a 0.7 block
        // becomes 0.7. A NaN stays NaN, because the comparison is false.
        if (block->second > e.weight) e.weight = block->second;
      }
      // A block spans 4 x 4 pairs, less those that are also listed: 40 blocks with 100 listed
      // pairs inside leave 540.
      b.blocks.pairs_beside_edges = 16 * b.blocks.blocks.size() - inside;
      // Copied after the weights were lifted, so both forms hold the same listed edges; the loops
      // then spell out the block pairs that are not listed.
      BuilderEdges all{b.edges, b.category, b.factor, {}};
      for (const PairBlocks::Block& block : b.blocks.blocks)
        for (uint32_t s : b.blocks.group(block.source_group))
          for (uint32_t t : b.blocks.group(block.target_group))
            if (!listed.contains((uint64_t{s} << 32) | t)) all.edges.push_back({block.weight, s, t});
      out.listed.push_back(std::move(all));
    } else {
      // A copy, because b is moved into the blocked list just below.
      out.listed.push_back(b);
    }
    out.blocked.push_back(std::move(b));
  }
  return out;
}

TEST(DampingReference, BlocksDampAsTheirPairsListedOneByOne) {
  std::mt19937 rng(11);
  for (uint32_t cap : {1u, 3u, 8u, 64u}) {
    NodeTable table = nodes(240);
    Blocked builders = with_blocks(rng, random_builders(rng, table.size(), 1500), table.size());
    DampedEdges want = reference(table, builders.listed, cap);
    tbb::task_arena arena(8);
    DampedEdges got = arena.execute([&] { return damp_and_cap_edges(table, builders.blocked, cap); });
    ASSERT_EQ(got.edges.size(), want.edges.size()) << cap;
    for (size_t i = 0; i < want.edges.size(); ++i) {
      const RawEdge &a = got.edges[i], &b = want.edges[i];
      ASSERT_TRUE(a.source == b.source && a.target == b.target && same_bits(a.weight, b.weight) &&
                  a.category == b.category && a.is_protected == b.is_protected)
          << "cap " << cap << " edge " << i;
    }
    EXPECT_EQ(got.stats.capped_nodes, want.stats.capped_nodes);
    EXPECT_EQ(got.stats.edges_before_cap, want.stats.edges_before_cap);
    ASSERT_EQ(got.stats.category_stats.size(), want.stats.category_stats.size());
    for (size_t i = 0; i < want.stats.category_stats.size(); ++i) {
      EXPECT_EQ(got.stats.category_stats[i].edges, want.stats.category_stats[i].edges);
      EXPECT_EQ(got.stats.category_stats[i].unique, want.stats.category_stats[i].unique);
    }
    DampingContext spelt = damping_context(table, builders.blocked, cap);
    // The context lists pairs that exist only inside blocks too, so its size must equal the number
    // of distinct pairs.
    EXPECT_EQ(spelt.pair_categories.size(), want.stats.edges_before_cap);
  }
}

// The map is walked in step with the context's list, so this checks the order by source and target
// as well as the content.
TEST(DampingReference, ContextCountsEveryDistinctPairOnce) {
  std::mt19937 rng(3);
  NodeTable table = nodes(120);
  std::vector<BuilderEdges> builders = random_builders(rng, table.size(), 800);
  DampingContext ctx = damping_context(table, builders, 4);
  std::map<std::pair<uint32_t, uint32_t>, C> first;
  for (const BuilderEdges& b : builders)
    for (const BuilderEdge& e : b.edges) first.try_emplace({e.source, e.target}, b.category);
  ASSERT_EQ(ctx.pair_categories.size(), first.size());
  size_t i = 0;
  for (const auto& [pair, category] : first) {
    const PairCategory& p = ctx.pair_categories[i++];
    ASSERT_TRUE(p.source == pair.first && p.target == pair.second && p.category == category) << i;
  }
}

}  // namespace
}  // namespace tavolin::graph
