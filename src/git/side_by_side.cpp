#include "git/side_by_side.hpp"

#include <system_error>
#include <thread>

#include "resource/run_budget.hpp"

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

}  // namespace

void run_side_by_side(const std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return;
  const CarriedContext context;
  std::vector<std::thread> threads;
  threads.reserve(jobs.size() - 1);
  for (size_t i = 0; i + 1 < jobs.size(); ++i) {
    try {
      threads.emplace_back([&context, &job = jobs[i]] { context.run(job); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the caller reads for itself
    }
  }
  jobs.back()();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace tavolin::git
