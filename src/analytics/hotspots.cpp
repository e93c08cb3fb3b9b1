/*
 * Ranks files by how many distinct other files their edges reach. Path texts are first turned into
 * small label numbers, and the fragments, the edge ends and the degree table all share that
 * numbering. Both the fragment pass and the edge pass can add labels, so the degree table is sized
 * only after the two have run.
 */
#include "analytics/hotspots.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "analytics/quotient_graph.hpp"

namespace tavolin::analytics {
namespace {

constexpr double kScoreScale = 0.5;

double round4(double x) { return std::round(x * 10000.0) / 10000.0; }

// File labels numbered once each, looked up once per stored path text.
class FileLabels {
 public:
  explicit FileLabels(std::optional<std::string_view> root) : root_(root) {}

  uint32_t of(std::string_view path) {
    auto known = by_path_.find(path);
    if (known != by_path_.end()) return known->second;
    std::string label = relative_path(path, root_);
    // Two path texts can shorten to one label, as "a\b.py" and "a/b.py" do, and then share its
    // number.
    auto [at, created] = by_label_.try_emplace(label, static_cast<uint32_t>(labels_.size()));
    if (created) labels_.push_back(std::move(label));
    by_path_.emplace(path, at->second);
    return at->second;
  }
  const std::string& text(uint32_t id) const { return labels_[id]; }
  size_t size() const { return labels_.size(); }

 private:
  std::optional<std::string_view> root_;
  // The keys are views, so the text behind each path given to of() must outlive this object.
  std::unordered_map<std::string_view, uint32_t> by_path_;
  std::unordered_map<std::string, uint32_t> by_label_;
  std::vector<std::string> labels_;
};

// Distinct (source file, target file) pairs of the admitted cross-file edges.
std::vector<std::pair<uint32_t, uint32_t>> file_links(const graph::ProjectGraph& graph, const EdgeTypeFilter& filter,
                                                      FileLabels& labels) {
  std::vector<std::pair<uint32_t, uint32_t>> links;
  for (const graph::CategoryTriple& t : graph.category_index) {
    if (!filter.admits(t.category)) continue;
    uint32_t source = labels.of((*graph.nodes)[t.source].path_view());
    uint32_t target = labels.of((*graph.nodes)[t.target].path_view());
    if (source != target) links.emplace_back(source, target);
  }
  // Sorting puts equal pairs side by side for unique: (0,1), (0,1), (0,2) leaves two links, and
  // file 0 gets out-degree 2.
  std::sort(links.begin(), links.end());
  links.erase(std::unique(links.begin(), links.end()), links.end());
  return links;
}

}  // namespace

Result<std::vector<Hotspot>, ArgumentError> hotspots(const graph::RepositoryGraph& handle, uint64_t top,
                                                     const std::optional<std::vector<std::string>>& edge_types) {
  auto filter = parse_edge_types(edge_types);
  if (!filter) return make_err(std::move(filter).error());
  FileLabels labels(root_text(handle.root_dir));
  std::vector<uint32_t> files;
  for (const types::Fragment& f : handle.fragments) files.push_back(labels.of(f.id.path_view()));
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  std::vector<std::pair<uint32_t, uint32_t>> links = file_links(handle.graph, *filter, labels);
  // Past this point some out-degree is at least 1, so the division by the largest one below never
  // divides by zero.
  if (links.empty()) return std::vector<Hotspot>{};
  std::vector<uint32_t> out_degree(labels.size(), 0);
  for (const auto& link : links) out_degree[link.first] += 1;
  double largest = *std::max_element(out_degree.begin(), out_degree.end());

  std::vector<Hotspot> ranked;
  ranked.reserve(files.size());
  // Only files with fragments are listed, though a file known just from an edge end can still set
  // the largest degree. With a largest of 3, a degree of 1 scores 1 / 3 * 0.5, rounded to 0.1667.
  for (uint32_t file : files)
    ranked.push_back({labels.text(file), round4(out_degree[file] / largest * kScoreScale), out_degree[file]});
  // Scores are compared after rounding, so different out-degrees that round alike are ordered by
  // label.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Hotspot& a, const Hotspot& b) {
    return a.score != b.score ? a.score > b.score : a.label < b.label;
  });
  if (ranked.size() > top) ranked.resize(static_cast<size_t>(top));
  return ranked;
}

}  // namespace tavolin::analytics
