/*
 * Builds a GraphML document by appending to one string: the key declarations, then the graph with
 * its nodes, then its edges. Texts from the view pass through escape_xml before they are inserted,
 * while data_line adds its value as it stands, so its callers must escape. The numbers need no
 * escaping, as their digits, signs and names hold no markup characters.
 */
#include "graph/export/graphml.hpp"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>

namespace tavolin::graphml {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The ranges leave out the surrogates, U+FFFE, U+FFFF and the control characters below U+0020
// other than tab, line feed and carriage return.
bool xml_char(UChar32 c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

struct Key {
  std::string_view id, for_, name, type;
};
// Each id here must match the one a data_line call uses, or a reader finds data with no declared
// name or type.
constexpr std::array<Key, 7> kKeys = {{
    {"d_path", "node", "path", "string"},
    {"d_lines", "node", "lines", "string"},
    {"d_kind", "node", "kind", "string"},
    {"d_symbol", "node", "symbol", "string"},
    {"d_tokens", "node", "token_count", "int"},
    {"d_weight", "edge", "weight", "double"},
    {"d_category", "edge", "category", "string"},
}};

void data_line(std::string& out, std::string_view key, std::string_view value) {
  out += "      <data key=\"";
  out += key;
  out += "\">";
  out += value;
  out += "</data>\n";
}

void write_node(std::string& out, const graph::ExportNode& node) {
  out += "    <node id=\"" + escape_xml(node.id) + "\">\n";
  data_line(out, "d_path", escape_xml(node.path));
  data_line(out, "d_lines", escape_xml(node.lines));
  data_line(out, "d_kind", escape_xml(node.kind));
  // The element is left out for a node without a symbol, so absence means empty.
  if (!node.symbol.empty()) data_line(out, "d_symbol", escape_xml(node.symbol));
  data_line(out, "d_tokens", std::to_string(node.token_count));
  out += "    </node>\n";
}

void write_edge(std::string& out, const graph::ExportEdge& edge, size_t position) {
  out += "    <edge id=\"e" + std::to_string(position) + "\" source=\"" + escape_xml(edge.source) + "\" target=\"" +
         escape_xml(edge.target) + "\">\n";
  data_line(out, "d_weight", format_weight(edge.weight));
  data_line(out, "d_category", escape_xml(edge.category));
  out += "    </edge>\n";
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one character and sets c negative for an ill-formed sequence, which
    // then falls to the default case and becomes one replacement character.
    U8_NEXT(bytes, i, length, c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // An XML parser turns a raw carriage return into a line feed, so only the reference keeps
      // it.
      case '\r': out += "&#xD;"; break;
      default:
        if (c >= 0 && xml_char(c)) {
          out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else {
          out += kReplacement;
        }
    }
  }
  return out;
}

std::string format_weight(double weight) {
  if (std::isnan(weight)) return "NaN";
  if (std::isinf(weight)) return weight > 0 ? "INF" : "-INF";
  std::array<char, 400> buf;  // the longest fixed form of a double, with sign
  // Without a precision, to_chars gives the shortest digits that read back to the same value: 0.35
  // stays 0.35. The smallest positive double, 5e-324, needs 326 characters, so the buffer is large
  // enough and ec needs no check.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), weight, std::chars_format::fixed);
  (void)ec;
  return std::string(buf.data(), end);
}

std::string write_graphml(const graph::GraphExport& view) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"\n";
  out += "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n";
  out += "         xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
         "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n";
  for (const Key& key : kKeys) {
    out += "  <key id=\"";
    out += key.id;
    out += "\" for=\"";
    out += key.for_;
    out += "\" attr.name=\"";
    out += key.name;
    out += "\" attr.type=\"";
    out += key.type;
    out += "\"/>\n";
  }
  out += "  <graph id=\"" + escape_xml(view.name) + "\" edgedefault=\"directed\">\n";
  for (const graph::ExportNode& node : view.nodes) write_node(out, node);
  for (size_t i = 0; i < view.edges.size(); ++i) write_edge(out, view.edges[i], i);
  out += "  </graph>\n";
  out += "</graphml>\n";
  return out;
}

}  // namespace tavolin::graphml
