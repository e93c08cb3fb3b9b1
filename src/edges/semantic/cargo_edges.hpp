// Cargo edges: a package manifest to the Rust files that are its targets, to
// the manifests of its path dependencies and to the manifests of its
// workspace members; and the discover step that proposes those files. The
// manifest is read with patterns, never parsed as TOML.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edges/builder.hpp"
#include "edges/semantic/bazel.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::cargo_edges {

// A file named Cargo.toml in any letter case.
bool is_cargo_manifest(std::string_view path);
// The executable and library target paths, then src/lib.rs and src/main.rs
// unless already named; repeats kept.
std::vector<std::string> extract_entry_points(std::string_view text);
// (name, path) of every dependency written with an inline path, in text order.
std::vector<std::pair<std::string, std::string>> extract_path_dependencies(std::string_view text);
// The quoted members of the workspace table's members list, in order.
std::vector<std::string> extract_workspace_members(std::string_view text);
// The leading names of the quoted values of the features table.
NameSet extract_feature_names(std::string_view text);

class CargoEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::optional<std::string_view> category() const override { return bazel::semantic_category(); }
  std::string name() const override { return "cargo"; }
};

}  // namespace tavolin::edges::semantic::cargo_edges
