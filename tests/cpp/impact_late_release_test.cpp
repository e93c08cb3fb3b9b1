/*
 * Checks that jobs given to release_later and a value given to free_later end on a thread other
 * than the caller's, while the source reader inside a released run is gone by the time
 * release_run_later returns. The outcome comes back through promises, or a weak_ptr for the
 * reader, so no test has to sleep or poll.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "impact/late_release.hpp"
#include "source/source_reader.hpp"

namespace tavolin::impact {
namespace {

// Records the thread its value was destroyed on.
struct Witness {
  std::promise<std::thread::id>* gone = nullptr;
  explicit Witness(std::promise<std::thread::id>* promise) : gone(promise) {}
  // Clears the source's pointer, so however often the value is moved only its last holder sets the
  // promise; a second set_value would throw inside a destructor.
  Witness(Witness&& other) noexcept : gone(std::exchange(other.gone, nullptr)) {}
  ~Witness() {
    if (gone) gone->set_value(std::this_thread::get_id());
  }
};

TEST(LateRelease, JobsRunInPostingOrderOnAnotherThread) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> done;
  for (int i = 0; i < 5; ++i) {
    release_later([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  release_later([&] { done.set_value(); });
  done.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const std::thread::id& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(LateRelease, FreedValueIsDestroyedOffTheCallersThread) {
  std::promise<std::thread::id> gone;
  std::future<std::thread::id> where = gone.get_future();
  free_later(Witness(&gone));
  EXPECT_NE(where.get(), std::this_thread::get_id());
}

TEST(LateRelease, ARunsReaderIsLetGoOnTheCallersThread) {
  pipeline::ScoredState state;
  state.budget = resource::RunBudget::unbounded();
  auto reader = std::make_shared<source::SourceReader>("/r", "HEAD");
  state.budget->set_blob_reader(reader);
  std::weak_ptr<source::SourceReader> held = reader;
  // Drops the test's own reference, which would otherwise keep the reader alive whatever the
  // release did.
  reader.reset();
  release_run_later(std::move(state));
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace tavolin::impact
