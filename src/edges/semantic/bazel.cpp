/*
 * Reads Bazel build text with regular expressions and turns the labels, loads and srcs entries it
 * finds into weighted graph edges and into names for finding related files. Building edges starts
 * from the Bazel fragments but looks targets up in an index over all the fragments, so a srcs
 * entry can reach a file of any language. Discovery runs both ways: it collects the names that
 * changed Bazel files point at, adds the names of candidate Bazel files whose loads reach a
 * changed one, and resolves them in a single lookup. Both directions share the same extractors and
 * label parsing, so a change to a pattern affects edges and discovery alike.
 */
#include "edges/semantic/bazel.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::bazel {

namespace {

const util::Lazy<std::unordered_set<std::string_view>> BAZEL_FILE_NAMES(
    [] { return std::unordered_set<std::string_view>{"BUILD", "BUILD.bazel", "WORKSPACE", "WORKSPACE.bazel"}; });

const util::Lazy<util::Regex> LABEL_PATTERN([] { return util::Regex(R"(["']([/@][^"']{1,300})["'])"); });
const util::Lazy<util::Regex> LOAD_PATTERN([] { return util::Regex(R"(load\(\s*["']([^"']{1,300})["']\s*,)"); });
// The dot and extension must stand right before the closing quote, so "main.cc" matches while a
// target such as ":lib" does not.
const util::Lazy<util::Regex> SRC_FILE_PATTERN([] { return util::Regex(R"(["']([^"']{1,300}\.\w{1,10})["'])"); });
const util::Lazy<util::Regex> LABEL_PACKAGE_PATTERN(
    [] { return util::Regex(R"(//([^:"']{1,200}):([^"'\s,\]]{1,200}))"); });

// The names of a path's components from the end, without roots and ".".
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  for (const pathutil::Component& c : pathutil::components(path)) {
    // ".." stays as a name and is not resolved: "a/../b.cc" yields "a", "..", "b.cc".
    if (c.kind == pathutil::ComponentKind::Normal || c.kind == pathutil::ComponentKind::ParentDir)
      names.push_back(c.text);
  }
  return names;
}

// Whether the path's last components are the suffix's components.
bool ends_with_components(std::string_view path, std::string_view suffix) {
  const auto whole = names_of(path);
  const auto tail = names_of(suffix);
  if (tail.size() > whole.size()) return false;
  // Comparing whole components from the end keeps "myapp/x.cc" from matching "app/x.cc", which a
  // plain text suffix test would accept. The size check above keeps the third iterator inside
  // `whole`.
  return std::equal(tail.rbegin(), tail.rend(), whole.rbegin());
}

// The suffix test is case-sensitive, which is enough because the caller passes a name already
// lower-cased by load_file_name.
std::string load_stem(const std::string& file_name) {
  return file_name.ends_with(".bzl") ? file_name.substr(0, file_name.size() - 4) : file_name;
}

// The first fragment other than the source filed under the load's file name,
// else under its stem.
const types::FragmentId* load_target(const base::FileIndex& files, const std::string& file_name,
                                     const types::FragmentId& source) {
  // For "defs.bzl" the keys are "defs.bzl", then "defs". The second is also tried when the first
  // holds nothing but the source. The load's package plays no part here.
  for (const std::string& key : {file_name, load_stem(file_name)}) {
    auto found = files.files_by_name.find(key);
    if (found == files.files_by_name.end()) continue;
    for (const types::FragmentId& id : found->second)
      if (!(id == source)) return &id;
  }
  return nullptr;
}

// The first fragment of a file named like the source path whose path and the
// joined path end one in the other.
const types::FragmentId* src_target(const base::FileIndex& files, std::string_view joined, std::string_view src,
                                    const types::FragmentId& source) {
  const auto name = pathutil::file_name(src);
  if (!name) return nullptr;
  // The index is searched in lower case, but the component comparison below is case-sensitive.
  auto found = files.files_by_name.find(util::unicode_lower(*name));
  if (found == files.files_by_name.end()) return nullptr;
  for (const types::FragmentId& id : found->second) {
    if (id == source) continue;
    const std::string_view path = id.path_view();
    // Either path may carry extra leading directories. With "app/x.cc" as the joined path, both
    // "repo/app/x.cc" and "x.cc" match, while "lib/x.cc" does not.
    if (ends_with_components(path, joined) || ends_with_components(joined, path)) return &id;
  }
  return nullptr;
}

