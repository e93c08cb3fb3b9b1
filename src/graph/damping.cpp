#include "graph/damping.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

#include "graph/pooled_table.hpp"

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
    const double divisor = ctx.semantic_divisors[source];
    return divisor > 0.0 ? x / divisor : x;
  }
  const double divisor = ctx.hub_divisors[target];
  if (divisor > 0.0 && e != EdgeCategory::Structural && e != EdgeCategory::TestEdge) return x / divisor;
  return x;
}

// The divisors of damped_weight, once per node rather than once per edge.
void fill_divisors(DampingContext& ctx) {
  const size_t n = ctx.target_counts.size();
  ctx.semantic_divisors.assign(n, 0.0);
  ctx.hub_divisors.assign(n, 0.0);
  for (size_t node = 0; node < n; ++node) {
    const uint32_t files = ctx.semantic_file_counts[node];
    if (files >= SEMANTIC_DAMPING_MIN_FILES) ctx.semantic_divisors[node] = std::sqrt(static_cast<double>(files));
    const double in_degree = ctx.target_counts[node];
    if (in_degree > ctx.hub_threshold) ctx.hub_divisors[node] = std::max(std::log(1.0 + in_degree), 1.0);
  }
}

bool protects(EdgeCategory own) {
  return own == EdgeCategory::Semantic || own == EdgeCategory::Config || own == EdgeCategory::TestEdge;
}

bool by_source(const BuilderEdge& a, const BuilderEdge& b) { return a.source < b.source; }

bool blocks_within(const PairBlocks& blocks, size_t node_count) {
  const size_t groups = blocks.group_starts.size() - 1;
  return blocks.group_starts.back() == blocks.nodes.size() &&
         std::ranges::all_of(blocks.nodes, [&](uint32_t node) { return node < node_count; }) &&
         std::ranges::all_of(blocks.blocks, [&](const PairBlocks::Block& b) {
           return std::max(b.source_group, b.target_group) < groups;
         });
}

// Checks every edge's ends and groups each list by source in place; the edge
// run hands its lists over grouped already, so that is one look at each.
void group_lists_by_source(std::span<BuilderEdges> builders, size_t node_count) {
  for (BuilderEdges& b : builders) {
    const std::vector<BuilderEdge>& edges = b.edges;
    if (!holds_for_all(edges.size(),
                       [&](size_t i) { return edges[i].source < node_count && edges[i].target < node_count; }) ||
        !blocks_within(b.blocks, node_count))
      throw std::logic_error("builder edge outside the node table");
    if (!holds_for_all(edges.size(), [&](size_t i) { return i == 0 || !by_source(edges[i], edges[i - 1]); }))
      tbb::parallel_sort(b.edges.begin(), b.edges.end(), by_source);
  }
}

// The builders with any edge, in run order.
std::vector<uint32_t> listed_builders(std::span<const BuilderEdges> builders) {
  std::vector<uint32_t> listed;
  for (uint32_t b = 0; b < builders.size(); ++b)
    if (!builders[b].edges.empty() || !builders[b].blocks.empty()) listed.push_back(b);
  return listed;
}

// The blocks of one builder that each source node is in (nothing for a
// builder without blocks).
class SourceBlocks {
 public:
  SourceBlocks() = default;
  SourceBlocks(const PairBlocks& blocks, size_t node_count) {
    if (blocks.empty()) return;
    starts_.assign(node_count + 1, 0);
    for (const PairBlocks::Block& block : blocks.blocks)
      for (uint32_t source : blocks.group(block.source_group)) ++starts_[source + 1];
    std::partial_sum(starts_.begin(), starts_.end(), starts_.begin());
    std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
    blocks_.resize(starts_.back());
    for (uint32_t k = 0; k < blocks.blocks.size(); ++k)
      for (uint32_t source : blocks.group(blocks.blocks[k].source_group)) blocks_[next[source]++] = k;
  }

  bool empty() const { return starts_.empty(); }
  std::span<const uint32_t> of(uint32_t source) const {
    if (starts_.empty()) return {};
    return {blocks_.data() + starts_[source], starts_[source + 1] - starts_[source]};
  }

 private:
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> blocks_;
};

std::vector<SourceBlocks> source_blocks(std::span<const BuilderEdges> builders, size_t node_count) {
  std::vector<SourceBlocks> out(builders.size());
  tbb::parallel_for(size_t{0}, builders.size(), [&](size_t b) { out[b] = SourceBlocks(builders[b].blocks, node_count); });
  return out;
}

