/*
 * Checks that an index built over a table of fragment ids leads each id back to its position in
 * the table. The main case uses 50,000 ids, enough for the block callback to run at least three
 * times, then tries both present and absent ids.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "graph/node_index.hpp"
#include "graph_test_support.hpp"

namespace tavolin::graph {
namespace {

using testing::fid;

// Enough nodes for several blocks and for probes past taken slots.
NodeTable many_nodes() {
  NodeTable nodes;
  for (uint32_t file = 0; file < 500; ++file)
    for (uint32_t line = 1; line <= 100; ++line) nodes.push_back(fid("pkg/f" + std::to_string(file) + ".go", line, line + 1));
  return nodes;
}

TEST(NodeIndex, FindsEveryNodeByNumberAndNoStranger) {
  const NodeTable nodes = many_nodes();
  std::atomic<int> blocks = 0;
  const NodeIndex index(nodes, [&] { ++blocks; });
  EXPECT_GE(blocks, 3);
  ASSERT_EQ(index.size(), nodes.size());
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    const NodeIndex::Entry* entry = index.find(nodes[n]);
    ASSERT_NE(entry, index.end()) << n;
    EXPECT_EQ(entry->first, nodes[n]);
    EXPECT_EQ(entry->second, n);
  }
  // Near misses: a known path and start line with another end line, and the file number just past
  // the table's 0 to 499.
  for (const types::FragmentId& stranger : {fid("pkg/f0.go", 1, 3), fid("pkg/f500.go", 1, 2), fid("")}) {
    EXPECT_FALSE(index.contains(stranger));
    EXPECT_THROW(index.at(stranger), std::out_of_range);
  }
  EXPECT_EQ(index.at(nodes[4321]), 4321u);
}

TEST(NodeIndex, EmptyIndexFindsNothing) {
  for (const NodeIndex& index : {NodeIndex(), NodeIndex(NodeTable{})}) {
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(fid("a.py")), index.end());
  }
}

}  // namespace
}  // namespace tavolin::graph
