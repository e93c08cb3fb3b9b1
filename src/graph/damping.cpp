#include "graph/damping.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace tavolin::graph {
namespace {

uint64_t pair_key(uint32_t source, uint32_t target) { return (uint64_t{source} << 32) | target; }

// Weights compared so that NaN ranks below every number: sorting stays a
// strict weak order and a NaN never takes a kept place from a real weight.
bool heavier(double a, double b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a > b;
}

bool same_weight(double a, double b) { return !heavier(a, b) && !heavier(b, a); }

// The order of kept edges within one source: heavier first, then smaller target.
bool before_in_source(const RawEdge& a, const RawEdge& b) {
  if (a.source != b.source) return a.source < b.source;
  if (!same_weight(a.weight, b.weight)) return heavier(a.weight, b.weight);
  return a.target < b.target;
}

// Keeps the first `cap` edges of every source run of a list sorted by source.
void keep_first_per_source(std::vector<RawEdge>& edges, uint32_t cap) {
  size_t out = 0, run = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    run = (i > 0 && edges[i].source == edges[i - 1].source) ? run + 1 : 0;
    if (run < cap) edges[out++] = edges[i];
  }
  edges.resize(out);
}

EdgeCategory category_of(const DampingContext& ctx, uint32_t source, uint32_t target, EdgeCategory fallback) {
  const auto& pairs = ctx.pair_categories;
  auto it = std::lower_bound(pairs.begin(), pairs.end(), pair_key(source, target),
                             [](const PairCategory& p, uint64_t key) { return pair_key(p.source, p.target) < key; });
  return it != pairs.end() && it->source == source && it->target == target ? it->category : fallback;
}

double damped_weight(const DampingContext& ctx, EdgeCategory e, double x, uint32_t source, uint32_t target) {
  if (e == EdgeCategory::Semantic) {
    uint32_t files = ctx.semantic_file_counts[source];
    return files >= SEMANTIC_DAMPING_MIN_FILES ? x / std::sqrt(static_cast<double>(files)) : x;
  }
  double in_degree = ctx.target_counts[target];
  if (in_degree > ctx.hub_threshold && e != EdgeCategory::Structural && e != EdgeCategory::TestEdge)
    return x / std::max(std::log(1.0 + in_degree), 1.0);
  return x;
}

bool protects(EdgeCategory own) {
  return own == EdgeCategory::Semantic || own == EdgeCategory::Config || own == EdgeCategory::TestEdge;
}

// First producers of every distinct pair, sorted by (source, target).
std::vector<PairCategory> first_producers(std::span<const BuilderEdges> builders, size_t node_count) {
  struct Report {
    uint64_t key;
    uint32_t builder;
  };
  std::vector<Report> reports;
  size_t total = 0;
  for (const BuilderEdges& b : builders) total += b.edges.size();
  reports.reserve(total);
  for (uint32_t i = 0; i < builders.size(); ++i) {
    for (const BuilderEdge& e : builders[i].edges) {
      if (e.source >= node_count || e.target >= node_count) throw std::logic_error("builder edge outside the node table");
      reports.push_back({pair_key(e.source, e.target), i});
    }
  }
  tbb::parallel_sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) {
    return a.key != b.key ? a.key < b.key : a.builder < b.builder;
  });
  std::vector<PairCategory> pairs;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (i > 0 && reports[i].key == reports[i - 1].key) continue;
    pairs.push_back({static_cast<uint32_t>(reports[i].key >> 32), static_cast<uint32_t>(reports[i].key),
                     builders[reports[i].builder].category});
  }
  return pairs;
}

// Distinct target files per source among its semantic pairs. Targets of one
// source come in node order, so the pairs of one file are adjacent.
std::vector<uint32_t> semantic_file_counts(const std::vector<PairCategory>& pairs, const NodeTable& nodes) {
  std::vector<uint32_t> counts(nodes.size(), 0);
  const types::FragmentId* last = nullptr;
  uint32_t last_source = 0;
  for (const PairCategory& p : pairs) {
    if (p.category != EdgeCategory::Semantic) continue;
    const types::FragmentId& target = nodes[p.target];
    if (!last || p.source != last_source || last->path_view() != target.path_view()) ++counts[p.source];
    last = &target;
    last_source = p.source;
  }
  return counts;
}

double hub_threshold(const std::vector<uint32_t>& target_counts) {
  std::vector<uint32_t> nonzero;
  for (uint32_t c : target_counts)
    if (c > 0) nonzero.push_back(c);
  if (nonzero.empty()) return 0.0;
  double m = static_cast<double>(nonzero.size());
  double rank = std::max(std::ceil(HUB_PERCENTILE * m) - 1.0, 0.0);
  size_t at = std::min(nonzero.size() - 1, static_cast<size_t>(rank));
  std::nth_element(nonzero.begin(), nonzero.begin() + static_cast<std::ptrdiff_t>(at), nonzero.end());
  return static_cast<double>(nonzero[at]);
}

