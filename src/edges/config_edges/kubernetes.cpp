/*
 * Rebuilds YAML files from their fragments, cuts them into documents and keeps those that look
 * like Kubernetes manifests. Each document carries its own text, the byte offset of its lines and
 * the line spans of the fragments that overlap it, so a match in the text can be traced back to a
 * fragment. Building hands these documents to link_documents. Discovery works on whole file texts
 * instead: changed manifests give a set of directories, and manifests among the candidates below
 * them are returned.
 */
#include "edges/config_edges/kubernetes.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "edges/base.hpp"
#include "edges/config_edges/kubernetes_links.hpp"
#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "tokens/fragment_tokens.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tavolin::edges::config_edges::kubernetes {
namespace {

// Between the quiet polls: fragments filed by path, files cut into documents.
constexpr uint64_t kFragmentsPerCheck = 1024;
constexpr uint64_t kFilesPerCheck = 16;

// The match is anchored to column zero, so an indented apiVersion inside a nested object does not
// make a text a manifest.
constinit const util::Lazy<util::Regex> API_VERSION_RE([] { return util::Regex(R"((?m)^apiVersion:\s?([^\s#]{1,100}))"); });

// Directories whose parent holds the manifests they refine.
constinit const util::Lazy<std::unordered_set<std::string_view>> OVERLAY_DIR_NAMES(
    [] { return std::unordered_set<std::string_view>{"base", "overlays", "templates", "manifests"}; });

using FragmentRefs = std::vector<const types::Fragment*>;

// This order matters to file_lines, where the first fragment to supply a line keeps it.
bool before_in_file(const types::Fragment* a, const types::Fragment* b) {
  if (a->id.start != b->id.start) return a->id.start < b->id.start;
  return a->id.end < b->id.end;
}

// The fragment's lines: split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> content_lines(std::string_view content) {
  // The views point into the content. A final line feed adds no empty line: "a\r\nb\n" gives "a"
  // and "b", and empty content gives nothing.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t feed = content.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    std::string_view line = content.substr(start, feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

// The file's lines as its fragments give them; an earlier fragment's line wins.
std::vector<std::string_view> file_lines(const FragmentRefs& sorted) {
  std::vector<std::string_view> lines;
  for (const types::Fragment* f : sorted) {
    size_t first = f->id.start == 0 ? 0 : f->id.start - 1;
    std::vector<std::string_view> own = content_lines(f->content_view());
    // Lines no fragment covers stay as empty views, which keeps later lines at their true numbers.
    // An empty slot counts as unfilled, so a later overlapping fragment may still supply it.
    if (first + own.size() > lines.size()) lines.resize(first + own.size());
    for (size_t k = 0; k < own.size(); ++k)
      if (lines[first + k].empty()) lines[first + k] = own[k];
  }
  return lines;
}

// Leading white space is not trimmed, so an indented "---" inside a block of text does not cut the
// document.
bool is_separator(std::string_view line) { return util::trim_white_end(line) == "---"; }

// The representative: most tokens, then the smaller identity.
bool represents_better(const types::Fragment* a, const types::Fragment* b) {
  if (tokens::tokens_of(*a) != tokens::tokens_of(*b)) return tokens::tokens_of(*a) > tokens::tokens_of(*b);
  return a->id < b->id;
}

std::optional<ManifestDoc> make_document(std::string_view path, std::span<const std::string_view> lines,
                                         uint32_t first_line, const FragmentRefs& sorted) {
  ManifestDoc doc;
  doc.first_line = first_line;
  for (std::string_view line : lines) {
    // Offsets are positions in the rebuilt text, not in the file, whose carriage returns may have
    // been dropped. Lines "a: 1" and "b: 2" start at 0 and 5. They are recorded before the append
    // and so ascend, as the binary search in line_of requires.
    doc.line_starts.push_back(doc.text.size());
    doc.text.append(line);
    doc.text.push_back('\n');
  }
  // Testing the joined text lets a document pass even when its apiVersion and kind lie in
  // different fragments.
  if (!is_manifest(path, doc.text)) return std::nullopt;
  // Relies on the run not being empty, which add_file_documents ensures; the subtraction would
  // otherwise give a last line before the first.
  uint32_t last = first_line + static_cast<uint32_t>(lines.size()) - 1;
  const types::Fragment* best = nullptr;
  for (const types::Fragment* f : sorted) {
    // Both ends are inclusive, so a fragment sharing a single line with the document belongs to
    // it. A fragment crossing a separator is recorded in the documents on both sides.
    if (f->id.start > last || f->id.end < first_line) continue;
    doc.spans.push_back({f->id.start, f->id.end, f->id});
    if (best == nullptr || represents_better(f, best)) best = f;
  }
  if (best == nullptr) return std::nullopt;
  doc.representative = best->id;
  return doc;
}

void add_file_documents(std::string_view path, FragmentRefs sorted, std::vector<ManifestDoc>& docs) {
  std::stable_sort(sorted.begin(), sorted.end(), before_in_file);
  std::vector<std::string_view> lines = file_lines(sorted);
  size_t run_start = 0;
  for (size_t i = 0; i <= lines.size(); ++i) {
    if (i < lines.size() && !is_separator(lines[i])) continue;
    // A leading separator or two in a row leave an empty run, which is skipped.
    if (i > run_start) {
      std::span<const std::string_view> run(lines.data() + run_start, i - run_start);
      if (std::optional<ManifestDoc> doc = make_document(path, run, static_cast<uint32_t>(run_start + 1), sorted))
        docs.push_back(std::move(*doc));
    }
    run_start = i + 1;
  }
}

// The line of a byte offset: entries of line_starts at or before it.
uint32_t line_of(const ManifestDoc& doc, size_t offset) {
  size_t count = static_cast<size_t>(std::upper_bound(doc.line_starts.begin(), doc.line_starts.end(), offset) -
                                     doc.line_starts.begin());
  return std::max(doc.first_line, static_cast<uint32_t>(doc.first_line - 1 + count));
}

// The shortest span wins; equal lengths fall back to the earlier start and then the smaller id, so
// the choice does not depend on the order of the spans.
bool covers_tighter(const FragmentSpan& a, const FragmentSpan& b) {
  if (a.end - a.start != b.end - b.start) return a.end - a.start < b.end - b.start;
  if (a.start != b.start) return a.start < b.start;
  return a.id < b.id;
}

bool lies_under_any(std::string_view path, const std::unordered_set<std::string>& dirs) {
  return std::any_of(dirs.begin(), dirs.end(),
                     [&](const std::string& dir) { return graph::relative_below(path, dir).has_value(); });
}

}  // namespace

