#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

// A small state is freed with it; a large one by the time the next large one is let go.
TEST(ScoredStateRelease, TablesAreFreedByTheNextRelease) {
  for (uint32_t count : {10u, 5000u}) {
    const SharedText content = make_shared_text("x = 1");
    const std::weak_ptr<const std::string> watched = content;
    state_sharing(content, count).reset();
    state_sharing(make_shared_text("y = 2"), 5000).reset();
    EXPECT_EQ(watched.use_count(), 1) << count;  // only the test's own handle is left
  }
}

}  // namespace
}  // namespace tavolin::pipeline