std::vector<CategoryEdgeStats> category_stats(std::span<const BuilderEdges> builders,
                                              const std::vector<PairCategory>& pairs) {
  std::map<std::string_view, CategoryEdgeStats> by_name;  // byte order of the names
  auto entry = [&](EdgeCategory c) -> CategoryEdgeStats& {
    auto [it, fresh] = by_name.try_emplace(category_name(c));
    if (fresh) it->second.category = c;
    return it->second;
  };
  for (const BuilderEdges& b : builders) entry(b.category).edges += b.edges.size();
  for (const PairCategory& p : pairs) entry(p.category).unique += 1;
  std::vector<CategoryEdgeStats> out;
  for (auto& [name, stats] : by_name) out.push_back(stats);
  return out;
}

struct TaggedEdge {
  RawEdge edge;
  uint32_t builder;
};

// Stable merge of the per-builder results: one edge per pair with the largest
// weight, protected when any report was, with the first report's category.
std::vector<RawEdge> merge_pairs(std::vector<std::vector<RawEdge>> per_builder) {
  std::vector<TaggedEdge> all;
  size_t total = 0;
  for (const auto& list : per_builder) total += list.size();
  all.reserve(total);
  for (uint32_t b = 0; b < per_builder.size(); ++b) {
    for (const RawEdge& e : per_builder[b]) all.push_back({e, b});
    per_builder[b] = {};
  }
  // (source, target, builder) is unique, so this equals a stable sort by pair.
  tbb::parallel_sort(all.begin(), all.end(), [](const TaggedEdge& a, const TaggedEdge& b) {
    if (a.edge.source != b.edge.source) return a.edge.source < b.edge.source;
    if (a.edge.target != b.edge.target) return a.edge.target < b.edge.target;
    return a.builder < b.builder;
  });
  std::vector<RawEdge> merged;
  for (const TaggedEdge& t : all) {
    RawEdge* last = merged.empty() ? nullptr : &merged.back();
    if (last && last->source == t.edge.source && last->target == t.edge.target) {
      if (t.edge.weight > last->weight) last->weight = t.edge.weight;
      last->is_protected = last->is_protected || t.edge.is_protected;
    } else {
      merged.push_back(t.edge);
    }
  }
  return merged;
}

}  // namespace

DampingContext damping_context(const NodeTable& nodes, std::span<const BuilderEdges> builders,
                               uint64_t max_edges_per_node) {
  DampingContext ctx;
  ctx.max_edges_per_node = static_cast<uint32_t>(
      std::clamp<uint64_t>(max_edges_per_node, 1, std::numeric_limits<uint32_t>::max()));
  ctx.pair_categories = first_producers(builders, nodes.size());
  ctx.target_counts.assign(nodes.size(), 0);
  ctx.out_pair_counts.assign(nodes.size(), 0);
  for (const PairCategory& p : ctx.pair_categories) {
    ++ctx.target_counts[p.target];
    ++ctx.out_pair_counts[p.source];
  }
  ctx.semantic_file_counts = semantic_file_counts(ctx.pair_categories, nodes);
  ctx.hub_threshold = hub_threshold(ctx.target_counts);
  return ctx;
}

std::vector<RawEdge> damp_builder_edges(const BuilderEdges& builder, const DampingContext& context) {
  std::vector<RawEdge> out;
  out.reserve(builder.edges.size());
  for (const BuilderEdge& edge : builder.edges) {
    EdgeCategory e = category_of(context, edge.source, edge.target, builder.category);
    double x = damped_weight(context, e, builder.factor * edge.weight, edge.source, edge.target);
    bool is_protected = protects(builder.category) && edge.weight > PROTECTED_WEIGHT;
    out.push_back({x, edge.source, edge.target, e, is_protected});
  }
  // The bounded per-source selection: the K best by weight, then smaller target.
  tbb::parallel_sort(out.begin(), out.end(), before_in_source);
  keep_first_per_source(out, context.max_edges_per_node);
  return out;
}

DampedEdges damp_and_cap_edges(const NodeTable& nodes, std::span<const BuilderEdges> builders,
                               uint64_t max_edges_per_node) {
  DampingContext ctx = damping_context(nodes, builders, max_edges_per_node);

  std::vector<std::vector<RawEdge>> per_builder(builders.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, builders.size(), [&](size_t i) { per_builder[i] = damp_builder_edges(builders[i], ctx); });
  });

  DampedEdges out;
  out.edges = merge_pairs(std::move(per_builder));
  tbb::parallel_sort(out.edges.begin(), out.edges.end(), before_in_source);
  keep_first_per_source(out.edges, ctx.max_edges_per_node);

  BuildStats& stats = out.stats;
  stats.category_stats = category_stats(builders, ctx.pair_categories);
  for (uint32_t n = 0; n < nodes.size(); ++n)
    if (ctx.out_pair_counts[n] > ctx.max_edges_per_node) stats.capped_nodes.push_back(nodes[n]);
  stats.edges_before_cap = ctx.pair_categories.size();
  stats.final_edges = out.edges.size();
  stats.edges_dropped_by_cap = stats.edges_before_cap - stats.final_edges;
  stats.nodes_capped = stats.capped_nodes.size();
  stats.max_edges_per_node = ctx.max_edges_per_node;
  return out;
}

}  // namespace tavolin::graph