constinit const util::Lazy<util::Regex> KIND_RE([] { return util::Regex(R"((?m)^kind:\s?(\w{1,100}))"); });

constinit const util::Lazy<std::unordered_set<std::string_view>> MANIFEST_KINDS([] {
  // The set stores views into this text, so it must have static storage to outlive the
  // initializer.
  static constexpr std::string_view kKinds =
      "Deployment Service ConfigMap Secret Ingress Pod ReplicaSet StatefulSet DaemonSet Job CronJob "
      "PersistentVolume PersistentVolumeClaim ServiceAccount Role RoleBinding ClusterRole ClusterRoleBinding "
      "NetworkPolicy HorizontalPodAutoscaler Namespace";
  std::vector<std::string_view> kinds = util::split_white(kKinds);
  return std::unordered_set<std::string_view>(kinds.begin(), kinds.end());
});

bool has_manifest_extension(std::string_view path) {
  std::string extension = base::extension_of(path);
  return extension == ".yaml" || extension == ".yml";
}

bool is_manifest(std::string_view path, std::string_view text) {
  if (!has_manifest_extension(path) || !API_VERSION_RE->matches_anywhere(text)) return false;
  // The first column-zero kind in the text decides, and the captured word must equal a listed kind
  // in full.
  std::optional<util::RegexMatch> kind = KIND_RE->find(text);
  return kind && MANIFEST_KINDS->contains(*kind->group(text, 1));
}

