// The full-diff road: the change collected, the changed files parsed, and
// every fragment of every changed file rendered in file and line order; no
// discovery, graph, scoring or selection, so the budget and tau play no part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/assembly.hpp"
#include "pipeline/context_header.hpp"
#include "pipeline/request/run_error.hpp"

namespace tavolin::pipeline {

struct FullDiffRequest {
  std::string repo_root;
  std::optional<std::string> range;  // none: the working tree
  std::vector<std::string> paths;
  bool no_content = false;
  uint64_t timeout_secs = 300;
};

// The thread's request timeout and current budget are what they were before on every exit.
RunResult<render::DiffContext> full_diff_road(const FullDiffRequest& request);

// The fragments whose path is one of `paths`, by path text, then start line (stable).
std::vector<types::Fragment> fragments_of_paths(const std::vector<types::Fragment>& fragments,
                                                const std::vector<std::string>& paths);

// Fills in every token count still at 0.
void count_fragment_tokens(std::vector<types::Fragment>& fragments);

// The document of a request with no code change to render.
RunResult<render::DiffContext> full_diff_result(const std::string& root, const std::optional<std::string>& range,
                                                const std::vector<std::string>& paths,
                                                const std::vector<std::string>& changed_files,
                                                const ExcludedChanges& excluded);

}  // namespace tavolin::pipeline
