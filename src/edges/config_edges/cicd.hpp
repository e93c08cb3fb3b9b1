// CI pipeline edges: the fragments of pipeline definitions (GitHub, GitLab,
// Jenkins, CircleCI, Travis, Azure, tox, nox) are linked to the scripts and
// files their commands run, to the CI files a GitLab include pulls in, and to
// the nearest package.json of a pipeline that uses a JavaScript package
// manager; discover names the candidates those references point at.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"

namespace tavolin::edges::config_edges::cicd {

using References = std::unordered_set<std::string>;

// The tests judge the path they are given; the builder gives them the path
// below the repository root.
bool is_github_workflow(std::string_view path);
bool is_gitlab_ci(std::string_view path);
bool is_jenkinsfile(std::string_view path);
bool is_noxfile(std::string_view path);
// Any CI definition; a package.json never is one.
bool is_ci_file(std::string_view path);

// The references of one CI text, read the way the path's CI kind is written.
References extract_ci_refs(std::string_view path, std::string_view text);
// The scripts and files one command text names.
References extract_command_refs(std::string_view text);

class CICDEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "cicd"; }
};

}  // namespace tavolin::edges::config_edges::cicd
