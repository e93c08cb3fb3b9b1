// Bazel edges: a build file to the packages its labels name, the extension
// files its load statements name and the files its srcs lists name; and the
// discover step that follows those names both ways. The build language is
// read as text, never evaluated. Also the category slot that the build-tool
// builders share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::bazel {

// "semantic": the category of the build-tool builders of the semantic list.
std::optional<std::string_view> semantic_category();

// BUILD, BUILD.bazel, WORKSPACE, WORKSPACE.bazel (exact case), or a ".bazel"
// or ".bzl" extension in any case.
bool is_bazel_file(std::string_view path);
// Quoted texts that begin with "/" or "@".
NameSet extract_labels(std::string_view text);
// The first argument of every load(...) that has a second.
NameSet extract_loads(std::string_view text);
// The quoted file names of srcs lists, which may run over several lines.
NameSet extract_src_files(std::string_view text);
// The package of a label ("//pkg:lib" -> "pkg"), without its repository part.
std::optional<std::string> label_package(std::string_view label);
// The lower-cased last file name a load names ("//tools:defs.bzl" -> "defs.bzl").
std::string load_file_name(std::string_view load);

class BazelEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::optional<std::string_view> category() const override { return semantic_category(); }
  std::string name() const override { return "bazel"; }
};

}  // namespace tavolin::edges::semantic::bazel
