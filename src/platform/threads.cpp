/*
 * Finds by trial how many threads can exist at once: the started threads block on one shared flag,
 * which is set when the count is final, and are then joined.
 */
#include "platform/threads.hpp"

#include <pthread.h>

#include <atomic>
#include <vector>

namespace tavolin::platform {
namespace {

void* wait_for_release(void* released) {
  auto* flag = static_cast<std::atomic<bool>*>(released);
  flag->wait(false, std::memory_order_acquire);
  return nullptr;
}

}  // namespace

size_t startable_threads(size_t wanted, size_t stack_bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  if (stack_bytes > 0 && pthread_attr_setstacksize(&attributes, stack_bytes) != 0) {
    pthread_attr_destroy(&attributes);
    return 0;
  }
  std::atomic<bool> released{false};
  std::vector<pthread_t> started;
  started.reserve(wanted);
  for (size_t i = 0; i < wanted; ++i) {
    pthread_t thread;
    // The first failure ends the trial: with 8 wanted and the fourth creation failing, the result
    // is 3.
    if (pthread_create(&thread, &attributes, wait_for_release, &released) != 0) break;
    started.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  released.store(true, std::memory_order_release);
  released.notify_all();
  // The flag lives in this frame, so the threads must end before it returns.
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  return started.size();
}

}  // namespace tavolin::platform
