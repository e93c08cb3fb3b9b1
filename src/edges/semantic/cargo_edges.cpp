/*
 * Reads Cargo manifests with regular expressions, not a TOML parser, and ties each one to its Rust
 * entry points, its path dependencies and its workspace members. The build step first indexes the
 * manifest fragments by directory and the Rust files by path, then resolves what each manifest
 * names against those indexes, so a target outside the given fragments gets no edge. The discover
 * step runs the same extractors on changed manifests, but turns their results into file names to
 * look for among the candidates.
 */
#include "edges/semantic/cargo_edges.hpp"

#include <algorithm>
#include <unordered_map>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "edges/semantic/rust_lang.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::cargo_edges {

namespace {

// The capture ends at the first "]" after the opening bracket, and no "[" may stand between the
// section header and that list's key, which keeps the match out of later sections.
const util::Lazy<util::Regex> WORKSPACE_MEMBERS_PATTERN(
    [] { return util::Regex(R"((?s)\[workspace\][^\[]*?members\s*=\s*\[(.*?)\])"); });
// Takes inline tables only: util = { path = "../util" } gives "util" and "../util". Excluding "}"
// keeps the search for the path inside the same braces.
const util::Lazy<util::Regex> PATH_DEPENDENCY_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(\w[\w-]{0,100})\s*=\s*\{[^}]*?path\s*=\s*["']([^"']{1,300})["'])"); });
// The section runs to the next line that begins with "[", or to the end of the text.
const util::Lazy<util::Regex> FEATURES_SECTION_PATTERN(
    [] { return util::Regex(R"((?ms)^\[features\]\s*\n(.+?)(?:\n\[|\z))"); });
// The part after a slash is matched but not captured: "util/std" gives "util".
const util::Lazy<util::Regex> FEATURE_DEPENDENCY_PATTERN(
    [] { return util::Regex(R"(["'](\w[\w-]{0,100})(?:/[^"']*)?["'])"); });
const util::Lazy<util::Regex> QUOTED_STRING_PATTERN([] { return util::Regex(R"(["']([^"']{1,300})["'])"); });
const util::Lazy<util::Regex> BIN_PATH_PATTERN(
    [] { return util::Regex(R"((?s)\[\[bin\]\][^\[]*?path\s*=\s*["']([^"']{1,300})["'])"); });
const util::Lazy<util::Regex> LIB_PATH_PATTERN(
    [] { return util::Regex(R"((?s)\[lib\][^\[]*?path\s*=\s*["']([^"']{1,300})["'])"); });

constexpr std::string_view kManifestName = "Cargo.toml";

using ManifestsByDirectory = std::unordered_map<std::string_view, std::vector<types::FragmentId>>;

// One reverse factor, taken from the workspace entry of the weight table, serves all three kinds
// of edge.
struct Weights {
  double entry_point;
  double path_dep;
  double workspace;
  double reverse;
};

// Links the manifest to every manifest fragment of the directory, except itself.
void link_directory(EdgeMap& map, const types::FragmentId& manifest, const ManifestsByDirectory& manifests,
                    const std::string& directory, double weight, double reverse) {
  auto found = manifests.find(directory);
  if (found == manifests.end()) return;
  for (const types::FragmentId& id : found->second)
    if (!(id == manifest)) base::add_edge(map, manifest, id, weight, reverse);
}

}  // namespace

bool is_cargo_manifest(std::string_view path) {
  const auto name = pathutil::file_name(path);
  return name && util::unicode_lower(*name) == "cargo.toml";
}

// Explicit binary paths come first, then the library path, then the two conventional files unless
// already listed. A manifest whose only path is a binary at src/main.rs gives src/main.rs,
// src/lib.rs. The conventional files are added without a check that they exist; callers match the
// names against real files.
std::vector<std::string> extract_entry_points(std::string_view text) {
  std::vector<std::string> paths = rust_lang::collect_capture_texts(*BIN_PATH_PATTERN, text);
  if (auto lib = LIB_PATH_PATTERN->find(text)) paths.emplace_back(*lib->group(text, 1));
  for (const char* fallback : {"src/lib.rs", "src/main.rs"})
    if (std::find(paths.begin(), paths.end(), fallback) == paths.end()) paths.emplace_back(fallback);
  return paths;
}

