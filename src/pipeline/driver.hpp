// The pipeline driver: one scored request from a repository and a diff range
// (or a symbol query) to a ScoredState. It runs the stages in their fixed
// order on the calling thread, owns the request's run budget and the thread's
// request timeout for the call, measures the stage timings and records the
// limits that belong to no single stage. Errors end the request; limits never do.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pipeline/request/run_error.hpp"
#include "pipeline/scored_state.hpp"
#include "scoring/mode.hpp"
#include "source/content_cache.hpp"

namespace tavolin::pipeline {

// What a request is about: a diff-range text (empty: the working tree) or a
// symbol query.
struct RunTarget {
  enum class Kind : uint8_t { Range, Symbol };
  Kind kind = Kind::Range;
  std::string text;

  static RunTarget range(std::string text) { return {Kind::Range, std::move(text)}; }
  static RunTarget symbol(std::string text) { return {Kind::Symbol, std::move(text)}; }
};

struct ScoredRequest {
  std::string repo_root;
  RunTarget target;
  std::vector<std::string> paths;  // restricts the diff; empty: the whole repository
  scoring::ScoringMode scoring_mode = scoring::ScoringMode::Ego;
  uint64_t timeout_secs = 300;
  double alpha = 0.6;
  bool reverse_reference = false;  // adds the reverse-reference discovery source
};

// The thread's request timeout and current budget are what they were before
// on every exit.
RunResult<ScoredState> compute_scored_state(const ScoredRequest& request);

// "alpha must be in (0, 1), got <value>" unless 0 < alpha < 1.
std::optional<std::string> alpha_failure(double alpha);

// The diff's identifiers (lower-cased, at least 3 bytes) and, unless
// TAVOLIN_NO_COMMIT_SIGNAL is "1", those of the commit messages (of the head
// commit's message when the range listed none).
std::unordered_set<std::string> signal_identifiers(const std::string& root, const ChangeSet& changes);

// The candidates' content cache, reading through the run's reader (or the
// working tree) only as discovery asks; see source::ContentCache.
source::ContentCache load_content_cache(const std::string& root, const std::vector<std::string>& candidates);

}  // namespace tavolin::pipeline
