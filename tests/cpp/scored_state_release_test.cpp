#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "pipeline/scored_state.hpp"
#include "types/fragment.hpp"

namespace tavolin::pipeline {
namespace {

// A state with `count` fragments that all share one content text.
std::unique_ptr<ScoredState> state_sharing(const SharedText& content, uint32_t count) {
  auto state = std::make_unique<ScoredState>();
  const SharedText path = make_shared_text("/repo/a.py");
  for (uint32_t i = 0; i < count; ++i) {
    types::Fragment f;
    f.id = types::fragment_id(path, i + 1, i + 1);
    f.content = content;
    state->fragments.push_back(std::move(f));
  }
  return state;
}

// Whether the background release let go of `watched` within a generous while.
bool freed_soon(const std::weak_ptr<const std::string>& watched) {
  for (int waited_ms = 0; waited_ms < 30000 && watched.use_count() > 1; ++waited_ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return watched.use_count() == 1;  // only the test's own handle is left
}

// A small state is freed with it; a large one on the release thread, after
// the releases handed over before it, without its caller waiting.
TEST(ScoredStateRelease, SmallStatesGoAtOnceLargeOnesInTurn) {
  const SharedText small = make_shared_text("x = 1");
  const std::weak_ptr<const std::string> watched_small = small;
  state_sharing(small, 10).reset();
  EXPECT_EQ(watched_small.use_count(), 1);

  const SharedText first = make_shared_text("y = 2");
  const SharedText second = make_shared_text("z = 3");
  const std::weak_ptr<const std::string> watched_first = first, watched_second = second;
  state_sharing(first, 5000).reset();
  state_sharing(second, 5000).reset();
  EXPECT_TRUE(freed_soon(watched_second));
  EXPECT_EQ(watched_first.use_count(), 1);  // freed before the one handed over after it
}

}  // namespace
}  // namespace tavolin::pipeline
