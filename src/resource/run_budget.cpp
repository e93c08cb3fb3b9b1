/*
 * Decides whether a request may go on and collects what it used, lost or left out. Work loops call
 * poll, check or their every-n-th forms, which reach the budget through a thread-local slot; a
 * cancel or a passed deadline sets a sticky flag that later polls see first. Ledger, counters and
 * remembered values sit behind separate mutexes, so threads holding the same budget can report to
 * it. The thread's slots are swapped by install and restore pairs, which must nest.
 */
#include "resource/run_budget.hpp"

#include "env/env.hpp"
#include "resource/poll_watch.hpp"

namespace tavolin::resource {
namespace {

// A new thread starts with these defaults, without budget or cancel flag, so a worker must install
// the request's own before its polls can stop it.
struct RequestContext {
  uint64_t request_timeout = kDefaultRequestTimeoutSecs;
  BudgetHandle budget;
  CancelFlag cancel_flag;
  uint64_t edge_tally = 0;
};

RequestContext& context() {
  thread_local RequestContext ctx;
  return ctx;
}

}  // namespace

std::shared_ptr<RunBudget> RunBudget::create(const ResourceLimits& limits, uint64_t hard_timeout_secs) {
  std::shared_ptr<RunBudget> b(new RunBudget());
  // Taken once, so that both deadlines count from the same instant.
  const platform::Instant start = platform::now();
  if (limits.max_wall_secs != kUnlimited) {
    b->deadline_ = platform::add_seconds(start, limits.max_wall_secs);
    // The countdown exists only beside a deadline, because running out of polls is reported as
    // one.
    if (b->deadline_) {
      if (auto value = env::usable_value("TAVOLIN_TEST_DEADLINE_AFTER_POLLS")) {
        if (auto polls = env::parse_unsigned(*value)) b->poll_countdown_.emplace(*polls);
      }
    }
  }
  if (hard_timeout_secs != kUnlimited) b->hard_deadline_ = platform::add_seconds(start, hard_timeout_secs);
  // The flag is captured here; one installed on the thread later does not reach this budget.
  b->cancel_flag_ = current_cancel_flag();
  if (!b->cancel_flag_) b->cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  b->limits_ = limits;
  return b;
}

std::shared_ptr<RunBudget> RunBudget::from_timeout(uint64_t timeout_secs) {
  return create(ResourceLimits::from_env(timeout_secs), timeout_secs);
}

std::shared_ptr<RunBudget> RunBudget::unbounded() { return create(ResourceLimits::unlimited(), kUnlimited); }

void RunBudget::stop_with(LimitReason reason) {
  record_limit(reason);
  // stopped() is tested before the store below; after it, the stop would never be noted.
  if (poll_watch::enabled() && !stopped()) poll_watch::note_stop();
  stopped_.store(true, std::memory_order_relaxed);
}

// Cancellation is tested before the clock, so a run that is both cancelled and late records
// Cancelled. An empty result means no reason to stop was found, which lets callers add steps of
// their own.
std::optional<bool> RunBudget::clock_check() {
  if (stopped()) return false;
  if (cancel_flag_->load(std::memory_order_relaxed)) {
    stop_with(LimitReason::Cancelled);
    return false;
  }
  if (deadline_ && platform::now() >= *deadline_) {
    stop_with(LimitReason::Deadline);
    return false;
  }
  return std::nullopt;
}

std::optional<bool> RunBudget::stop_check() {
  if (stopped()) return false;
  // Tested here as well as in clock_check(), so that a cancelled run neither uses up a counted
  // poll nor gets recorded as Deadline.
  if (cancel_flag_->load(std::memory_order_relaxed)) {
    stop_with(LimitReason::Cancelled);
    return false;
  }
  if (poll_countdown_) {
    uint64_t left = poll_countdown_->load();
    // A failed exchange reloads `left`, and the loop ends at zero, where a plain decrement would
    // wrap round. A countdown of 2 lets two polls pass and stops the third.
    while (left > 0 && !poll_countdown_->compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      stop_with(LimitReason::Deadline);
      return false;
    }
  }
  return clock_check();
}

bool RunBudget::poll(std::source_location site) {
  if (poll_watch::enabled()) poll_watch::note(site);
  return stop_check().value_or(true);
}

bool RunBudget::check(std::source_location site) {
  if (poll_watch::enabled()) poll_watch::note(site);
  return clock_check().value_or(true);
}

// The charge is added once per polled index, not for the indexes skipped between. With a limit of
// 100 and charges of 40 the totals run 40, 80, 120, and the third call returns false. That records
// the limit without setting the stopped flag, so other work under the budget continues.
bool poll_every(uint64_t index, uint64_t stride, uint64_t charge, std::source_location site) {
  if (stride == 0) stride = 1;
  if (index % stride != 0) return true;
  BudgetHandle budget = current_budget();
  if (!budget) return true;
  if (poll_watch::enabled()) poll_watch::note(site);
  if (auto stop = budget->stop_check()) return *stop;
  if (charge > 0 && budget->charge_edge_contributions(charge) > budget->limits_.max_edge_contributions) {
    budget->record_limit(LimitReason::EdgeContributionLimit);
    return false;
  }
  return true;
}

bool check_every(uint64_t index, uint64_t stride, std::source_location site) {
  // Strides 0 and 1 both check at every index; testing the stride first also avoids a modulo by
  // zero.
  if (stride > 1 && index % stride != 0) return true;
  const BudgetHandle& budget = current_budget_ref();
  return !budget || budget->check(site);
}

void RunBudget::record_limit(LimitReason reason) {
  std::lock_guard lock(reasons_mutex_);
  reasons_.insert(reason);
}

void RunBudget::record_shortage() {
  // The release store pairs with the acquire load in short_of_resources().
  short_of_resources_.store(true, std::memory_order_release);
  record_limit(LimitReason::ReadFailed);
}

void RunBudget::shortage_file(std::string path) {
  short_of_resources_.store(true, std::memory_order_release);
  limit_file(LimitReason::ReadFailed, std::move(path));
}

void RunBudget::limit_file(LimitReason reason, std::string path) {
  // record_limit() gives up its mutex before the files mutex is taken, so the two are never held
  // together here and no lock order arises.
  record_limit(reason);
  std::lock_guard lock(files_mutex_);
  // The set holds pairs, so a repeated report collapses, while one path with two reasons keeps two
  // entries.
  limited_files_.emplace(std::move(path), reason);
}

std::set<LimitReason> RunBudget::reasons() const {
  std::lock_guard lock(reasons_mutex_);
  return reasons_;
}

std::vector<LimitedFile> RunBudget::limited_files() const {
  std::lock_guard lock(files_mutex_);
  return {limited_files_.begin(), limited_files_.end()};
}

void RunBudget::note_paths(const std::vector<std::string>& paths) {
  std::lock_guard lock(noted_mutex_);
  noted_paths_.insert(paths.begin(), paths.end());
}

size_t RunBudget::noted_path_count() const {
  std::lock_guard lock(noted_mutex_);
  return noted_paths_.size();
}

RunCounters RunBudget::counters() const {
  RunCounters snapshot;
  {
    std::lock_guard lock(counters_mutex_);
    snapshot = counters_;
  }
  // Read outside the lock, so the snapshot may include charges made after the other fields were
  // copied.
  snapshot.edge_contributions = edge_contributions_.load();
  return snapshot;
}

void RunBudget::add_source(uint64_t bytes, uint64_t files) {
  std::lock_guard lock(counters_mutex_);
  counters_.source_bytes += bytes;
  counters_.parsed_files += files;
}

// Replaces the count, where add_source() accumulates.
void RunBudget::set_candidate_files(uint64_t count) {
  std::lock_guard lock(counters_mutex_);
  counters_.candidate_files = count;
}

void RunBudget::set_final_edges(uint64_t count) {
  std::lock_guard lock(counters_mutex_);
  counters_.final_edges = count;
}

// fetch_add returns the old total, hence the second addition: 80 before and a charge of 40 give
// 120.
uint64_t RunBudget::charge_edge_contributions(uint64_t charge) { return edge_contributions_.fetch_add(charge) + charge; }

void RunBudget::set_history_head(std::string revision) {
  std::lock_guard lock(history_mutex_);
  history_head_ = std::move(revision);
}

std::optional<std::string> RunBudget::history_head() const {
  std::lock_guard lock(history_mutex_);
  return history_head_;
}

void RunBudget::store_blob_reader(std::shared_ptr<source::SourceReader> reader) {
  std::lock_guard lock(reader_mutex_);
  blob_reader_ = std::move(reader);
}

std::shared_ptr<source::SourceReader> RunBudget::blob_reader() const {
  std::lock_guard lock(reader_mutex_);
  return blob_reader_;
}

void RunBudget::remember_texts(const std::string& key, std::vector<std::string> texts) {
  // This mutex guards both the texts and the tables.
  std::lock_guard lock(remembered_mutex_);
  remembered_.insert_or_assign(key, std::move(texts));
}

std::optional<std::vector<std::string>> RunBudget::remembered_texts(const std::string& key) const {
  std::lock_guard lock(remembered_mutex_);
  auto found = remembered_.find(key);
  if (found == remembered_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<const void> RunBudget::remember_table(const std::string& key, std::shared_ptr<const void> table) {
  std::lock_guard lock(remembered_mutex_);
  // Stages that build the same table at once all leave with the one stored first, so they must use
  // the returned pointer rather than their own.
  return tables_.try_emplace(key, std::move(table)).first->second;
}

std::shared_ptr<const void> RunBudget::remembered_table(const std::string& key) const {
  std::lock_guard lock(remembered_mutex_);
  auto found = tables_.find(key);
  return found == tables_.end() ? nullptr : found->second;
}

void BudgetLink::link_once(const BudgetHandle& budget) {
  std::lock_guard lock(mutex_);
  // A separate flag is needed because an expired weak pointer looks like one never set, and a
  // later budget could then take over the link.
  if (linked_) return;
  linked_ = true;
  budget_ = budget;
}

BudgetHandle BudgetLink::budget() const {
  std::lock_guard lock(mutex_);
  // The caller gets a strong handle, which keeps the budget alive while it is used, or null once
  // the budget is gone.
  return budget_.lock();
}

BudgetHandle current_budget() { return context().budget; }
const BudgetHandle& current_budget_ref() { return context().budget; }

BudgetHandle install_budget(BudgetHandle budget) {
  RequestContext& ctx = context();
  ctx.edge_tally = 0;
  return std::exchange(ctx.budget, std::move(budget));
}

// Leaves the edge tally alone, so what a scope counted can still be read after it ends, until the
// next install.
void restore_budget(BudgetHandle previous) { context().budget = std::move(previous); }

uint64_t request_timeout() { return context().request_timeout; }
void set_request_timeout(uint64_t seconds) { context().request_timeout = seconds; }
uint64_t exchange_request_timeout(uint64_t seconds) { return std::exchange(context().request_timeout, seconds); }

CancelFlag current_cancel_flag() { return context().cancel_flag; }
CancelFlag install_cancel_flag(CancelFlag flag) { return std::exchange(context().cancel_flag, std::move(flag)); }
void restore_cancel_flag(CancelFlag previous) { context().cancel_flag = std::move(previous); }

uint64_t edge_tally() { return context().edge_tally; }
// Needs no lock, as the tally belongs to the calling thread; counts made on other threads do not
// show up here.
void add_edge_tally(uint64_t count) { context().edge_tally += count; }

}  // namespace tavolin::resource
