/*
 * Runs jobs in posting order on one worker thread, started by the first post. One mutex guards the
 * queue and the closing flag; the destructor, run at process exit, raises the flag and joins once
 * the queue is drained. The context and run releases detach their readers first and post the rest.
 */
#include "impact/late_release.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavolin::impact {
namespace {

class ReleaseThread {
 public:
  ReleaseThread() = default;
  ReleaseThread(const ReleaseThread&) = delete;
  ReleaseThread& operator=(const ReleaseThread&) = delete;

  // A forked child has the parent's object but not its thread: it neither
  // posts to nor joins it.
  ~ReleaseThread() {
    if (!worker_ || getpid() != owner_) return;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    worker_->join();
    delete worker_;
  }

  // False when the job must run on the caller's thread.
  bool post(std::function<void()>& job) {
    std::lock_guard lock(mutex_);
    if (closing_ || !started()) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

 private:
  // Called with mutex_ held, so two first posts cannot both start a thread.
  bool started() {
    if (worker_) return getpid() == owner_;
    try {
      worker_ = new std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    owner_ = getpid();
    return true;
  }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        // An empty queue here means closing_ is set, so jobs still queued at closing are run
        // before the thread ends.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run outside the lock, so a long job does not hold up post.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::thread* worker_ = nullptr;  // a pointer, so that a forked child can leave it alone
  pid_t owner_ = 0;
};

ReleaseThread& release_thread() {
  static ReleaseThread thread;
  return thread;
}

}  // namespace

void release_later(std::function<void()> job) {
  // post moves the job out only when it returns true, so after false it is still whole and can run
  // here.
  if (!release_thread().post(job)) job();
}

void release_context_later(AnalysisContext&& context) {
  BindingResolvers& resolvers = context.resolvers;
  if (resolvers.kotlin) {
    resolvers.kotlin->batch_reader.reset();
    resolvers.kotlin->source.reset();
  }
  if (resolvers.go) resolvers.go->source.reset();
  if (resolvers.imports) resolvers.imports->reader.reset();
  free_later(std::move(context));
}

void release_run_later(pipeline::ScoredState&& state) {
  if (state.budget) state.budget->set_blob_reader(nullptr);
  free_later(std::move(state));
}

}  // namespace tavolin::impact
