// A fixture repository with two commits and the analysis context of the
// scored run between them, for the tests of the phases that run after the
// per-definition work.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "git_fixture.hpp"
#include "impact/analysis_context.hpp"
#include "pipeline/driver.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::impact::test_support {

struct ImpactRepo {
  testing::GitRepo git;
  std::string root = platform::canonicalize_without_verbatim_prefix(git.path()).value();

  void write(const std::string& path, const std::string& text) const { git.write(path, text); }
  void remove(const std::string& path) const { git.git("rm -q " + testing::shell_quote(path)); }
  void commit(const std::string& message) const { git.commit(message); }
};

// The scored run of `range` and the context every later phase reads.
struct ScoredRun {
  std::unique_ptr<pipeline::ScoredState> state;
  AnalysisContext context;

  explicit ScoredRun(const ImpactRepo& repo, const std::string& range = "HEAD~1..HEAD") {
    pipeline::ScoredRequest request;
    request.repo_root = repo.root;
    request.target = pipeline::RunTarget::range(range);
    request.timeout_secs = 60;
    request.reverse_reference = true;
    auto computed = pipeline::compute_scored_state(request);
    EXPECT_TRUE(computed.ok()) << computed.error().message();
    state = std::make_unique<pipeline::ScoredState>(std::move(computed).value());
    context.state = state.get();
    context.range_text = state->range_text ? state->range_text : std::optional<std::string>(range);
    context.fragments = fragment_map(state->fragments);
    context.changed_paths = changed_path_set(*state);
    context.changed_line_spans = line_spans(state->diff_files);
    index_files(context, state->fragments);
    context.base_revision = base_revision(context.range_text);
    build_repository_context(context);
  }
};

}  // namespace tavolin::impact::test_support
