// Project-graph handles and quotient graphs built by hand for the analytics tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analytics/quotient_graph.hpp"
#include "graph/repository_graph.hpp"
#include "graph_test_support.hpp"

namespace tavolin::analytics::testing {

using graph::testing::fid;

struct FragmentSpec {
  FragmentSpec(std::string path, uint32_t start = 1, uint32_t end = 1, std::optional<std::string> symbol = {},
               uint32_t tokens = 0)
      : path(std::move(path)), start(start), end(end), symbol(std::move(symbol)), tokens(tokens) {}
  std::string path;
  uint32_t start;
  uint32_t end;
  std::optional<std::string> symbol;
  uint32_t tokens;
};

struct EdgeSpec {
  EdgeSpec(size_t from, size_t to, double weight = 1.0, graph::EdgeCategory category = graph::EdgeCategory::Semantic)
      : from(from), to(to), weight(weight), category(category) {}
  size_t from;  // positions in the fragment list
  size_t to;
  double weight;
  graph::EdgeCategory category;
};

// A handle over the fragments (in the given order) and edges between them.
inline graph::RepositoryGraph handle(const std::vector<FragmentSpec>& specs, const std::vector<EdgeSpec>& edges,
                                     std::string root = "/r") {
  std::vector<types::Fragment> fragments;
  std::vector<types::FragmentId> ids;
  for (const FragmentSpec& s : specs) {
    types::Fragment f = graph::testing::fragment(fid(s.path, s.start, s.end), types::FragmentKind::Function, s.tokens);
    f.symbol = s.symbol;
    ids.push_back(f.id);
    fragments.push_back(std::move(f));
  }
  // Node numbers come from this numbering and not from list positions, so each edge end goes from
  // position to id to node_index. `ids[e.from]` and `ids[e.to]` are unchecked: both positions must
  // be below specs.size().
  graph::EdgeBuildResult numbered = graph::testing::numbered(ids);
  for (const EdgeSpec& e : edges)
    numbered.edges.push_back(graph::testing::edge(numbered.node_index.at(ids[e.from]), numbered.node_index.at(ids[e.to]),
                                                  e.weight, e.category));
  graph::ProjectGraph built = graph::build_graph(std::move(numbered));
  // Must run before the return statement, which moves `fragments` away.
  types::FragmentIdMap<size_t> positions = graph::fragment_positions(fragments);
  return graph::make_repository_graph(std::move(fragments), std::move(built), std::move(root), std::move(positions));
}

// Quotient graphs written out directly, for the readers of one.
class QuotientBuilder {
 public:
  QuotientBuilder& node(const std::string& key, double internal = 0.0, std::optional<std::string> label = {}) {
    // The size before the push is the new node's index, so the first node gets 0. Adding a key
    // twice would point it at the later node while the earlier one stayed in the list.
    graph_.node_by_key[key] = static_cast<uint32_t>(graph_.nodes.size());
    graph_.nodes.push_back(QuotientNode{key, label.value_or(key), 0, 1, internal});
    return *this;
  }
  QuotientBuilder& edge(const std::string& source, const std::string& target, double weight,
                        std::map<graph::EdgeCategory, uint32_t> tally = {{graph::EdgeCategory::Semantic, 1}}) {
    // `at` throws for an unknown key, so both nodes have to be added before the edge that joins
    // them.
    QuotientEdge e{graph_.node_by_key.at(source), graph_.node_by_key.at(target), weight};
    for (auto [category, count] : tally) e.tally[static_cast<size_t>(category)] = count;
    // Source fills the high half and target the low half: 1 -> 2 becomes 4294967298 and 2 -> 1
    // becomes 8589934593, so direction is kept. The widening comes first because shifting a 32-bit
    // value by 32 is undefined.
    graph_.edge_by_pair[(uint64_t{e.source} << 32) | e.target] = static_cast<uint32_t>(graph_.edges.size());
    graph_.edges.push_back(e);
    return *this;
  }
  QuotientGraph build() const { return graph_; }

 private:
  QuotientGraph graph_;
};

}  // namespace tavolin::analytics::testing
