#include "edges/fallback.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "edges/base.hpp"
#include "pathutil/pathutil.hpp"
#include "languages/detection.hpp"

namespace tavolin::edges {
namespace {

// Edges per task when the ends of the covering edges are marked.
constexpr size_t kMarkGrain = size_t{1} << 14;

// Configuration, schema and style kinds: always open to name matches.
constexpr std::array<std::string_view, 16> kOpenKinds = {
    ".tf",   ".css",  ".hcl",  ".sql",  ".yml",   ".xml",    ".scss",    ".sass",
    ".less", ".yaml", ".json", ".toml", ".proto", ".tfvars", ".prisma", ".graphql",
};

bool has_extension(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name && pathutil::file_extension(*name).has_value();
}

std::optional<std::string> kind_key(const FallbackCoverage& coverage, std::string_view path) {
  if (has_extension(path)) return base::extension_of(path);
  if (std::optional<std::string_view> language = languages::language_for_path(path)) return std::string(*language);
  if (auto it = coverage.content_languages.find(path); it != coverage.content_languages.end())
    return std::string(it->second);
  return std::nullopt;
}

// The files at either end of a non-fallback semantic edge. Edges name a few
// nodes many times over: the nodes are marked over the pool (a mark only
// ever goes to 1, so the stores need no order), then each marked node's path
// is taken once (a file's nodes are adjacent and share one text).
std::unordered_set<std::string_view> covered_files(const graph::NodeTable& nodes, std::span<const BuilderRun> runs) {
  std::vector<uint8_t> covered(nodes.size(), 0);
  for (const BuilderRun& run : runs) {
    if (run.is_fallback || run.edges.category != graph::EdgeCategory::Semantic) continue;
    const std::vector<graph::BuilderEdge>& edges = run.edges.edges;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, edges.size(), kMarkGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t k = r.begin(); k != r.end(); ++k) {
                          std::atomic_ref<uint8_t>(covered[edges[k].source]).store(1, std::memory_order_relaxed);
                          std::atomic_ref<uint8_t>(covered[edges[k].target]).store(1, std::memory_order_relaxed);
                        }
                      });
    // Every node of a block's two groups ends its pairs (no group of a block is empty).
    const graph::PairBlocks& blocks = run.edges.blocks;
    std::vector<uint8_t> marked(blocks.group_starts.size(), 0);
    for (const graph::PairBlocks::Block& block : blocks.blocks)
      for (uint32_t group : {block.source_group, block.target_group})
        if (!std::exchange(marked[group], 1))
          for (uint32_t node : blocks.group(group)) covered[node] = 1;
  }
  std::unordered_set<std::string_view> files;
  const std::string* last_path = nullptr;
  for (size_t node = 0; node < nodes.size(); ++node) {
    if (!covered[node] || (last_path != nullptr && nodes[node].path.get() == last_path)) continue;
    last_path = nodes[node].path.get();
    files.insert(nodes[node].path_view());
  }
  return files;
}

// The language the content of each extensionless file names, read from its
// first-line fragments; detected over the pool, kept first-come in fragment order.
std::unordered_map<std::string_view, std::string_view> content_languages(std::span<const types::Fragment> fragments) {
  std::vector<size_t> firsts;
  for (size_t i = 0; i < fragments.size(); ++i)
    if (fragments[i].id.start == 1) firsts.push_back(i);
  std::vector<std::optional<std::string_view>> found(firsts.size());
  tbb::parallel_for(size_t{0}, firsts.size(), [&](size_t k) {
    const types::Fragment& f = fragments[firsts[k]];
    if (!has_extension(f.id.path_view())) found[k] = languages::detect_language(f.id.path_view(), f.content_view());
  });
  std::unordered_map<std::string_view, std::string_view> languages;
  for (size_t k = 0; k < firsts.size(); ++k)
    if (found[k]) languages.emplace(fragments[firsts[k]].id.path_view(), *found[k]);
  return languages;
}

// The files with a definition fragment.
std::unordered_set<std::string_view> definition_files(std::span<const types::Fragment> fragments) {
  std::unordered_set<std::string_view> files;
  const std::string* last_definition_path = nullptr;
  for (const types::Fragment& f : fragments) {
    if (!types::is_definition_kind(f.kind) || f.id.path.get() == last_definition_path) continue;
    last_definition_path = f.id.path.get();
    files.insert(f.id.path_view());
  }
  return files;
}

}  // namespace

FallbackCoverage build_fallback_coverage(const graph::NodeTable& nodes, std::span<const BuilderRun> runs,
                                         std::span<const types::Fragment> fragments) {
  // Three independent reads of the edges and fragments, side by side: the
  // filter ran on one thread while the pool had nothing else to do.
  FallbackCoverage coverage;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { coverage.covered_files = covered_files(nodes, runs); },
                         [&] { coverage.content_languages = content_languages(fragments); },
                         [&] { coverage.definition_files = definition_files(fragments); });
    std::vector<std::string_view> covered(coverage.covered_files.begin(), coverage.covered_files.end());
    std::vector<std::optional<std::string>> keys(covered.size());
    tbb::parallel_for(size_t{0}, covered.size(), [&](size_t k) { keys[k] = kind_key(coverage, covered[k]); });
    for (std::optional<std::string>& key : keys)
      if (key) coverage.covered_kinds.insert(std::move(*key));
  });
  return coverage;
}

bool fallback_endpoint_open(const FallbackCoverage& coverage, std::string_view path) {
  if (coverage.covered_files.contains(path)) return false;
  std::optional<std::string> key = kind_key(coverage, path);
  if (!key) return true;
  if (std::find(kOpenKinds.begin(), kOpenKinds.end(), *key) != kOpenKinds.end()) return true;
  if (coverage.covered_kinds.contains(*key)) return !coverage.definition_files.contains(path);
  return true;
}

void filter_fallback_edges(std::vector<BuilderRun>& runs, const graph::NodeTable& nodes,
                           std::span<const types::Fragment> fragments) {
  // Nothing to filter, as after a stop that came before the fallback builders ran.
  if (std::none_of(runs.begin(), runs.end(), [](const BuilderRun& r) {
        return r.is_fallback && (!r.edges.edges.empty() || !r.edges.blocks.empty());
      }))
    return;
  FallbackCoverage coverage = build_fallback_coverage(nodes, runs, fragments);
  // Judged once per file, before the edges: a node ends many edges, and a
  // file's nodes are adjacent and share one path text.
  std::vector<uint8_t> open(nodes.size(), 0);
  const std::string* last_path = nullptr;
  for (size_t node = 0; node < nodes.size(); ++node) {
    if (last_path != nullptr && nodes[node].path.get() == last_path) {
      open[node] = open[node - 1];
      continue;
    }
    last_path = nodes[node].path.get();
    open[node] = fallback_endpoint_open(coverage, nodes[node].path_view());
  }
  for (BuilderRun& run : runs) {
    if (!run.is_fallback) continue;
    if (!run.edges.blocks.empty()) throw std::logic_error("fallback edges in blocks");
    std::erase_if(run.edges.edges, [&](const graph::BuilderEdge& e) { return !open[e.source] && !open[e.target]; });
  }
}

}  // namespace tavolin::edges
