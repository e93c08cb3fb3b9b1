// A finished request's tables freed after its answer has gone back: freed on
// the caller's thread, a large tree's scored run and analysis held every
// return back by up to half a second, a stopped one most of all. One thread
// frees them, job after job, and finishes what it holds before the process
// ends. Whatever holds a git child is let go on the caller's thread, so no
// child outlives the call.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "impact/analysis_context.hpp"
#include "pipeline/scored_state.hpp"

namespace tavolin::impact {

// Runs `job` on the release thread, after the jobs posted before it; on the
// calling thread when no release thread can be had (or in a forked child).
void release_later(std::function<void()> job);

// `value` destroyed on the release thread.
template <class T>
void free_later(T&& value) {
  auto held = std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(value));
  release_later([held = std::move(held)]() mutable { held.reset(); });
}

// The context's tables freed later; its resolvers' readers let go now.
void release_context_later(AnalysisContext&& context);

// The run's tables and budget freed later; the budget's reader let go now.
void release_run_later(pipeline::ScoredState&& state);

}  // namespace tavolin::impact