// visit(target, weight) for every pair of the builder's blocks out of the source.
template <class Visit>
void for_each_block_pair(const BuilderEdges& builder, const SourceBlocks& index, uint32_t source, Visit&& visit) {
  for (uint32_t k : index.of(source)) {
    const PairBlocks::Block& block = builder.blocks.blocks[k];
    for (uint32_t target : builder.blocks.group(block.target_group)) visit(target, block.weight);
  }
}

// Every pair of a builder, its blocks' spelt out: the view of the parts of
// the step that are called one by one.
std::vector<BuilderEdge> all_pairs(const BuilderEdges& builder) {
  std::vector<BuilderEdge> pairs = builder.edges;
  if (builder.blocks.empty()) return pairs;
  std::unordered_set<uint64_t> listed;
  for (const BuilderEdge& e : builder.edges) listed.insert(pair_key(e.source, e.target));
  for (const PairBlocks::Block& block : builder.blocks.blocks)
    for (uint32_t source : builder.blocks.group(block.source_group))
      for (uint32_t target : builder.blocks.group(block.target_group))
        if (!listed.contains(pair_key(source, target))) pairs.push_back({block.weight, source, target});
  return pairs;
}

BuilderEdges spelt_out(const BuilderEdges& builder) {
  return BuilderEdges{all_pairs(builder), builder.category, builder.factor, {}};
}

// Each builder's edges out of one source after another, for a range of
// sources walked in ascending order, every source and builder once.
class SourceCursor {
 public:
  SourceCursor(std::span<const BuilderEdges> builders, uint32_t first_source) : builders_(builders), at_(builders.size()) {
    for (size_t b = 0; b < builders.size(); ++b) {
      const std::vector<BuilderEdge>& edges = builders[b].edges;
      at_[b] = static_cast<size_t>(
          std::partition_point(edges.begin(), edges.end(), [&](const BuilderEdge& e) { return e.source < first_source; }) -
          edges.begin());
    }
  }

  std::span<const BuilderEdge> next(uint32_t builder, uint32_t source) {
    const std::vector<BuilderEdge>& edges = builders_[builder].edges;
    const size_t begin = at_[builder];
    size_t end = begin;
    while (end < edges.size() && edges[end].source == source) ++end;
    at_[builder] = end;
    return {edges.data() + begin, end - begin};
  }

 private:
  std::span<const BuilderEdges> builders_;
  std::vector<size_t> at_;
};

// Sources per task of the passes over all sources, and per stop check.
constexpr uint32_t kSourceGrain = 256;

// The caller's stop check, asked once per task of sources; none goes on.
bool going(const KeepGoing& keep_going, std::source_location site = std::source_location::current()) {
  return !keep_going || keep_going(site);
}

using CategoryCounts = std::array<uint64_t, 256>;  // by category code

// The file of every node, numbered in node order: nodes are in the natural
// order of identifiers, so the nodes of one file are adjacent.
std::vector<uint32_t> file_numbers(const NodeTable& nodes) {
  std::vector<uint32_t> files(nodes.size());
  uint32_t file = 0;
  for (size_t n = 1; n < nodes.size(); ++n) {
    if (nodes[n].path_view() != nodes[n - 1].path_view()) ++file;
    files[n] = file;
  }
  return files;
}

// One thread's marks and counts of the counting pass. A mark holds the source
// number + 1 that last saw the target (or the file), so no mark is ever cleared.
struct CountScratch {
  CountScratch(size_t nodes, size_t files) : seen(nodes, 0), file_seen(files, 0), into(nodes, 0) {}
  std::vector<uint32_t> seen;
  std::vector<uint32_t> file_seen;
  std::vector<uint32_t> into;  // per thread, not shared: a hub target would make one counter the pool's
  CategoryCounts unique{};
};

