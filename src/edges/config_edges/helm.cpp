/*
 * Links Helm template fragments to the values keys, named templates and chart files they depend
 * on. The build first indexes values keys by chart directory and define blocks by name, then walks
 * the templates and looks their references up in those indexes. One probe serves a whole call, so
 * files of different kinds that belong to one chart arrive at the same directory key and can be
 * matched by it. Discovery uses the same probe to find the charts of changed files, then picks
 * candidates lying below them.
 */
#include "edges/config_edges/helm.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edges/base.hpp"
#include "graph/paths.hpp"
#include "pathutil/pathutil.hpp"
#include "source/source_reader.hpp"
#include "source/source_text.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::config_edges::helm {
namespace {

constexpr double kKeyWeight = 0.7;
constexpr double kTopKeyWeight = 0.5599999999999999;  // 0.7 x 0.8 as doubles multiply
constexpr double kIncludeWeight = 0.63;
constexpr double kChartWeight = 0.35;
constexpr double kReverseFactor = 0.45;
constexpr size_t kProbedDirectories = 5;
constexpr size_t kMaxKeyDepth = 4;

// The first character after the indent must be a letter or underscore, so list items such as "-
// name: web" and commented lines define no key.
constinit const util::Lazy<util::Regex> VALUES_KEY_RE([] { return util::Regex(R"((?m)^(\s*)([a-zA-Z_][a-zA-Z0-9_-]*):)"); });
// The reference has to open the action: {{ .Values.image.tag | quote }} captures image.tag, while
// {{ if .Values.debug }} gives no match.
constinit const util::Lazy<util::Regex> VALUES_REF_RE([] { return util::Regex(R"(\{\{-?\s*\.Values\.([a-zA-Z0-9_.]+))"); });
constinit const util::Lazy<util::Regex> DEFINE_RE([] { return util::Regex(R"re(\{\{-?\s*define\s+"([^"]+)")re"); });
constinit const util::Lazy<util::Regex> TEMPLATE_CALL_RE(
    [] { return util::Regex(R"re(\{\{\s*(?:include|template)\s+"([^"]+)")re"); });

std::string lower_file_name(std::string_view path) {
  // A path without a file name yields the empty string, which none of the name tests below accept.
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name ? util::unicode_lower(*name) : std::string();
}

std::string joined_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return std::string(dir) + (dir.ends_with('/') ? "" : "/") + std::string(name);
}

// Chart-file probes of one call, remembered per directory.
class ChartProbe {
 public:
  // An explicit root wins over the reader's. With neither, the boundary stays unset and chart_root
  // finds nothing, so chart_directory works from its fallback alone.
  explicit ChartProbe(Root root) : reader_(source::current_reader()) {
    if (root) boundary_ = std::string(*root);
    else if (reader_) boundary_ = reader_->root;
  }

  std::optional<std::string> chart_root(std::string_view path) {
    if (!boundary_) return std::nullopt;
    std::optional<std::string> dir = pathutil::ancestor(path, 1);
    // For shop/templates/web/a.yaml the walk tries shop/templates/web, shop/templates, then shop.
    // The boundary test comes before the read, so a directory outside it ends the search without
    // being touched.
    for (size_t tried = 0; dir && tried < kProbedDirectories; ++tried) {
      if (!graph::relative_below(*dir, *boundary_)) return std::nullopt;
      if (holds_chart_file(*dir)) return dir;
      dir = pathutil::ancestor(*dir, 1);
    }
    return std::nullopt;
  }

 private:
  bool holds_chart_file(const std::string& dir) {
    // Misses are remembered as well as hits, so many files in one directory cost one probe. The
    // entry starts as false and is overwritten after the reads; an existing entry is returned as
    // it stands.
    auto [it, fresh] = holds_.try_emplace(pathutil::comparison_key(dir), false);
    if (fresh)
      it->second = read(joined_path(dir, "Chart.yaml")) || read(joined_path(dir, "chart.yaml"));
    return it->second;
  }

  // Reached through chart_root, which has already checked that the boundary is set. The reader may
  // be null when an explicit root was given.
  bool read(const std::string& path) const {
    return source::read_source_text(reader_.get(), *boundary_, path).has_value();
  }

  source::ReaderHandle reader_;
  std::optional<std::string> boundary_;
  std::unordered_map<std::string, bool> holds_;
};

enum class Role { Values, Template, Chart };

// The chart root, else the directory the file's kind usually sits in.
std::string chart_directory(std::string_view path, Role role, ChartProbe& probe) {
  // Both outcomes pass through comparison_key because the result serves as a map key and is
  // compared for equality. Without a chart file, shop/templates/a.yaml goes up two levels and
  // shop/values.yaml one, so both still meet at shop.
  if (std::optional<std::string> found = probe.chart_root(path)) return pathutil::comparison_key(*found);
  std::optional<std::string> fallback = pathutil::ancestor(path, role == Role::Template ? 2 : 1);
  return fallback ? pathutil::comparison_key(*fallback) : std::string();
}

using KeyMap = std::unordered_map<std::string, std::vector<types::FragmentId>>;
using KeyIndex = std::unordered_map<std::string, KeyMap>;  // chart directory -> keys

// Each key with its dotted path from the top, for keys at most four deep.
std::unordered_set<std::string> defined_keys(std::string_view content) {
  std::vector<std::pair<size_t, std::string>> stack;
  std::unordered_set<std::string> keys;
  // The stack holds the chain of open parents. A key closes entries indented as far or further, so
  // "image:" with "  repo:" and "  tag:" below it gives image, image.repo, repo, image.tag and
  // tag. The chain starts empty for each fragment, so paths begin at the shallowest key the
  // fragment itself shows.
  VALUES_KEY_RE->for_each_match(content, [&](const util::RegexMatch& m) {
    size_t indent = m.group(content, 1)->size();
    while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
    std::string key(*m.group(content, 2));
    // Pushed before the depth test, so keys below a too-deep one are still measured against the
    // right parents.
    stack.emplace_back(indent, key);
    if (stack.size() > kMaxKeyDepth) return;
    std::string path;
    for (const auto& [depth, part] : stack) path += (path.empty() ? "" : ".") + part;
    keys.insert(std::move(path));
    // The bare name is stored too, so a nested key also answers a lookup by its last part. For a
    // top-level key it equals the path and the set keeps one copy.
    keys.insert(std::move(key));
  });
  return keys;
}

// Empty parts are kept: "a..b" gives "a", "" and "b". The result holds at least one part even for
// empty text, which lets link_values_reference call front() unchecked.
std::vector<std::string> split_dots(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The pointer refers into the map, so it holds only while that entry is left unchanged.
const std::vector<types::FragmentId>* definers(const KeyMap& keys, const std::string& key) {
  auto it = keys.find(key);
  return it == keys.end() || it->second.empty() ? nullptr : &it->second;
}

// The longest defined prefix gets the strong edge, the top key's definers the weaker one.
void link_values_reference(const types::FragmentId& t, std::string_view dotted, const KeyMap& keys, EdgeMap& map) {
  std::vector<std::string> parts = split_dots(dotted);
  // Tries the longest prefix first. With image and image.tag defined, image.tag.x misses at three
  // parts and hits at two, giving 0.7 to the first definer of image.tag. The step below then gives
  // about 0.56 to every definer of image, and may name the same fragment again.
  for (size_t r = parts.size(); r >= 1; --r) {
    std::string prefix;
    for (size_t i = 0; i < r; ++i) prefix += (i == 0 ? "" : ".") + parts[i];
    if (const std::vector<types::FragmentId>* list = definers(keys, prefix)) {
      base::add_edge(map, t, list->front(), kKeyWeight, kReverseFactor);
      break;
    }
  }
  if (auto it = keys.find(parts.front()); it != keys.end())
    for (const types::FragmentId& v : it->second) base::add_edge(map, t, v, kTopKeyWeight, kReverseFactor);
}

struct ChartFile {
  const types::Fragment* fragment;
  std::string directory;
};

}  // namespace

bool is_chart_file(std::string_view path) {
  std::string name = lower_file_name(path);
  return name == "chart.yaml" || name == "chart.yml";
}

bool is_values_file(std::string_view path) {
  std::string name = lower_file_name(path);
  // The prefixed forms, such as values-prod.yaml, pass on the start of the name; their extension
  // is not tested.
  return name == "values.yaml" || name == "values.yml" || name.starts_with("values-") || name.starts_with("values_");
}

bool is_template_file(std::string_view path) {
  if (path.find("templates") == std::string_view::npos) return false;
  std::string extension = base::extension_of(path);
  return extension == ".yaml" || extension == ".yml" || extension == ".tpl";
}

// The probe's memory ends with this call, so code resolving many paths should hold one ChartProbe
// instead, as build does.
std::optional<std::string> find_chart_root(std::string_view path, Root root) {
  ChartProbe probe(root);
  return probe.chart_root(path);
}

EdgeMap HelmEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  // The template test looks for "templates" as a substring, so a checkout directory with that word
  // in its name must be cut off first.
  const std::vector<const types::Fragment*> templates = base::fragments_of(
      fragments, [root](std::string_view path) { return is_template_file(base::path_below_root(path, root)); });
  const std::vector<const types::Fragment*> values = base::fragments_of(fragments, is_values_file);
  const std::vector<const types::Fragment*> charts = base::fragments_of(fragments, is_chart_file);
  if (templates.empty() && values.empty()) return {};

  // The tables are whole or the run has stopped: no link stands on half of them.
  const base::StopCheck stop;
  ChartProbe probe(root);
  KeyIndex keys;
  for (const types::Fragment* v : stop.each(values)) {
    // Values files of one chart merge into one table. Fragment ids are appended in the order of
    // this list, and that order decides which definer link_values_reference takes as first.
    KeyMap& chart_keys = keys[chart_directory(v->id.path_view(), Role::Values, probe)];
    for (const std::string& key : defined_keys(v->content_view())) chart_keys[key].push_back(v->id);
  }
  std::unordered_map<std::string, std::vector<types::FragmentId>> named_templates;
  for (const types::Fragment* t : stop.each(templates))
    DEFINE_RE->for_each_match(t->content_view(), [&](const util::RegexMatch& m) {
      // Names are not divided by chart, so an include can reach a define block in another chart.
      named_templates[base::capture_text(m, t->content_view())].push_back(t->id);
    });
  std::vector<ChartFile> chart_files;
  for (const types::Fragment* c : charts) chart_files.push_back({c, chart_directory(c->id.path_view(), Role::Chart, probe)});

  EdgeMap map;
  // A named empty map lets the conditional below bind a reference in either case without copying a
  // table. Using find rather than operator[] also keeps charts without values out of the index.
  const KeyMap no_keys;
  for (const types::Fragment* t : stop.each(templates)) {
    std::string_view content = t->content_view();
    std::string chart = chart_directory(t->id.path_view(), Role::Template, probe);
    auto found = keys.find(chart);
    const KeyMap& chart_keys = found == keys.end() ? no_keys : found->second;
    VALUES_REF_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      link_values_reference(t->id, *m.group(content, 1), chart_keys, map);
    });
    TEMPLATE_CALL_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      auto it = named_templates.find(base::capture_text(m, content));
      if (it == named_templates.end()) return;
      // A name may be defined in several fragments and each gets an edge; the fragment itself is
      // skipped when it includes its own definition.
      for (const types::FragmentId& d : it->second)
        if (d != t->id) base::add_edge(map, t->id, d, kIncludeWeight, kReverseFactor);
    });
    for (const ChartFile& c : chart_files)
      if (c.directory == chart) base::add_edge(map, t->id, c.fragment->id, kChartWeight, kReverseFactor);
  }
  return map;
}

std::vector<CandidateEntry> HelmEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache) const {
  (void)cache;
  ChartProbe probe(root);
  std::vector<std::string> chart_roots;
  pathutil::PathSet changed_paths;
  for (const CandidateEntry& c : changed) {
    changed_paths.insert(c.path);
    // A changed chart file alone starts no search. Changed templates and values count only when a
    // chart file is really found; the directory fallback used by build plays no part here.
    if (!is_template_file(base::path_below_root(c.path, root)) && !is_values_file(c.path)) continue;
    if (std::optional<std::string> found = probe.chart_root(c.path)) chart_roots.push_back(std::move(*found));
  }
  if (chart_roots.empty()) return {};
  std::vector<CandidateEntry> related;
  for (const CandidateEntry& c : candidates) {
    if (changed_paths.contains(c.path)) continue;
    if (!is_template_file(base::path_below_root(c.path, root)) && !is_values_file(c.path) && !is_chart_file(c.path))
      continue;
    // Any depth below a chart root qualifies, so files of charts nested inside it are taken too.
    // Repeated roots, one per changed file, do not repeat results.
    bool in_chart = std::any_of(chart_roots.begin(), chart_roots.end(),
                                [&](const std::string& dir) { return graph::relative_below(c.path, dir).has_value(); });
    if (in_chart) related.push_back(c);
  }
  return related;
}

}  // namespace tavolin::edges::config_edges::helm
