#include "graph/damping.hpp"

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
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

// Every builder report, grouped by source: the reports of source s are
// reports[offsets[s] .. offsets[s + 1]), sorted by (target, builder), so the
// reports of one pair are adjacent and its first producer comes first.
struct SourceReport {
  uint32_t target;
  uint32_t builder;
  double weight;
};

struct ReportsBySource {
  std::vector<uint32_t> offsets;  // node count + 1
  // Not zeroed: its pages are only taken as the reports are dealt into them.
  std::unique_ptr<SourceReport[]> reports;

  std::span<SourceReport> of(uint32_t source) {
    return {reports.get() + offsets[source], reports.get() + offsets[source + 1]};
  }
};

bool before_in_pair(const SourceReport& a, const SourceReport& b) {
  return a.target != b.target ? a.target < b.target : a.builder < b.builder;
}

// A span of one builder's edges: the unit of the grouping passes.
struct EdgeChunk {
  uint32_t builder;
  size_t begin, end;
};

std::vector<EdgeChunk> edge_chunks(std::span<const BuilderEdges> builders) {
  constexpr size_t kChunk = size_t{1} << 16;
  std::vector<EdgeChunk> chunks;
  for (uint32_t b = 0; b < builders.size(); ++b)
    for (size_t at = 0; at < builders[b].edges.size(); at += kChunk)
      chunks.push_back({b, at, std::min(at + kChunk, builders[b].edges.size())});
  return chunks;
}

// A two-level counting sort by source. The first pass deals every report into
// buckets of 2^shift consecutive sources (few enough that every bucket's write
// stream stays in cache), remembering the source's low bits beside the
// builder; the second sorts each bucket by source within the cache. Each
// source's reports are then sorted by (target, builder). The reports are
// dealt builder by builder, and `dealt(b)` is called once builder b's edges
// are no longer read, so that the caller can release them.
ReportsBySource group_by_source(std::span<const BuilderEdges> builders, size_t node_count,
                                const std::function<void(size_t)>& dealt) {
  uint64_t total = 0;
  for (const BuilderEdges& b : builders) total += b.edges.size();
  if (total > std::numeric_limits<uint32_t>::max()) throw std::length_error("more builder edges than a graph can number");
  constexpr uint32_t kBuilderBits = 16;
  if (builders.size() > (size_t{1} << kBuilderBits)) throw std::length_error("more builders than damping can tell apart");
  ReportsBySource out;
  out.offsets.assign(node_count + 1, 0);
  if (total == 0) return out;
  if (node_count == 0) throw std::logic_error("builder edge outside the node table");

  const uint32_t shift = static_cast<uint32_t>(
      std::clamp<int>(static_cast<int>(std::bit_width(node_count - 1)) - 12, 0, 32 - kBuilderBits));
  const size_t bucket_count = ((node_count - 1) >> shift) + 1;
  const uint32_t low_mask = (uint32_t{1} << shift) - 1;
  const std::vector<EdgeChunk> chunks = edge_chunks(builders);

  // Per chunk and bucket: the count, then the chunk's first place in the bucket.
  std::vector<uint32_t> place(chunks.size() * bucket_count, 0);
  std::atomic<bool> outside{false};
  tbb::parallel_for(size_t{0}, chunks.size(), [&](size_t c) {
    uint32_t* counts = place.data() + c * bucket_count;
    const EdgeChunk& chunk = chunks[c];
    for (size_t i = chunk.begin; i < chunk.end; ++i) {
      const BuilderEdge& e = builders[chunk.builder].edges[i];
      if (e.source >= node_count || e.target >= node_count) {
        outside.store(true, std::memory_order_relaxed);
        continue;
      }
      ++counts[e.source >> shift];
    }
  });
  if (outside.load()) throw std::logic_error("builder edge outside the node table");
  std::vector<uint32_t> bucket_start(bucket_count + 1, 0);
  uint32_t running = 0;
  for (size_t k = 0; k < bucket_count; ++k) {
    bucket_start[k] = running;
    for (size_t c = 0; c < chunks.size(); ++c) {
      const uint32_t count = place[c * bucket_count + k];
      place[c * bucket_count + k] = running;
      running += count;
    }
  }
  bucket_start[bucket_count] = running;

  out.reports.reset(new SourceReport[total]);
  SourceReport* reports = out.reports.get();
  for (size_t first = 0, last = 0; first < chunks.size(); first = last) {
    const uint32_t builder = chunks[first].builder;
    while (last < chunks.size() && chunks[last].builder == builder) ++last;
    tbb::parallel_for(first, last, [&](size_t c) {
      uint32_t* next = place.data() + c * bucket_count;
      const EdgeChunk& chunk = chunks[c];
      for (size_t i = chunk.begin; i < chunk.end; ++i) {
        const BuilderEdge& e = builders[builder].edges[i];
        reports[next[e.source >> shift]++] = {e.target, ((e.source & low_mask) << kBuilderBits) | builder, e.weight};
      }
    });
    if (dealt) dealt(builder);
  }
  place = {};

  tbb::parallel_for(size_t{0}, bucket_count, [&](size_t k) {
    const uint32_t first = bucket_start[k], last = bucket_start[k + 1];
    const uint32_t first_source = static_cast<uint32_t>(k << shift);
    const uint32_t sources = static_cast<uint32_t>(std::min<size_t>(size_t{1} << shift, node_count - first_source));
    std::vector<SourceReport> dealt_reports(reports + first, reports + last);
    std::vector<uint32_t> next(sources + 1, 0);
    for (const SourceReport& r : dealt_reports) ++next[(r.builder >> kBuilderBits) + 1];
    for (uint32_t s = 0; s < sources; ++s) {
      next[s + 1] += next[s];
      out.offsets[first_source + s + 1] = first + next[s + 1];
    }
    for (const SourceReport& r : dealt_reports)
      reports[first + next[r.builder >> kBuilderBits]++] = {r.target, r.builder & ((1u << kBuilderBits) - 1), r.weight};
    // next[s] is now the end of source s; offsets of other buckets may not be written yet.
    SourceReport* bucket = reports + first;
    for (uint32_t s = 0; s < sources; ++s)
      std::sort(bucket + (s == 0 ? 0 : next[s - 1]), bucket + next[s],
                [](const SourceReport& a, const SourceReport& b) { return before_in_pair(a, b); });
  });
  return out;
}