std::vector<ManifestDoc> manifest_documents(std::span<const types::Fragment> fragments) {
  // A stopped run finds no documents: links on part of them could name the wrong owner.
  const base::StopCheck stop;
  // The keys are views of the fragments' own paths and the lists hold pointers, so the fragments
  // must outlive this map. Its ordering makes the sequence of documents independent of how files
  // are mixed in the input.
  std::map<std::string_view, FragmentRefs> files;  // path byte order
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck))
    if (has_manifest_extension(f.id.path_view())) files[f.id.path_view()].push_back(&f);
  std::vector<ManifestDoc> docs;
  uint64_t read = 0;
  for (auto& [path, file] : files) {
    if (!stop.keep_going(read++, kFilesPerCheck)) return {};
    add_file_documents(path, std::move(file), docs);
  }
  return docs;
}

types::FragmentId fragment_at(const ManifestDoc& doc, size_t a, size_t b) {
  uint32_t la = line_of(doc, a);
  uint32_t lb = line_of(doc, b);
  const FragmentSpan* best = nullptr;
  for (const FragmentSpan& span : doc.spans)
    if (span.start <= la && span.end >= lb && (best == nullptr || covers_tighter(span, *best))) best = &span;
  return best == nullptr ? doc.representative : best->id;
}

std::unordered_set<std::string> manifest_dirs(std::span<const std::string> changed_manifest_paths, Root root) {
  std::unordered_set<std::string> dirs;
  for (const std::string& path : changed_manifest_paths) {
    std::optional<std::string> parent = pathutil::ancestor(path, 1);
    if (!parent) continue;
    dirs.insert(pathutil::comparison_key(*parent));
    // The name is judged below the root, but the directories come from the full path. A changed
    // app/base/web.yaml adds app/base and also app, which brings app/overlays/prod into reach; a
    // changed file in app/overlays/prod adds that directory alone.
    const std::string parent_below = base::path_below_root(*parent, root);
    std::optional<std::string_view> name = pathutil::file_name(parent_below);
    if (!name || !OVERLAY_DIR_NAMES->contains(*name)) continue;
    if (std::optional<std::string> grandparent = pathutil::ancestor(*parent, 1))
      dirs.insert(pathutil::comparison_key(*grandparent));
  }
  return dirs;
}

EdgeMap KubernetesEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  // Linking works on documents rather than fragments because one object's fields can be spread
  // over several fragments.
  std::vector<ManifestDoc> docs = manifest_documents(fragments);
  if (docs.empty()) return {};
  return link_documents(docs);
}

std::vector<CandidateEntry> KubernetesEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                            std::span<const CandidateEntry> candidates, Root root,
                                                            ContentCache& cache) const {
  std::vector<std::string> manifests;
  pathutil::PathSet changed_paths;
  for (const CandidateEntry& c : changed) {
    // Recorded before the manifest test, so every changed path is kept out of the results,
    // whatever its type.
    changed_paths.insert(c.path);
    if (!has_manifest_extension(c.path)) continue;
    std::optional<std::string> text = base::file_text(c.path, root, cache);
    if (text && is_manifest(c.path, *text)) manifests.push_back(c.path);
  }
  if (manifests.empty()) return {};
  std::unordered_set<std::string> dirs = manifest_dirs(manifests, root);
  std::vector<CandidateEntry> related;
  for (const CandidateEntry& c : candidates) {
    // The path tests come first so that file text is fetched only for YAML candidates in a
    // relevant directory. A candidate whose text cannot be had is left out.
    if (changed_paths.contains(c.path) || !has_manifest_extension(c.path) || !lies_under_any(c.path, dirs)) continue;
    std::optional<std::string> text = base::file_text(c.path, root, cache);
    if (text && is_manifest(c.path, *text)) related.push_back(c);
  }
  return related;
}

}  // namespace tavolin::edges::config_edges::kubernetes
