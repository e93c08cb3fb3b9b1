#include "edges/fallback.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "edges/base.hpp"
#include "graph/pathutil.hpp"
#include "languages/detection.hpp"

namespace tavolin::edges {
namespace {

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

}  // namespace

FallbackCoverage build_fallback_coverage(const graph::NodeTable& nodes, std::span<const BuilderRun> runs,
                                         std::span<const types::Fragment> fragments) {
  FallbackCoverage coverage;
  // Edges name a few nodes many times over: mark the nodes, then take each
  // marked node's path once (a file's nodes are adjacent and share one text).
  std::vector<uint8_t> covered(nodes.size(), 0);
  for (const BuilderRun& run : runs) {
    if (run.is_fallback || run.edges.category != graph::EdgeCategory::Semantic) continue;
    for (const graph::BuilderEdge& e : run.edges.edges) covered[e.source] = covered[e.target] = 1;
  }
  const std::string* last_path = nullptr;
  for (size_t node = 0; node < nodes.size(); ++node) {
    if (!covered[node] || (last_path != nullptr && nodes[node].path.get() == last_path)) continue;
    last_path = nodes[node].path.get();
    coverage.covered_files.insert(nodes[node].path_view());
  }
  for (const types::Fragment& f : fragments) {
    std::string_view path = f.id.path_view();
    if (f.id.start != 1 || has_extension(path)) continue;
    if (std::optional<std::string_view> language = languages::detect_language(path, f.content_view()))
      coverage.content_languages.emplace(path, *language);
  }
  for (std::string_view path : coverage.covered_files)
    if (std::optional<std::string> key = kind_key(coverage, path)) coverage.covered_kinds.insert(std::move(*key));
  const std::string* last_definition_path = nullptr;
  for (const types::Fragment& f : fragments) {
    if (!types::is_definition_kind(f.kind) || f.id.path.get() == last_definition_path) continue;
    last_definition_path = f.id.path.get();
    coverage.definition_files.insert(f.id.path_view());
  }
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
  if (std::none_of(runs.begin(), runs.end(), [](const BuilderRun& r) { return r.is_fallback; })) return;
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
    std::erase_if(run.edges.edges, [&](const graph::BuilderEdge& e) { return !open[e.source] && !open[e.target]; });
  }
}

}  // namespace tavolin::edges
