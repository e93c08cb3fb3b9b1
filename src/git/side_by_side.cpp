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

}  // namespace tavolin::git
