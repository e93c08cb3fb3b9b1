#include "git/side_by_side.hpp"

#include <condition_variable>
#include <exception>
#include <new>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavolin::git {
namespace {

// The thread's request context, put on another thread for one job.
struct CarriedContext {
  resource::BudgetHandle budget = resource::current_budget();
  uint64_t timeout = resource::request_timeout();
  resource::CancelFlag cancel = resource::current_cancel_flag();

  void run(const std::function<void()>& job) const {
    resource::BudgetScope budget_scope(budget);
    resource::RequestTimeoutScope timeout_scope(timeout);
    resource::CancelFlagScope cancel_scope(cancel);
    job();
  }
};

// A read ahead only saves the stage that asks for its answer a wait: when it
// fails (memory short under an address-space limit), it keeps no answer and
// that stage reads on its own thread, where the failure is met and reported.
// Nothing may escape a thread of its own: that would end the process.
void run_ahead(const CarriedContext& context, const std::function<void()>& job) {
  try {
    context.run(job);
  } catch (const std::exception&) {
  }
}

struct RequestReads {
  std::vector<std::thread> threads;
  std::map<std::string, std::thread::id> in_flight;  // remembered-output key -> its reader
};

// The threads of one start_in_background call that have not asked for an output yet.
struct StartLatch {
  size_t pending = 0;
};

// Keyed by budget: every thread of a request reaches the same entry through
// the budget it carries. An entry lives exactly as long as its BackgroundReads.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<const resource::RunBudget*, RequestReads> requests;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: threads may still ask at exit
  return *instance;
}

thread_local StartLatch* unbegun_start = nullptr;

// Under the registry's mutex.
void mark_begun(Registry& reg) {
  if (unbegun_start == nullptr) return;
  --unbegun_start->pending;
  unbegun_start = nullptr;
  reg.changed.notify_all();
}

bool read_by_another(const RequestReads& reads, const std::string& key) {
  auto found = reads.in_flight.find(key);
  return found != reads.in_flight.end() && found->second != std::this_thread::get_id();
}

}  // namespace

void run_side_by_side(const std::vector<std::function<void()>>& jobs) {
  const CarriedContext context;
  std::vector<std::thread> threads;
  size_t started = 0;
  for (; started + 1 < jobs.size(); ++started) {
    try {
      threads.emplace_back([&context, &job = jobs[started]] { context.run(job); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the rest run here
    }
  }
  for (size_t i = started; i < jobs.size(); ++i) jobs[i]();
  for (std::thread& thread : threads) thread.join();
}

BackgroundReads::BackgroundReads() {
  resource::BudgetHandle budget = resource::current_budget();
  if (!budget) return;
  Registry& reg = registry();
  const std::lock_guard lock(reg.mutex);
  if (reg.requests.try_emplace(budget.get()).second) budget_ = std::move(budget);
}

BackgroundReads::~BackgroundReads() {
  if (!budget_) return;
  Registry& reg = registry();
  for (;;) {
    std::vector<std::thread> threads;
    {
      const std::lock_guard lock(reg.mutex);
      RequestReads& reads = reg.requests.at(budget_.get());
      if (reads.threads.empty()) {
        reg.requests.erase(budget_.get());
        return;
      }
      threads.swap(reads.threads);
    }
    for (std::thread& thread : threads) thread.join();
  }
}

bool start_in_background(const std::vector<std::function<void()>>& jobs) {
  const resource::BudgetHandle budget = resource::current_budget();
  if (!budget) return false;
  Registry& reg = registry();
  std::unique_lock lock(reg.mutex);
  auto found = reg.requests.find(budget.get());
  if (found == reg.requests.end()) return false;
  const CarriedContext context;
  StartLatch latch;
  for (const std::function<void()>& job : jobs) {
    try {
      found->second.threads.emplace_back([context, job, &latch, &reg] {
        unbegun_start = &latch;
        run_ahead(context, job);
        const std::lock_guard ended(reg.mutex);
        mark_begun(reg);
      });
      ++latch.pending;  // the thread cannot count down before the lock is let go
    } catch (const std::system_error&) {
      // no thread to spare: the stage that needs the answer reads it
    } catch (const std::bad_alloc&) {
      // likewise, and the threads already started still count down the latch
    }
  }
  reg.changed.wait(lock, [&] { return latch.pending == 0; });
  return true;
}

InFlightRead::InFlightRead(const std::string& key) {
  const resource::BudgetHandle& budget = resource::current_budget_ref();
  if (!budget) return;
  Registry& reg = registry();
  std::unique_lock lock(reg.mutex);
  mark_begun(reg);
  auto reads = [&]() -> RequestReads* {
    auto found = reg.requests.find(budget.get());
    return found == reg.requests.end() ? nullptr : &found->second;
  };
  reg.changed.wait(lock, [&] { return reads() == nullptr || !read_by_another(*reads(), key); });
  RequestReads* request = reads();
  if (request == nullptr || !request->in_flight.emplace(key, std::this_thread::get_id()).second) return;
  budget_ = budget.get();
  key_ = key;
}

InFlightRead::~InFlightRead() {
  if (budget_ == nullptr) return;
  Registry& reg = registry();
  const std::lock_guard lock(reg.mutex);
  auto found = reg.requests.find(budget_);
  if (found != reg.requests.end()) found->second.in_flight.erase(key_);
  reg.changed.notify_all();
}

}  // namespace tavolin::git