// Distinct pairs into and out of every node, the target files of each
// source's semantic pairs and the distinct pairs first produced by each
// category; a pair's first producer is the first builder in run order that
// reports it.
CategoryCounts count_pairs(std::span<const BuilderEdges> builders, std::span<const SourceBlocks> blocks,
                           const NodeTable& nodes, DampingContext& ctx, const KeepGoing& keep_going) {
  const size_t n = nodes.size();
  const std::vector<uint32_t> files = file_numbers(nodes);
  const std::vector<uint32_t> listed = listed_builders(builders);
  ctx.out_pair_counts.assign(n, 0);
  ctx.semantic_file_counts.assign(n, 0);
  tbb::enumerable_thread_specific<CountScratch> scratch([&] { return CountScratch(n, files.empty() ? 0 : files.back() + 1); });
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, static_cast<uint32_t>(n), kSourceGrain), [&](const auto& r) {
    if (!going(keep_going)) return;
    CountScratch& local = scratch.local();
    SourceCursor cursor(builders, r.begin());
    for (uint32_t s = r.begin(); s != r.end(); ++s) {
      const uint32_t mark = s + 1;
      uint32_t pairs = 0, semantic_files = 0;
      for (uint32_t b : listed) {
        const EdgeCategory category = builders[b].category;
        auto count = [&](uint32_t target) {
          if (local.seen[target] == mark) return;
          local.seen[target] = mark;
          ++local.into[target];
          ++pairs;
          ++local.unique[static_cast<uint8_t>(category)];
          if (category != EdgeCategory::Semantic || local.file_seen[files[target]] == mark) return;
          local.file_seen[files[target]] = mark;
          ++semantic_files;
        };
        for (const BuilderEdge& e : cursor.next(b, s)) count(e.target);
        for_each_block_pair(builders[b], blocks[b], s, [&](uint32_t target, double) { count(target); });
      }
      ctx.out_pair_counts[s] = pairs;
      ctx.semantic_file_counts[s] = semantic_files;
    }
  });
  ctx.target_counts.assign(n, 0);
  CategoryCounts total{};
  scratch.combine_each([&](const CountScratch& local) {
    for (size_t t = 0; t < n; ++t) ctx.target_counts[t] += local.into[t];
    for (size_t c = 0; c < total.size(); ++c) total[c] += local.unique[c];
  });
  return total;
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

std::vector<CategoryEdgeStats> category_stats(std::span<const BuilderEdges> builders, const CategoryCounts& unique) {
  std::map<std::string_view, CategoryEdgeStats> by_name;  // byte order of the names
  for (const BuilderEdges& b : builders) {
    auto [it, fresh] = by_name.try_emplace(category_name(b.category));
    if (fresh) {
      it->second.category = b.category;
      it->second.unique = unique[static_cast<uint8_t>(b.category)];
    }
    it->second.edges += b.pair_count();
  }
  std::vector<CategoryEdgeStats> out;
  for (auto& [name, stats] : by_name) out.push_back(stats);
  return out;
}

// One source's pairs damped, each builder's reports cut to its best K for
// the source, the kept reports of a pair merged (largest weight, the first
// kept report's unless a later one is strictly heavier; protected when any
// kept report is), then the best K merged edges in the order of the output.
// Builders are visited in run order, so the first report of a pair comes
// from its first producer, whose category every report of the pair takes.
class SourceDamper {
 public:
  SourceDamper(std::span<const BuilderEdges> builders, std::span<const SourceBlocks> blocks,
               const DampingContext& ctx, size_t node_count)
      : builders_(builders), blocks_(blocks), listed_(listed_builders(builders)), ctx_(ctx), seen_(node_count, 0),
        category_(node_count), merged_at_(node_count), listed_mark_(node_count, 0) {}

  // Writes at most K edges to `out`; returns how many.
  size_t damp(uint32_t source, SourceCursor& cursor, RawEdge* out) {
    merged_.clear();
    for (uint32_t b : listed_) {
      const BuilderEdges& builder = builders_[b];
      damped_.clear();
      const std::span<const BuilderEdge> listed = cursor.next(b, source);
      for (const BuilderEdge& e : listed) offer(builder, source, e.target, e.weight);
      if (!blocks_[b].empty()) offer_blocks(builder, blocks_[b], source, listed);
      keep_best(damped_);
      for (const RawEdge& d : damped_) merge(d);
    }
    keep_best(merged_);
    std::sort(merged_.begin(), merged_.end(), [](const RawEdge& a, const RawEdge& b) { return before_in_source(a, b); });
    std::copy(merged_.begin(), merged_.end(), out);
    return merged_.size();
  }

 private:
  static constexpr uint32_t kNotMerged = UINT32_MAX;

  // The pair's category: that of the first builder to offer it for the source.
  EdgeCategory pair_category(const BuilderEdges& builder, uint32_t source, uint32_t target) {
    if (seen_[target] != source + 1) {
      seen_[target] = source + 1;
      category_[target] = builder.category;
      merged_at_[target] = kNotMerged;
    }
    return category_[target];
  }