// Calls visit(first, last) for the reports of every pair of one source, in
// target order; first is the pair's first producer.
template <class Visit>
void for_each_pair(std::span<const SourceReport> reports, Visit&& visit) {
  for (size_t i = 0; i < reports.size();) {
    size_t j = i + 1;
    while (j < reports.size() && reports[j].target == reports[i].target) ++j;
    visit(reports.subspan(i, j - i));
    i = j;
  }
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

// Distinct pairs into and out of every node, the target files of each
// source's semantic pairs (targets come in node order, so the pairs of one
// file are adjacent) and the distinct pairs first produced by each category.
CategoryCounts count_pairs(ReportsBySource& grouped, std::span<const BuilderEdges> builders, const NodeTable& nodes,
                           DampingContext& ctx) {
  const size_t n = nodes.size();
  const std::vector<uint32_t> files = file_numbers(nodes);
  // Per thread, not shared: hub targets would make one counter the whole pool's.
  tbb::combinable<std::vector<uint32_t>> into([n] { return std::vector<uint32_t>(n, 0); });
  ctx.out_pair_counts.assign(n, 0);
  ctx.semantic_file_counts.assign(n, 0);
  tbb::combinable<CategoryCounts> unique([] { return CategoryCounts{}; });
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, static_cast<uint32_t>(n)), [&](const auto& r) {
    CategoryCounts& local = unique.local();
    std::vector<uint32_t>& local_into = into.local();
    for (uint32_t s = r.begin(); s != r.end(); ++s) {
      uint32_t last_file = UINT32_MAX;
      uint32_t pairs = 0, semantic_files = 0;
      for_each_pair(grouped.of(s), [&](std::span<const SourceReport> pair) {
        const uint32_t target = pair.front().target;
        const EdgeCategory category = builders[pair.front().builder].category;
        ++local_into[target];
        ++pairs;
        ++local[static_cast<uint8_t>(category)];
        if (category != EdgeCategory::Semantic) return;
        if (files[target] != last_file) ++semantic_files;
        last_file = files[target];
      });
      ctx.out_pair_counts[s] = pairs;
      ctx.semantic_file_counts[s] = semantic_files;
    }
  });
  ctx.target_counts.assign(n, 0);
  into.combine_each([&](const std::vector<uint32_t>& local) {
    for (size_t t = 0; t < n; ++t) ctx.target_counts[t] += local[t];
  });
  CategoryCounts total{};
  unique.combine_each([&](const CategoryCounts& local) {
    for (size_t c = 0; c < total.size(); ++c) total[c] += local[c];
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

// `edges[b]`: the number of edges builder b returned.
std::vector<CategoryEdgeStats> category_stats(std::span<const BuilderEdges> builders, std::span<const uint64_t> edges,
                                              const CategoryCounts& unique) {
  std::map<std::string_view, CategoryEdgeStats> by_name;  // byte order of the names
  for (size_t b = 0; b < builders.size(); ++b) {
    auto [it, fresh] = by_name.try_emplace(category_name(builders[b].category));
    if (fresh) {
      it->second.category = builders[b].category;
      it->second.unique = unique[static_cast<uint8_t>(builders[b].category)];
    }
    it->second.edges += edges[b];
  }
  std::vector<CategoryEdgeStats> out;
  for (auto& [name, stats] : by_name) out.push_back(stats);
  return out;
}

// One source's pairs damped, each builder's reports cut to its best K for
// the source, the kept reports of a pair merged (largest weight, the first
// kept report's unless a later one is strictly heavier; protected when any
// kept report is), then the best K merged edges in the order of the output.
class SourceDamper {
 public:
  SourceDamper(std::span<const BuilderEdges> builders, const DampingContext& ctx)
      : builders_(builders), ctx_(ctx), per_builder_(builders.size()) {}

  // Appends at most K edges to `out`.
  void damp(uint32_t source, std::span<const SourceReport> reports, std::vector<RawEdge>& out) {
    damped_.clear();
    for_each_pair(reports, [&](std::span<const SourceReport> pair) {
      const EdgeCategory category = builders_[pair.front().builder].category;
      for (const SourceReport& r : pair) {
        const BuilderEdges& b = builders_[r.builder];
        damped_.push_back({{damped_weight(ctx_, category, b.factor * r.weight, source, r.target), source, r.target,
                            category, protects(b.category) && r.weight > PROTECTED_WEIGHT},
                           true});
      }
    });
    keep_best_per_builder(reports);
    merged_.clear();
    for (size_t i = 0; i < damped_.size();) {
      size_t j = i;
      RawEdge* merged = nullptr;
      for (; j < damped_.size() && damped_[j].edge.target == damped_[i].edge.target; ++j) {
        const Damped& d = damped_[j];
        if (!d.kept) continue;
        if (!merged) {
          merged = &merged_.emplace_back(d.edge);
          continue;
        }
        if (d.edge.weight > merged->weight) merged->weight = d.edge.weight;
        merged->is_protected = merged->is_protected || d.edge.is_protected;
      }
      i = j;
    }
    const size_t cap = std::min<size_t>(merged_.size(), ctx_.max_edges_per_node);
    std::partial_sort(merged_.begin(), merged_.begin() + static_cast<std::ptrdiff_t>(cap), merged_.end(),
                      [](const RawEdge& a, const RawEdge& b) { return before_in_source(a, b); });
    out.insert(out.end(), merged_.begin(), merged_.begin() + static_cast<std::ptrdiff_t>(cap));
  }

 private:
  struct Damped {
    RawEdge edge;
    bool kept;
  };

  // Unmarks every report of a builder beyond its K best for this source.
  void keep_best_per_builder(std::span<const SourceReport> reports) {
    const uint32_t cap = ctx_.max_edges_per_node;
    if (reports.size() <= cap) return;
    for (auto& list : per_builder_) list.clear();
    for (uint32_t i = 0; i < reports.size(); ++i) per_builder_[reports[i].builder].push_back(i);
    for (std::vector<uint32_t>& list : per_builder_) {
      if (list.size() <= cap) continue;
      auto order = [this](uint32_t a, uint32_t b) { return before_in_source(damped_[a].edge, damped_[b].edge); };
      std::nth_element(list.begin(), list.begin() + cap, list.end(), order);
      for (size_t k = cap; k < list.size(); ++k) damped_[list[k]].kept = false;
    }
  }

  std::span<const BuilderEdges> builders_;
  const DampingContext& ctx_;
  std::vector<Damped> damped_;
  std::vector<RawEdge> merged_;
  std::vector<std::vector<uint32_t>> per_builder_;
};

}  // namespace

namespace {

DampingContext counted_context(ReportsBySource& grouped, std::span<const BuilderEdges> builders,
                               const NodeTable& nodes, uint64_t max_edges_per_node, CategoryCounts* unique) {
  DampingContext ctx;
  ctx.max_edges_per_node = static_cast<uint32_t>(
      std::clamp<uint64_t>(max_edges_per_node, 1, std::numeric_limits<uint32_t>::max()));
  CategoryCounts counted = count_pairs(grouped, builders, nodes, ctx);
  if (unique) *unique = counted;
  ctx.hub_threshold = hub_threshold(ctx.target_counts);
  fill_divisors(ctx);
  return ctx;
}

}  // namespace

DampingContext damping_context(const NodeTable& nodes, std::span<const BuilderEdges> builders,
                               uint64_t max_edges_per_node) {
  ReportsBySource grouped = group_by_source(builders, nodes.size(), nullptr);
  DampingContext ctx = counted_context(grouped, builders, nodes, max_edges_per_node, nullptr);
  for (uint32_t s = 0; s < nodes.size(); ++s) {
    for_each_pair(grouped.of(s), [&](std::span<const SourceReport> pair) {
      ctx.pair_categories.push_back({s, pair.front().target, builders[pair.front().builder].category});
    });
  }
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

DampedEdges damp_and_cap_edges(const NodeTable& nodes, std::vector<BuilderEdges> builders,
                               uint64_t max_edges_per_node) {
  std::vector<uint64_t> returned(builders.size());
  for (size_t b = 0; b < builders.size(); ++b) returned[b] = builders[b].edges.size();
  ReportsBySource grouped =
      group_by_source(builders, nodes.size(), [&](size_t b) { std::vector<BuilderEdge>().swap(builders[b].edges); });
  CategoryCounts unique{};
  const DampingContext ctx = counted_context(grouped, builders, nodes, max_edges_per_node, &unique);
  const uint32_t node_count = static_cast<uint32_t>(nodes.size());

  // Blocks of consecutive sources, each damped into its own list; the lists
  // are then joined in source order, each released once copied.
  constexpr uint32_t kBlockSources = 1024;
  std::vector<std::vector<RawEdge>> blocks((node_count + kBlockSources - 1) / kBlockSources);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t k) {
      const uint32_t first = static_cast<uint32_t>(k * kBlockSources);
      const uint32_t last = std::min(node_count, first + kBlockSources);
      size_t bound = 0;
      for (uint32_t s = first; s < last; ++s) bound += std::min(ctx.out_pair_counts[s], ctx.max_edges_per_node);
      SourceDamper damper(builders, ctx);
      blocks[k].reserve(bound);
      for (uint32_t s = first; s < last; ++s) damper.damp(s, grouped.of(s), blocks[k]);
    });
  });
  grouped = {};
  DampedEdges out;
  size_t total = 0;
  for (const std::vector<RawEdge>& block : blocks) total += block.size();
  out.edges.reserve(total);
  for (std::vector<RawEdge>& block : blocks) {
    out.edges.insert(out.edges.end(), block.begin(), block.end());
    std::vector<RawEdge>().swap(block);
  }

  BuildStats& stats = out.stats;
  stats.category_stats = category_stats(builders, returned, unique);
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
