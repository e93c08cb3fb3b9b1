/*
 * Folds a project graph into groups in two passes. The first walks the fragments, opens one node
 * per distinct key and translates fragment ids into a group number for each adjacency row. The
 * second walks the forward rows, finds each entry's category and adds the admitted weights either
 * to a node's internal weight or to an edge. The hash maps hold positions in the node and edge
 * vectors, so reordering or removing elements there would break every lookup.
 */
#include "analytics/quotient_graph.hpp"

#include <limits>

#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "util/utf8.hpp"

namespace tavolin::analytics {
namespace {

using pathutil::ComponentKind;

constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();

// The source is widened before the shift, so no bits are lost, and direction matters: (1, 2) gives
// 4294967298 and (2, 1) gives 8589934593.
uint64_t pair_key(uint32_t source, uint32_t target) { return (uint64_t{source} << 32) | target; }

// The last component when it is an ordinary name, else the whole path.
std::string_view file_label(std::string_view path) { return pathutil::file_name(path).value_or(path); }

std::string span_text(const types::FragmentId& id) { return std::to_string(id.start) + "-" + std::to_string(id.end); }

// The relative path without its last component and the separator before it;
// "." for a file at the top, a bare root or an empty path.
std::string parent_key(std::string_view rel) {
  std::vector<pathutil::Component> parts = pathutil::components(rel);
  if (parts.size() < 2 || parts.back().kind == ComponentKind::Root) return ".";
  // The component texts are views into rel, so the pointer difference is the offset of the last
  // one: 6 in "src/a/b.py", which leaves "src/a/" and, once trimmed, "src/a". The trimming stops
  // at one character so that the parent "/" survives.
  std::string_view parent = rel.substr(0, static_cast<size_t>(parts.back().text.data() - rel.data()));
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string(".") : std::string(parent);
}

std::string directory_label(std::string_view key) {
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  if (key.empty()) return ".";
  return std::string(file_label(key));
}

// A fragment with a symbol reads like "parse (util.py:12)", one without like "util.py:12-30".
std::string fragment_label(const types::Fragment& f) {
  std::string_view file = file_label(f.id.path_view());
  if (f.symbol) return *f.symbol + " (" + std::string(file) + ":" + std::to_string(f.id.start) + ")";
  return std::string(file) + ":" + span_text(f.id);
}

// Relative paths computed once per stored path text.
class RelativePaths {
 public:
  explicit RelativePaths(std::optional<std::string_view> root) : root_(root) {}
  // The returned reference stays valid while further paths are added, because unordered_map does
  // not move its elements when it grows.
  const std::string& of(std::string_view path) {
    auto it = cache_.find(path);
    if (it == cache_.end()) it = cache_.emplace(path, relative_path(path, root_)).first;
    return it->second;
  }

 private:
  std::optional<std::string_view> root_;
  // The keys are views, so the path texts must outlive the cache.
  std::unordered_map<std::string_view, std::string> cache_;
};

struct Group {
  std::string key;
  std::string label;
};

// The key decides which fragments share a node, and the label is only for display. For "src/a.py"
// the keys are "src/a.py:3-9", "src/a.py" and "src", from the finest level to the coarsest.
Group group_of(const types::Fragment& f, QuotientLevel level, const std::string& rel) {
  switch (level) {
    case QuotientLevel::Fragment:
      return {rel + ":" + span_text(f.id), fragment_label(f)};
    case QuotientLevel::File:
      return {rel, std::string(file_label(f.id.path_view()))};
    case QuotientLevel::Directory: {
      std::string key = parent_key(rel);
      std::string label = directory_label(key);
      return {std::move(key), std::move(label)};
    }
  }
  return {};
}

// The group of every graph node, kNoGroup for a node without a fragment.
std::vector<uint32_t> group_nodes(QuotientGraph& q, const graph::ProjectGraph& graph,
                                  std::span<const types::Fragment> fragments, QuotientLevel level,
                                  std::optional<std::string_view> root) {
  RelativePaths relative(root);
  types::FragmentIdMap<uint32_t> group_by_id;
  group_by_id.reserve(fragments.size());
  q.node_by_key.reserve(level == QuotientLevel::Fragment ? fragments.size() : 0);
  for (const types::Fragment& f : fragments) {
    Group group = group_of(f, level, relative.of(f.id.path_view()));
    // The map copies the key, which leaves group.key intact for the move below. The size before
    // the push is the index the new node will get.
    auto [at, created] = q.node_by_key.try_emplace(group.key, static_cast<uint32_t>(q.nodes.size()));
    if (created) q.nodes.push_back(QuotientNode{std::move(group.key), std::move(group.label)});
    // The reference is taken after the push, which may move the whole vector.
    QuotientNode& node = q.nodes[at->second];
    node.token_count += f.token_count;
    node.fragment_count += 1;
    group_by_id.insert_or_assign(f.id, at->second);
  }
  std::vector<uint32_t> by_node(graph.forward.node_count, kNoGroup);
  // Without node ids each row stays at kNoGroup, so the graph keeps its nodes but gets no edges.
  if (!graph.nodes) return by_node;
  for (size_t i = 0; i < by_node.size(); ++i)
    if (auto it = group_by_id.find((*graph.nodes)[i]); it != group_by_id.end()) by_node[i] = it->second;
  return by_node;
}

// The category the graph's lookup answers for each entry of one forward row,
// found by walking the category index (sorted by source, then target) beside
// the row (sorted by column) instead of searching it once per entry. Like the
// lookup, the last triple of a pair answers, and a pair without one is generic.
class RowCategories {
 public:
  explicit RowCategories(const std::vector<graph::CategoryTriple>& index) : index_(index) {}

