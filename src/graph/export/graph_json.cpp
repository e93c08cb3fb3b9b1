/*
 * Writes an export view as one JSON object: name, type and counts first, then the node and edge
 * arrays in the order the view gives them. The writer appends to the returned string, and each
 * begin call must meet its end call in nesting order.
 */
#include "graph/export/graph_json.hpp"

#include "util/json_writer.hpp"

namespace tavolin::graph {
namespace {

// Empty texts are written too, so each node has the same seven keys.
void write_node(util::JsonWriter& w, const ExportNode& node) {
  w.begin_object();
  w.key("id").string(node.id);
  w.key("label").string(node.label);
  w.key("path").string(node.path);
  w.key("lines").string(node.lines);
  w.key("kind").string(node.kind);
  w.key("symbol").string(node.symbol);
  w.key("token_count").u64(node.token_count);
  w.end_object();
}

void write_edge(util::JsonWriter& w, const ExportEdge& edge) {
  w.begin_object();
  w.key("source").string(edge.source);
  w.key("source_symbol").string(edge.source_symbol);
  w.key("target").string(edge.target);
  w.key("target_symbol").string(edge.target_symbol);
  w.key("weight").f64(edge.weight);
  w.key("category").string(edge.category);
  w.end_object();
}

}  // namespace

std::string write_graph_json(const GraphExport& view) {
  std::string out;
  util::JsonWriter w(out, 2);
  w.begin_object();
  w.key("name").string(view.name);
  w.key("type").string(view.type);
  w.key("node_count").u64(view.node_count);
  w.key("edge_count").u64(view.edge_count);
  w.key("nodes").begin_array();
  for (const ExportNode& node : view.nodes) write_node(w, node);
  w.end_array();
  w.key("edges").begin_array();
  for (const ExportEdge& edge : view.edges) write_edge(w, edge);
  w.end_array();
  w.end_object();
  // Added straight to the string, after the writer has closed the outermost object.
  out += '\n';
  return out;
}

}  // namespace tavolin::graph
