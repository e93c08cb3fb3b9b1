/*
 * Turns a repository graph into plain text records ready for writing. export_view parses the level
 * first, then takes one of two paths: at fragment level it reads the fragments and the category
 * index directly, otherwise it builds a quotient graph and copies its groups. Both paths sort
 * their records. At fragment level nodes and edges take their ids from id_texts, which is what
 * lets a reader of the document join them.
 */
#include "graph/export/export_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analytics/quotient_graph.hpp"
#include "graph/lookups.hpp"
#include "graph/paths.hpp"
#include "pathutil/pathutil.hpp"
#include "util/utf8.hpp"

namespace tavolin::graph {
namespace {

std::string span_text(const types::FragmentId& id) { return std::to_string(id.start) + "-" + std::to_string(id.end); }

// A root with no final component, or one whose name is not valid UTF-8, gives "unknown", so the
// name can go into a text document.
std::string export_name(std::string_view root) {
  std::optional<std::string_view> last = pathutil::file_name(root);
  return last && util::is_valid_utf8(*last) ? std::string(*last) : std::string("unknown");
}

// Texts of one identifier that nodes and edges share.
struct IdTexts {
  std::string id;  // display path + ":" + lines
  std::string file_label;
};

IdTexts id_texts(const types::FragmentId& id, std::string_view root) {
  std::string lines = span_text(id);
  std::string_view stored = id.path_view();
  std::string_view file = pathutil::file_name(stored).value_or(stored);
  return {relative_display_path(stored, root) + ":" + lines, std::string(file) + ":" + lines};
}

std::string symbol_of(const types::Fragment* fragment) {
  return fragment && fragment->symbol ? *fragment->symbol : std::string();
}

std::vector<ExportNode> fragment_nodes(const RepositoryGraph& handle) {
  std::vector<const types::Fragment*> fragments;
  fragments.reserve(handle.fragment_by_id.size());
  // The index decides what is exported: a fragment that no id points to is left out. The pointers
  // lead into the handle's own fragments, which this function does not change.
  for (const auto& [id, place] : handle.fragment_by_id) fragments.push_back(&handle.fragments[place]);
  std::sort(fragments.begin(), fragments.end(), [](const types::Fragment* a, const types::Fragment* b) { return a->id < b->id; });

  std::vector<ExportNode> nodes;
  nodes.reserve(fragments.size());
  for (const types::Fragment* f : fragments) {
    IdTexts texts = id_texts(f->id, handle.root_dir);
    std::string symbol = symbol_of(f);
    ExportNode node;
    // With the symbol parse the label reads "parse (a.cpp:3-9)"; without one it is the file label
    // alone. The symbol is copied here and moved into the node only afterwards.
    node.label = symbol.empty() ? texts.file_label : symbol + " (" + texts.file_label + ")";
    node.id = std::move(texts.id);
    node.path = relative_display_path(f->id.path_view(), handle.root_dir);
    node.lines = span_text(f->id);
    node.kind = std::string(types::kind_name(f->kind));
    node.symbol = std::move(symbol);
    node.token_count = f->token_count;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

const types::Fragment* fragment_for(const RepositoryGraph& handle, const types::FragmentId& id) {
  auto it = handle.fragment_by_id.find(id);
  return it == handle.fragment_by_id.end() ? nullptr : &handle.fragments[it->second];
}

std::string stored_id(const types::FragmentId& id) { return std::string(id.path_view()) + ":" + span_text(id); }

std::vector<ExportEdge> fragment_edges(const RepositoryGraph& handle) {
  const ProjectGraph& graph = handle.graph;
  // Keys are computed once; equal keys keep the category index's order.
  std::vector<std::string> keys;
  keys.reserve(graph.category_index.size());
  for (Edge e : edges(graph)) keys.push_back("(" + stored_id(e.source) + ", " + stored_id(e.target) + ")");
  std::vector<size_t> order(keys.size());
  // Sorting positions instead of edges keeps each key tied to its place in the category index,
  // which IndexEntry reads below.
  std::iota(order.begin(), order.end(), size_t{0});
  if (order.size() >= 2) std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });

  std::vector<ExportEdge> out;
  out.reserve(order.size());
  for (size_t at : order) {
    Edge e = IndexEntry{}(graph, at);
    ExportEdge edge;
    edge.source = id_texts(e.source, handle.root_dir).id;
    edge.source_symbol = symbol_of(fragment_for(handle, e.source));
    edge.target = id_texts(e.target, handle.root_dir).id;
    edge.target_symbol = symbol_of(fragment_for(handle, e.target));
    edge.category = std::string(category_name(e.category));
    // The weight comes from the forward adjacency, not from the index entry. Several entries for
    // one pair therefore share the weight of the first matching column, and a pair missing there
    // gets 0.
    edge.weight = round_export_weight(has_edge(graph, e.source, e.target).value_or(0.0));
    out.push_back(std::move(edge));
  }
  return out;
}

// Nodes of the quotient graph, sorted by id; the token total saturates at u32.
std::vector<ExportNode> group_nodes(const analytics::QuotientGraph& q, std::string_view level) {
  std::vector<ExportNode> nodes;
  nodes.reserve(q.nodes.size());
  for (const analytics::QuotientNode& group : q.nodes) {
    ExportNode node;
    // The key serves as both id and path; lines and symbol stay empty for a group.
    node.id = group.key;
    node.label = group.label;
    node.path = group.key;
    node.kind = std::string(level);
    node.token_count = static_cast<uint32_t>(std::min<uint64_t>(group.token_count, std::numeric_limits<uint32_t>::max()));
    nodes.push_back(std::move(node));
  }
  std::sort(nodes.begin(), nodes.end(), [](const ExportNode& a, const ExportNode& b) { return a.id < b.id; });
  return nodes;
}

// Edges of the quotient graph with their summed, unrounded weights, sorted by
// source, then target.
std::vector<ExportEdge> group_edges(const analytics::QuotientGraph& q) {
  std::vector<ExportEdge> edges;
  edges.reserve(q.edges.size());
  for (const analytics::QuotientEdge& e : q.edges) {
    ExportEdge edge;
    edge.source = q.source_key(e);
    edge.target = q.target_key(e);
    // When top_category has no answer, the category stays empty.
    if (auto top = analytics::top_category(e.tally)) edge.category = std::string(category_name(*top));
    edge.weight = e.weight;
    edges.push_back(std::move(edge));
  }
  std::sort(edges.begin(), edges.end(), [](const ExportEdge& a, const ExportEdge& b) {
    return a.source != b.source ? a.source < b.source : a.target < b.target;
  });
  return edges;
}

}  // namespace

double round_export_weight(double weight) {
  // For example, 0.98766 becomes 9876.6, then 9877, then 0.9877.
  return std::isfinite(weight) ? std::round(weight * 10000.0) / 10000.0 : weight;
}

Result<GraphExport, analytics::ArgumentError> export_view(const RepositoryGraph& handle, std::string_view level) {
  auto parsed = analytics::parse_quotient_level(level);
  if (!parsed) return make_err(std::move(parsed).error());
  GraphExport view;
  view.name = export_name(handle.root_dir);
  if (*parsed == analytics::QuotientLevel::Fragment) {
    view.nodes = fragment_nodes(handle);
    view.edges = fragment_edges(handle);
    // These counts come from the handle, while the quotient path below counts the records it made.
    view.node_count = handle.node_count();
    view.edge_count = handle.edge_count();
    return view;
  }
  analytics::QuotientGraph q = analytics::quotient_graph(handle.graph, handle.fragments, *parsed,
                                                         analytics::root_text(handle.root_dir), analytics::EdgeTypeFilter{});
  view.nodes = group_nodes(q, level);
  view.edges = group_edges(q);
  view.node_count = view.nodes.size();
  view.edge_count = view.edges.size();
  return view;
}

}  // namespace tavolin::graph