  void offer(const BuilderEdges& builder, uint32_t source, uint32_t target, double weight) {
    push_damped(builder, source, target, weight, pair_category(builder, source, target));
  }

  void push_damped(const BuilderEdges& builder, uint32_t source, uint32_t target, double weight,
                   EdgeCategory category) {
    damped_.push_back({damped_weight(ctx_, category, builder.factor * weight, source, target), source, target,
                       category, protects(builder.category) && weight > PROTECTED_WEIGHT});
  }

  // The pairs of the source's blocks that the builder does not list (those
  // are offered as listed). A block's semantic pairs all damp to one weight,
  // so the cut keeps at most the K of them with the smallest targets, and
  // the targets come ascending: the rest are only counted as seen. Pairs of
  // other categories damp by their targets and are all offered.
  void offer_blocks(const BuilderEdges& builder, const SourceBlocks& index, uint32_t source,
                    std::span<const BuilderEdge> listed) {
    const uint32_t stamp = next_stamp();
    for (const BuilderEdge& e : listed) listed_mark_[e.target] = stamp;
    for (uint32_t k : index.of(source)) {
      const PairBlocks::Block& block = builder.blocks.blocks[k];
      uint32_t semantic = 0;
      for (uint32_t target : builder.blocks.group(block.target_group)) {
        if (listed_mark_[target] == stamp) continue;
        const EdgeCategory category = pair_category(builder, source, target);
        if (category == EdgeCategory::Semantic && semantic++ >= ctx_.max_edges_per_node) continue;
        push_damped(builder, source, target, block.weight, category);
      }
    }
  }

  uint32_t next_stamp() {
    if (++stamp_ == 0) {
      std::fill(listed_mark_.begin(), listed_mark_.end(), 0);
      stamp_ = 1;
    }
    return stamp_;
  }

  // The K best edges of the source, in no order.
  void keep_best(std::vector<RawEdge>& damped) const {
    const uint32_t cap = ctx_.max_edges_per_node;
    if (damped.size() <= cap) return;
    std::nth_element(damped.begin(), damped.begin() + cap, damped.end(),
                     [](const RawEdge& a, const RawEdge& b) { return before_in_source(a, b); });
    damped.resize(cap);
  }

  void merge(const RawEdge& d) {
    uint32_t& at = merged_at_[d.target];
    if (at == kNotMerged) {
      at = static_cast<uint32_t>(merged_.size());
      merged_.push_back(d);
      return;
    }
    RawEdge& merged = merged_[at];
    if (d.weight > merged.weight) merged.weight = d.weight;
    merged.is_protected = merged.is_protected || d.is_protected;
  }

  std::span<const BuilderEdges> builders_;
  std::span<const SourceBlocks> blocks_;
  std::vector<uint32_t> listed_;
  const DampingContext& ctx_;
  // Per target, valid while seen_ holds the source's mark: the pair's
  // category and its place in merged_.
  std::vector<uint32_t> seen_;
  std::vector<EdgeCategory> category_;
  std::vector<uint32_t> merged_at_;
  // Per target: the stamp of the last (source, builder) that listed it.
  std::vector<uint32_t> listed_mark_;
  uint32_t stamp_ = 0;
  std::vector<RawEdge> damped_;
  std::vector<RawEdge> merged_;
};

uint32_t edge_cap(uint64_t max_edges_per_node) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(max_edges_per_node, 1, std::numeric_limits<uint32_t>::max()));
}

// The step's answer when every source is stopped: no edge, the builders' counts.
DampedEdges kept_none(std::span<const BuilderEdges> builders, uint64_t max_edges_per_node) {
  DampedEdges out;
  out.stats.category_stats = category_stats(builders, CategoryCounts{});
  out.stats.max_edges_per_node = edge_cap(max_edges_per_node);
  return out;
}

}  // namespace

namespace {

DampingContext counted_context(std::span<const BuilderEdges> builders, std::span<const SourceBlocks> blocks,
                               const NodeTable& nodes, uint64_t max_edges_per_node, CategoryCounts* unique,
                               const KeepGoing& keep_going) {
  DampingContext ctx;
  ctx.max_edges_per_node = edge_cap(max_edges_per_node);
  CategoryCounts counted = count_pairs(builders, blocks, nodes, ctx, keep_going);
  if (unique) *unique = counted;
  ctx.hub_threshold = hub_threshold(ctx.target_counts);
  fill_divisors(ctx);
  return ctx;
}

}  // namespace

