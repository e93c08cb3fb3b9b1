// Docker edges: a Dockerfile is linked to the sources of its COPY and ADD
// instructions and, when it declares ENV or ARG variables, to the env files
// of the request; a compose file to the Dockerfiles beside it or one
// directory below it, to the paths of its build and volume entries and to the
// directories of its build contexts. Discover names the candidates the
// changed Dockerfiles and compose files reference.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"

namespace tavolin::edges::config_edges::docker {

using References = std::unordered_set<std::string>;

bool is_dockerfile(std::string_view path);
bool is_compose_file(std::string_view path);
// ".env", ".env.local", ".envrc", "prod.env" and the like.
bool is_env_file(std::string_view path);

// The COPY and ADD sources of a Dockerfile text (destinations left out).
References dockerfile_sources(std::string_view text);
// The build and volume host paths of a compose text.
References compose_paths(std::string_view text);

class DockerEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "docker"; }
};

}  // namespace tavolin::edges::config_edges::docker
