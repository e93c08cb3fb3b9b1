/*
 * Writes a quotient graph as flowchart text. Each node's total weight fixes its place in the
 * order, and the first top_n places become the ids n0, n1 and so on. Edges are then written in an
 * order of their own, through a table from node position to drawn id that also tells which edges
 * to leave out. Ties in weight fall back to keys, so the order in which the graph was built does
 * not show.
 */
#include "analytics/mermaid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string_view>
#include <vector>

namespace tavolin::analytics {
namespace {

constexpr double kIntegerTolerance = 2.220446049250313e-16;  // 2^-52

// These characters would otherwise be taken as Mermaid syntax inside the label. One pass over the
// input means the "#" of an inserted code is not escaped again: "a[0]" becomes "a#91;0#93;".
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "#quot;"; break;
      case '#': out += "#35;"; break;
      case '[': out += "#91;"; break;
      case ']': out += "#93;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The label, else the key without trailing "/", else "root".
std::string_view display_text(const QuotientNode& node) {
  // The result is a view into the node or a literal, so it must not outlive the node.
  if (!node.label.empty()) return node.label;
  std::string_view key = node.key;
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  return key.empty() ? std::string_view("root") : key;
}

std::vector<double> node_totals(const QuotientGraph& graph) {
  std::vector<double> totals;
  totals.reserve(graph.nodes.size());
  for (const QuotientNode& node : graph.nodes) totals.push_back(node.internal_weight);
  // An edge counts in full at both ends: with internal weights 1 and 0 and one edge of weight 2
  // between them, the totals are 3 and 2.
  for (const QuotientEdge& edge : graph.edges) {
    totals[edge.source] += edge.weight;
    totals[edge.target] += edge.weight;
  }
  return totals;
}

// Node positions by total, heaviest first, then by key.
std::vector<uint32_t> sort_mermaid_nodes(const QuotientGraph& graph, const std::vector<double>& totals) {
  std::vector<uint32_t> order(graph.nodes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (totals[a] != totals[b]) return totals[a] > totals[b];
    return graph.nodes[a].key < graph.nodes[b].key;
  });
  return order;
}

// Edges by weight, heaviest first, then by source key and target key.
std::vector<const QuotientEdge*> sort_mermaid_edges(const QuotientGraph& graph) {
  std::vector<const QuotientEdge*> order;
  order.reserve(graph.edges.size());
  for (const QuotientEdge& edge : graph.edges) order.push_back(&edge);
  std::stable_sort(order.begin(), order.end(), [&](const QuotientEdge* a, const QuotientEdge* b) {
    if (a->weight != b->weight) return a->weight > b->weight;
    if (graph.source_key(*a) != graph.source_key(*b)) return graph.source_key(*a) < graph.source_key(*b);
    return graph.target_key(*a) < graph.target_key(*b);
  });
  return order;
}

std::string_view category_label(const QuotientEdge& edge) {
  std::optional<graph::EdgeCategory> top = top_category(edge.tally);
  return top ? graph::category_name(*top) : std::string_view("?");
}

}  // namespace

std::string mermaid_weight(double weight) {
  double nearest = std::round(weight);
  // The largest double takes 309 digits in fixed notation, so every finite weight fits with its
  // sign, point and decimal.
  char buffer[512];
  // The bound is absolute, so from 1 upwards only exact integers pass: 3.0000000000000004 is
  // written "3.0", while 3.0 is written "3".
  if (std::fabs(weight - nearest) < kIntegerTolerance) {
    // A negative zero compares equal to 0.0 and is replaced by it, which gives "0" instead of
    // "-0".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, nearest == 0.0 ? 0.0 : nearest,
                                   std::chars_format::fixed, 0);
    return std::string(buffer, end);
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, weight, std::chars_format::fixed, 1);
  return std::string(buffer, end);
}

std::string to_mermaid(const QuotientGraph& graph, uint64_t top_n) {
  std::string out = "graph LR\n";
  if (graph.nodes.empty()) return out;
  std::vector<uint32_t> order = sort_mermaid_nodes(graph, node_totals(graph));
  // The minimum is taken in 64 bits before the cast, so a huge top_n cannot wrap to a small count.
  size_t drawn = static_cast<size_t>(std::min<uint64_t>(top_n, order.size()));
  constexpr uint32_t kNotDrawn = UINT32_MAX;
  std::vector<uint32_t> id_of(graph.nodes.size(), kNotDrawn);
  for (uint32_t i = 0; i < drawn; ++i) {
    // With order 2, 0, 1 and top_n 2, node 2 becomes n0, node 0 becomes n1, and node 1 keeps
    // kNotDrawn, which drops its edges below.
    id_of[order[i]] = i;
    out += "    n" + std::to_string(i) + "[\"" + escaped(display_text(graph.nodes[order[i]])) + "\"]\n";
  }
  for (const QuotientEdge* edge : sort_mermaid_edges(graph)) {
    if (id_of[edge->source] == kNotDrawn || id_of[edge->target] == kNotDrawn) continue;
    out += "    n" + std::to_string(id_of[edge->source]) + " -->|\"" + std::string(category_label(*edge)) + ": " +
           mermaid_weight(edge->weight) + "\"| n" + std::to_string(id_of[edge->target]) + "\n";
  }
  return out;
}

}  // namespace tavolin::analytics