DampingContext damping_context(const NodeTable& nodes, std::span<const BuilderEdges> builders,
                               uint64_t max_edges_per_node) {
  std::vector<BuilderEdges> grouped;
  for (const BuilderEdges& b : builders) grouped.push_back(spelt_out(b));
  group_lists_by_source(grouped, nodes.size());
  DampingContext ctx =
      counted_context(grouped, std::vector<SourceBlocks>(grouped.size()), nodes, max_edges_per_node, nullptr, {});
  SourceCursor cursor(grouped, 0);
  std::vector<uint32_t> seen(nodes.size(), 0);
  for (uint32_t s = 0; s < nodes.size(); ++s) {
    const size_t first = ctx.pair_categories.size();
    for (uint32_t b = 0; b < grouped.size(); ++b)
      for (const BuilderEdge& e : cursor.next(b, s))
        if (seen[e.target] != s + 1) {
          seen[e.target] = s + 1;
          ctx.pair_categories.push_back({s, e.target, grouped[b].category});
        }
    std::sort(ctx.pair_categories.begin() + static_cast<std::ptrdiff_t>(first), ctx.pair_categories.end(),
              [](const PairCategory& a, const PairCategory& b) { return a.target < b.target; });
  }
  return ctx;
}

std::vector<RawEdge> damp_builder_edges(const BuilderEdges& builder, const DampingContext& context) {
  std::vector<RawEdge> out;
  const std::vector<BuilderEdge> pairs = all_pairs(builder);
  out.reserve(pairs.size());
  for (const BuilderEdge& edge : pairs) {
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

DampedEdges damp_and_cap_edges(const NodeTable& nodes, std::vector<BuilderEdges> builders,
                               uint64_t max_edges_per_node, const KeepGoing& keep_going) {
  // Stopped before it starts, the step keeps no edge: its passes over every
  // node would each find every source stopped.
  if (!going(keep_going)) return kept_none(builders, max_edges_per_node);
  group_lists_by_source(builders, nodes.size());
  const std::vector<SourceBlocks> blocks = source_blocks(builders, nodes.size());
  CategoryCounts unique{};
  const DampingContext ctx = counted_context(builders, blocks, nodes, max_edges_per_node, &unique, keep_going);
  const uint32_t node_count = static_cast<uint32_t>(nodes.size());

  // Each source writes at most K edges into its own slot, then the slots close up.
  std::vector<size_t> slot(node_count + 1, 0);
  for (uint32_t s = 0; s < node_count; ++s)
    slot[s + 1] = slot[s] + std::min(ctx.out_pair_counts[s], ctx.max_edges_per_node);
  std::vector<uint32_t> kept(node_count, 0);
  DampedEdges out;
  out.edges.resize(slot[node_count]);
  {
    tbb::enumerable_thread_specific<SourceDamper> dampers(
        [&] { return SourceDamper(builders, blocks, ctx, node_count); });
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<uint32_t>(0, node_count, kSourceGrain), [&](const auto& r) {
        if (!going(keep_going)) return;
        SourceDamper& damper = dampers.local();
        SourceCursor cursor(builders, r.begin());
        for (uint32_t s = r.begin(); s != r.end(); ++s)
          kept[s] = static_cast<uint32_t>(damper.damp(s, cursor, out.edges.data() + slot[s]));
      });
    });
  }
  size_t end = 0;
  for (uint32_t s = 0; s < node_count; ++s) {
    std::copy_n(out.edges.begin() + static_cast<std::ptrdiff_t>(slot[s]), kept[s],
                out.edges.begin() + static_cast<std::ptrdiff_t>(end));
    end += kept[s];
  }
  out.edges.resize(end);

  BuildStats& stats = out.stats;
  stats.category_stats = category_stats(builders, unique);
  for (uint32_t n = 0; n < node_count; ++n)
    if (ctx.out_pair_counts[n] > ctx.max_edges_per_node) stats.capped_nodes.push_back(nodes[n]);
  stats.edges_before_cap = std::accumulate(ctx.out_pair_counts.begin(), ctx.out_pair_counts.end(), uint64_t{0});
  stats.final_edges = out.edges.size();
  stats.edges_dropped_by_cap = stats.edges_before_cap - stats.final_edges;
  stats.nodes_capped = stats.capped_nodes.size();
  stats.max_edges_per_node = ctx.max_edges_per_node;
  return out;
}

}  // namespace tavolin::graph
