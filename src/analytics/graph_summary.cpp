/*
 * Summarises a project graph either directly, from its category index, or through its quotient
 * graph at file or directory level. Both paths fill the same fields: they count edges by category,
 * add up in-degrees per node, drop the nodes that receive nothing and keep the highest ranked. The
 * file count comes from the fragment map whichever path runs, and density is worked out last from
 * the counts that path stored.
 */
#include "analytics/graph_summary.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_set>

#include "analytics/quotient_graph.hpp"
#include "pathutil/pathutil.hpp"

namespace tavolin::analytics {
namespace {

using CategoryCounts = std::array<uint64_t, 10>;

void count_category(CategoryCounts& counts, graph::EdgeCategory category, uint64_t by) {
  // Codes past the end land in the last slot, so an out-of-range category cannot write outside the
  // array.
  counts[std::min<size_t>(static_cast<size_t>(category), counts.size() - 1)] += by;
}

// The occurring categories under their names, in byte order of name.
std::vector<std::pair<std::string, uint64_t>> named_counts(const CategoryCounts& counts) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (size_t code = 0; code < counts.size(); ++code)
    if (counts[code] > 0) out.emplace_back(graph::category_name(static_cast<graph::EdgeCategory>(code)), counts[code]);
  // The loop collects in code order; sorting the pairs compares names first.
  std::sort(out.begin(), out.end());
  return out;
}

uint64_t file_count(const graph::RepositoryGraph& handle) {
  std::unordered_set<std::string_view> paths;
  // The set holds views into the map's own ids, which stay valid because the handle is not changed
  // here. Many fragments of one file collapse into one entry.
  for (const auto& [id, fragment] : handle.fragment_by_id) paths.insert(id.path_view());
  return paths.size();
}

double density(uint64_t nodes, uint64_t edges) {
  // Below two nodes the product of ordered pairs is 0, so this also prevents a division by zero.
  // Four nodes with 3 edges give 3 / 12 = 0.25.
  if (nodes < 2) return 0.0;
  return static_cast<double>(edges) / static_cast<double>(nodes * (nodes - 1));
}

// The symbol when the fragment map holds a non-empty one, else the file name
// and the start line.
std::string fragment_label(const graph::RepositoryGraph& handle, const types::FragmentId& id) {
  auto it = handle.fragment_by_id.find(id);
  if (it != handle.fragment_by_id.end()) {
    const types::Fragment& fragment = handle.fragments[it->second];
    if (fragment.symbol && !fragment.symbol->empty()) return *fragment.symbol;
  }
  std::string_view path = id.path_view();
  return std::string(pathutil::file_name(path).value_or(path)) + ":" + std::to_string(id.start);
}

void summarise_fragments(const graph::RepositoryGraph& handle, uint64_t top_n, GraphSummary& out) {
  const graph::ProjectGraph& graph = handle.graph;
  out.node_count = handle.node_count();
  out.edge_count = handle.edge_count();
  // Both totals are already set, so a graph without a node table still reports them, with empty
  // category and in-degree lists.
  if (!graph.nodes) return;
  CategoryCounts counts{};
  std::vector<uint64_t> in_degree(graph.nodes->size(), 0);
  for (const graph::CategoryTriple& t : graph.category_index) {
    count_category(counts, t.category, 1);
    // Each index entry counts once, whatever the edge's weight; its target is a position in the
    // node table.
    in_degree[t.target] += 1;
  }
  out.edge_type_counts = named_counts(counts);

  std::vector<uint32_t> received;
  for (uint32_t node = 0; node < in_degree.size(); ++node)
    if (in_degree[node] > 0) received.push_back(node);
  const graph::NodeTable& ids = *graph.nodes;
  // Highest in-degree first, then path and start line, so equal degrees come out in a repeatable
  // order. The labels play no part in the ranking.
  std::stable_sort(received.begin(), received.end(), [&](uint32_t a, uint32_t b) {
    if (in_degree[a] != in_degree[b]) return in_degree[a] > in_degree[b];
    if (ids[a].path_view() != ids[b].path_view()) return ids[a].path_view() < ids[b].path_view();
    return ids[a].start < ids[b].start;
  });
  // The minimum matters: growing the vector would pad it with zeros, which would read as extra
  // entries for node 0.
  received.resize(std::min<size_t>(received.size(), top_n));
  for (uint32_t node : received) out.top_in_degree.push_back({fragment_label(handle, ids[node]), in_degree[node]});
}

void summarise_groups(const graph::RepositoryGraph& handle, uint64_t top_n, QuotientLevel level, GraphSummary& out) {
  // A default filter has no member set and so admits every category.
  QuotientGraph q = quotient_graph(handle.graph, handle.fragments, level, root_text(handle.root_dir), EdgeTypeFilter{});
  out.node_count = q.nodes.size();
  out.edge_count = q.edges.size();
  CategoryCounts counts{};
  std::vector<uint64_t> in_degree(q.nodes.size(), 0);
  for (const QuotientEdge& edge : q.edges) {
    for (size_t code = 0; code < edge.tally.size(); ++code) {
      count_category(counts, static_cast<graph::EdgeCategory>(code), edge.tally[code]);
      // In-degree adds up the tallies instead of counting quotient edges. An edge with 3 in one
      // category and 2 in another adds 5 to its target here, but only 1 to the edge count above.
      in_degree[edge.target] += edge.tally[code];
    }
  }
  out.edge_type_counts = named_counts(counts);

  std::vector<uint32_t> received;
  for (uint32_t node = 0; node < in_degree.size(); ++node)
    if (in_degree[node] > 0) received.push_back(node);
  // Ties in degree are settled by key, the same text that becomes the label.
  std::stable_sort(received.begin(), received.end(), [&](uint32_t a, uint32_t b) {
    if (in_degree[a] != in_degree[b]) return in_degree[a] > in_degree[b];
    return q.nodes[a].key < q.nodes[b].key;
  });
  received.resize(std::min<size_t>(received.size(), top_n));
  for (uint32_t node : received) out.top_in_degree.push_back({q.nodes[node].key, in_degree[node]});
}

}  // namespace

Result<GraphSummary, ArgumentError> graph_summary(const graph::RepositoryGraph& handle, uint64_t top_n,
                                                  std::string_view level) {
  auto parsed = parse_quotient_level(level);
  if (!parsed) return make_err(std::move(parsed).error());
  GraphSummary out;
  out.file_count = file_count(handle);
  if (*parsed == QuotientLevel::Fragment)
    summarise_fragments(handle, top_n, out);
  else
    summarise_groups(handle, top_n, *parsed, out);
  // Must follow the branch above, which sets both counts it reads; at group level they are groups
  // and quotient edges.
  out.density = density(out.node_count, out.edge_count);
  return out;
}

}  // namespace tavolin::analytics