  // Calls must come in ascending (source, target) order, since the cursor only moves forward and
  // an earlier pair would wrongly come out as Generic. Pairs may be left out, because the cursor
  // catches up on the next call.
  graph::EdgeCategory of(uint32_t source, uint32_t target) {
    while (at_ < index_.size() && before(index_[at_], source, target)) ++at_;
    graph::EdgeCategory found = graph::EdgeCategory::Generic;
    // A separate index reads the triples of the pair and leaves the cursor on the first of them,
    // so asking for the same pair again gives the same answer.
    for (size_t i = at_; i < index_.size() && index_[i].source == source && index_[i].target == target; ++i)
      found = index_[i].category;
    return found;
  }

 private:
  static bool before(const graph::CategoryTriple& t, uint32_t source, uint32_t target) {
    return t.source < source || (t.source == source && t.target < target);
  }
  const std::vector<graph::CategoryTriple>& index_;
  size_t at_ = 0;
};

void add_entry(QuotientGraph& q, uint32_t from, uint32_t to, double weight, graph::EdgeCategory category) {
  if (from == to) {
    q.nodes[from].internal_weight += weight;
    return;
  }
  auto [at, created] = q.edge_by_pair.try_emplace(pair_key(from, to), static_cast<uint32_t>(q.edges.size()));
  if (created) q.edges.push_back(QuotientEdge{from, to});
  QuotientEdge& edge = q.edges[at->second];
  edge.weight += weight;
  edge.tally[static_cast<size_t>(category)] += 1;
}

}  // namespace

// The pointer leads into the node vector, so it holds only until that vector grows or the graph
// goes away.
const QuotientNode* QuotientGraph::find_node(std::string_view key) const {
  auto it = node_by_key.find(std::string(key));
  return it == node_by_key.end() ? nullptr : &nodes[it->second];
}

const QuotientEdge* QuotientGraph::find_edge(std::string_view source, std::string_view target) const {
  auto from = node_by_key.find(std::string(source));
  auto to = node_by_key.find(std::string(target));
  if (from == node_by_key.end() || to == node_by_key.end()) return nullptr;
  auto it = edge_by_pair.find(pair_key(from->second, to->second));
  return it == edge_by_pair.end() ? nullptr : &edges[it->second];
}

std::string relative_path(std::string_view path, std::optional<std::string_view> root) {
  if (root && !root->empty())
    if (std::optional<std::string> below = graph::relative_below(path, *root)) return std::move(*below);
  return pathutil::to_forward_slashes(std::string(path));
}

// The result is a view of root_dir, not a copy. When it is empty, relative_path keeps paths whole
// apart from their separators.
std::optional<std::string_view> root_text(std::string_view root_dir) {
  if (!util::is_valid_utf8(root_dir)) return std::nullopt;
  return root_dir;
}

QuotientGraph quotient_graph(const graph::ProjectGraph& graph, std::span<const types::Fragment> fragments,
                             QuotientLevel level, std::optional<std::string_view> root, const EdgeTypeFilter& filter) {
  QuotientGraph q;
  std::vector<uint32_t> group = group_nodes(q, graph, fragments, level, root);
  const graph::CsrAdjacency& adj = graph.forward;
  RowCategories categories(graph.category_index);
  // Rows in ascending order, each with ascending columns, give RowCategories the call order it
  // needs.
  for (uint32_t i = 0; i < group.size(); ++i) {
    for (uint32_t at = adj.row_begin(i); at < adj.row_end(i); ++at) {
      uint32_t j = adj.columns[at];
      if (group[i] == kNoGroup || group[j] == kNoGroup) continue;
      graph::EdgeCategory category = categories.of(i, j);
      if (filter.admits(category)) add_entry(q, group[i], group[j], adj.weights[at], category);
    }
  }
  return q;
}

std::optional<graph::EdgeCategory> top_category(const CategoryTally& tally) {
  std::optional<graph::EdgeCategory> best;
  uint32_t best_count = 0;
  for (size_t code = 0; code < tally.size(); ++code) {
    // This skip also protects the comparison below: a zero count would equal the initial
    // best_count and read the name of a best that is not set yet.
    if (tally[code] == 0) continue;
    auto category = static_cast<graph::EdgeCategory>(code);
    bool wins = tally[code] > best_count ||
                (tally[code] == best_count && graph::category_name(category) < graph::category_name(*best));
    if (wins) {
      best = category;
      best_count = tally[code];
    }
  }
  return best;
}

}  // namespace tavolin::analytics