// Filled by position in build: all fields are doubles, so reordering them would swap weights
// without a compile error. The reverse factor comes from the deps row and serves every edge here.
struct Weights {
  double deps;
  double load;
  double srcs;
  double reverse;
};

void link_fragment(const types::Fragment& f, const base::FileIndex& files, const Weights& w, EdgeMap& map) {
  const std::string_view content = f.content_view();
  for (const std::string& label : extract_labels(content)) {
    const auto package = label_package(label);
    if (!package) continue;
    // A label names a package, not a file, so both build file spellings and the bare package path
    // are tried, with no stop at the first hit. A load such as "//tools:defs.bzl" is a quoted
    // label too, so it passes through here as well as through the load loop.
    base::link_by_path(f.id, *package + "/BUILD", files, map, w.deps, w.reverse);
    base::link_by_path(f.id, *package + "/BUILD.bazel", files, map, w.deps, w.reverse);
    base::link_by_path(f.id, *package, files, map, w.deps, w.reverse);
  }
  for (const std::string& load : extract_loads(content)) {
    if (const types::FragmentId* target = load_target(files, load_file_name(load), f.id)) {
      base::add_edge(map, f.id, *target, w.load, w.reverse);
    } else if (const auto package = label_package(load)) {
      base::link_by_path(f.id, *package, files, map, w.load, w.reverse);
    }
  }
  const std::string_view directory = directory_of(f.id.path_view());
  for (const std::string& src : extract_src_files(content)) {
    const std::string joined = join_under(directory, src);
    if (const types::FragmentId* target = src_target(files, joined, src, f.id)) {
      base::add_edge(map, f.id, *target, w.srcs, w.reverse);
    } else {
      base::link_by_path(f.id, joined, files, map, w.srcs, w.reverse);
    }
  }
}

// The names a changed build file points at.
void add_forward_names(std::string_view path, std::string_view text, NameSet& names) {
  for (const std::string& label : extract_labels(text)) {
    const auto package = label_package(label);
    if (!package) continue;
    names.insert(*package + "/BUILD");
    names.insert(*package + "/BUILD.bazel");
    names.insert(*package);
  }
  for (const std::string& load : extract_loads(text)) {
    // The package and the file name go in separately, so a relative load like ":defs.bzl" still
    // contributes "defs.bzl".
    if (auto package = label_package(load)) names.insert(std::move(*package));
    names.insert(load_file_name(load));
  }
  for (const std::string& src : extract_src_files(text)) {
    // Both the path under the build file's directory and the text as written are kept.
    names.insert(join_under(directory_of(path), src));
    names.insert(src);
  }
}

