// Helm edges: chart template fragments are linked to the values keys they
// read, to the named templates they include and to their chart's chart file.
// A file's chart is the nearest directory holding a chart file, probed
// through the run's reader and never above the repository root. Discover
// names the other chart files of the changed templates' and values' charts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edges/builder.hpp"

namespace tavolin::edges::config_edges::helm {

bool is_chart_file(std::string_view path);
bool is_values_file(std::string_view path);
// A ".yaml", ".yml" or ".tpl" file with "templates" in its path; the builder
// passes the path below the repository root.
bool is_template_file(std::string_view path);

// The nearest of the file's directory and its first four ancestors that
// holds "Chart.yaml" or "chart.yaml", read for the current run; directories
// above the root (the root, else the run reader's root) are never probed.
std::optional<std::string> find_chart_root(std::string_view path, Root root);

class HelmEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "helm"; }
};

}  // namespace tavolin::edges::config_edges::helm