std::vector<std::pair<std::string, std::string>> extract_path_dependencies(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> dependencies;
  auto pairs = base::capture_pair(*PATH_DEPENDENCY_PATTERN, text);
  while (auto next = pairs.next()) dependencies.push_back(std::move(*next));
  return dependencies;
}

// Works in two steps, first the text of the list, then each quoted string in it: members = ["a",
// "b"] gives a and b in that order. Without a match the result is empty.
std::vector<std::string> extract_workspace_members(std::string_view text) {
  std::vector<std::string> members;
  const auto workspace = WORKSPACE_MEMBERS_PATTERN->find(text);
  if (!workspace) return members;
  const std::string_view list = *workspace->group(text, 1);
  QUOTED_STRING_PATTERN->for_each_match(list, [&](const util::RegexMatch& m) { members.emplace_back(*m.group(list, 1)); });
  return members;
}

// Only quoted strings count, so the unquoted feature keys are passed over: full = ["util/std",
// "log"] gives util and log.
NameSet extract_feature_names(std::string_view text) {
  const auto section = FEATURES_SECTION_PATTERN->find(text);
  if (!section) return {};
  return base::capture_set(*FEATURE_DEPENDENCY_PATTERN, *section->group(text, 1));
}

EdgeMap CargoEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_cargo_manifest);
  // Leaves before the indexes are built, since they serve manifests alone.
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const Weights w{table.at("cargo_entry_point").forward, table.at("cargo_path_dep").forward,
                  table.at("cargo_workspace").forward, table.at("cargo_workspace").reverse_factor};

  const base::FileIndex files = base::build_file_index(fragments, root);
  // The keys are views, so the path text behind them must outlive this map. A directory holds a
  // list because one manifest may be split into several fragments.
  ManifestsByDirectory manifests;
  for (const types::Fragment* f : stop.each(selected)) manifests[directory_of(f->id.path_view())].push_back(f->id);
  base::RepresentativeMap rust_files = base::largest_fragment_per_file(fragments);
  // One fragment, the largest, stands for each Rust file, so an entry point gets a single edge
  // however many fragments the file has.
  std::erase_if(rust_files, [](const auto& entry) { return base::extension_of(entry.first) != ".rs"; });

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const std::string_view directory = directory_of(f->id.path_view());
    for (const std::string& entry : extract_entry_points(content)) {
      auto found = rust_files.find(join_under(directory, entry));
      if (found != rust_files.end() && !(found->second == f->id))
        base::add_edge(map, f->id, found->second, w.entry_point, w.reverse);
    }
    // Kept for the feature loop below, which matches feature names against these dependencies.
    const auto dependencies = extract_path_dependencies(content);
    for (const auto& [name, path] : dependencies)
      link_directory(map, f->id, manifests, join_under(directory, path), w.path_dep, w.reverse);
    for (const std::string& member : extract_workspace_members(content)) {
      link_directory(map, f->id, manifests, join_under(directory, member), w.workspace, w.reverse);
      // Besides the directory lookup, the member is sought by name in the file index, without this
      // manifest's directory: member crates/a is looked up as crates/a/Cargo.toml.
      base::link_by_name(f->id, member + "/" + std::string(kManifestName), files, map, w.workspace, w.reverse);
    }
    // A feature entry that names no path dependency adds nothing here.
    for (const std::string& feature : extract_feature_names(content)) {
      for (const auto& [name, path] : dependencies)
        if (name == feature) link_directory(map, f->id, manifests, join_under(directory, path), w.path_dep, w.reverse);
    }
  }
  return map;
}

std::vector<CandidateEntry> CargoEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  // A set, so a target named by several changed manifests is looked for once. Features are not
  // read, because they could only pick among the path dependencies added below.
  NameSet names;
  for (const CandidateEntry& entry : changed) {
    if (!is_cargo_manifest(entry.path)) continue;
    const auto text = base::file_text(entry.path, root, cache);
    if (!text) continue;
    const std::string_view directory = directory_of(entry.path);
    for (const std::string& target : extract_entry_points(*text)) names.insert(join_under(directory, target));
    // Dependencies and members name directories, so the manifest's file name is joined on; entry
    // points already name files.
    for (const auto& [name, path] : extract_path_dependencies(*text))
      names.insert(join_under(join_under(directory, path), kManifestName));
    for (const std::string& member : extract_workspace_members(*text))
      names.insert(join_under(join_under(directory, member), kManifestName));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::cargo_edges