// Whether a build file's loads reach one of the changed files, by file name
// or by a changed path or .bzl stem inside the load text.
bool loads_changed_file(std::string_view text, const std::unordered_set<std::string>& changed_names,
                        const std::unordered_set<std::string>& changed_texts) {
  for (const std::string& load : extract_loads(text)) {
    // Both sides are lower-cased here, whereas the substring test below is case-sensitive. That
    // test is also looser: a changed "defs.bzl" gives the stem "defs", which is found in
    // "//tools:my_defs.bzl".
    if (changed_names.contains(load_file_name(load))) return true;
    for (const std::string& part : changed_texts)
      if (load.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> semantic_category() { return "semantic"; }

bool is_bazel_file(std::string_view path) {
  if (const auto name = pathutil::file_name(path); name && BAZEL_FILE_NAMES->contains(*name)) return true;
  const std::string extension = base::extension_of(path);
  return extension == ".bazel" || extension == ".bzl";
}

NameSet extract_labels(std::string_view text) { return base::capture_set(*LABEL_PATTERN, text); }

NameSet extract_loads(std::string_view text) { return base::capture_set(*LOAD_PATTERN, text); }

NameSet extract_src_files(std::string_view text) {
  NameSet files;
  bool open = false;
  size_t start = 0;
  // The bound is inclusive so that a last line without a newline, or an empty text, still gets its
  // pass; start then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim_white(line);
    if (open || (line.find("srcs") != std::string_view::npos && line.find('=') != std::string_view::npos)) {
      files.merge(base::capture_set(*SRC_FILE_PATTERN, line));
      // A list closed on its own line, as in srcs = ["a.cc"], leaves `open` false. Otherwise the
      // following lines are read too, up to and including the first one with a "]".
      open = line.find(']') == std::string_view::npos;
    }
    start = end + 1;
  }
  return files;
}

std::optional<std::string> label_package(std::string_view label) {
  // The search is not anchored, so "@repo//pkg:lib" gives "pkg" as well.
  if (auto m = LABEL_PACKAGE_PATTERN->find(label)) return std::string(*m->group(label, 1));
  // Without a match, only labels that start with "//" go on: "//app/core" gives "app/core",
  // "@repo//app" gives nothing. "//:lib" has an empty package and gives nothing either.
  if (label.size() < 2 || !label.starts_with("//")) return std::nullopt;
  const size_t first = label.find_first_not_of('/');
  const std::string_view rest = first == std::string_view::npos ? std::string_view() : label.substr(first);
  const std::string_view package = rest.substr(0, rest.find(':'));
  if (package.empty()) return std::nullopt;
  return std::string(package);
}

std::string load_file_name(std::string_view load) {
  while (load.ends_with('/')) load.remove_suffix(1);
  // The slash is cut before the colon, so "//pkg:sub/defs.bzl" and "//pkg:defs.bzl" both end as
  // "defs.bzl".
  if (const size_t slash = load.rfind('/'); slash != std::string_view::npos) load.remove_prefix(slash + 1);
  if (const size_t colon = load.rfind(':'); colon != std::string_view::npos) load.remove_prefix(colon + 1);
  return util::unicode_lower(load);
}

EdgeMap BazelEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_bazel_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const Weights weights{table.at("bazel_deps").forward, table.at("bazel_load").forward,
                        table.at("bazel_srcs").forward, table.at("bazel_deps").reverse_factor};
  // Indexes all fragments, not just the selected ones, since srcs targets are mostly not Bazel
  // files. It comes after the empty check, so input without Bazel files skips this work.
  const base::FileIndex files = base::build_file_index(fragments, root);
  for (const types::Fragment* f : stop.each(selected)) link_fragment(*f, files, weights, map);
  return map;
}

std::vector<CandidateEntry> BazelEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  std::vector<const CandidateEntry*> kept;
  for (const CandidateEntry& entry : changed)
    if (is_bazel_file(entry.path)) kept.push_back(&entry);
  // Discovery needs a changed Bazel file; a changed source file alone finds nothing here.
  if (kept.empty()) return {};

  NameSet names;
  std::unordered_set<std::string> changed_names;
  std::unordered_set<std::string> changed_texts;
  for (const CandidateEntry* entry : kept) {
    if (const auto text = base::file_text(entry->path, root, cache)) add_forward_names(entry->path, *text, names);
    // Recorded even when the text could not be read, so files that load this one can still be
    // found.
    if (const auto name = pathutil::file_name(entry->path)) changed_names.insert(util::unicode_lower(*name));
    changed_texts.insert(entry->path);
    if (base::extension_of(entry->path) == ".bzl") changed_texts.insert(base::file_stem_of(entry->path));
  }
  for (const CandidateEntry& candidate : candidates) {
    if (!is_bazel_file(candidate.path)) continue;
    const auto text = base::file_text(candidate.path, root, cache);
    if (!text || !loads_changed_file(*text, changed_names, changed_texts)) continue;
    // Candidates add only their own file name; their labels and srcs are not followed, which keeps
    // the reverse direction to one step.
    if (const auto name = pathutil::file_name(candidate.path)) names.insert(util::unicode_lower(*name));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::bazel
