// RunBudget: the frame one request runs in (deadline, hard deadline for child
// processes, cancel flag, limits, counters and the ledger of limit hits), and
// the per-thread RequestContext through which every stage reaches it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "resource/limit_reason.hpp"
#include "resource/limits.hpp"

namespace tavolin::source { struct SourceReader; }

namespace tavolin::resource {

// Shared with a CancelToken; set from any thread, read without ordering.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct RunCounters {
  uint64_t source_bytes = 0;
  uint64_t parsed_files = 0;
  uint64_t candidate_files = 0;
  uint64_t edge_contributions = 0;
  uint64_t final_edges = 0;

  bool operator==(const RunCounters&) const = default;
};

using LimitedFile = std::pair<std::string, LimitReason>;

// The ledger split for one answer: reasons that made it incomplete, reasons
// that only trimmed it, and the limited files behind the former (at most 20).
struct Ledger {
  std::vector<LimitReason> limit_reasons;
  std::vector<LimitReason> capped;
  std::vector<LimitedFile> limited_files;
};

// The completeness report of one answer.
struct ResourceReport {
  std::string_view status;  // "degraded", "partial" or "complete"
  std::vector<LimitReason> limit_reasons;
  std::vector<LimitReason> capped;
  std::vector<LimitedFile> limited_files;
  std::vector<std::string> lossy_files;  // every "non_utf8_content" path, unfiltered
  RunCounters counters;
};

// Which limited files belong to the answer being reported.
using PathPredicate = std::function<bool(const std::string&)>;

class RunBudget : public std::enable_shared_from_this<RunBudget> {
 public:
  // Deadline from the limits' max_wall_secs (none when unlimited), the test
  // poll countdown, the hard deadline from `hard_timeout_secs`, and the cancel
  // flag of an active CancelToken scope on this thread (else a fresh one).
  static std::shared_ptr<RunBudget> create(const ResourceLimits& limits, uint64_t hard_timeout_secs);
  // create(ResourceLimits::from_env(timeout), timeout).
  static std::shared_ptr<RunBudget> from_timeout(uint64_t timeout_secs);
  // No deadline, no hard deadline, every limit off.
  static std::shared_ptr<RunBudget> unbounded();

  // True: go on. False: stopped; records "cancelled" or "deadline" when it stops.
  bool poll(std::source_location site = std::source_location::current());
  // The poll added inside long loops: like poll, but it never counts against
  // the test poll countdown, so where a countdown stops a run stays put.
  bool check(std::source_location site = std::source_location::current());
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  void record_limit(LimitReason reason);
  void limit_file(LimitReason reason, std::string path);
  // Work lost because the system refused memory, a thread or a process:
  // recorded as "read_failed" (so the answer is partial) and remembered, so
  // that a road without a completeness report can refuse its answer.
  void record_shortage();
  void shortage_file(std::string path);
  bool short_of_resources() const { return short_of_resources_.load(std::memory_order_acquire); }
  std::set<LimitReason> reasons() const;
  std::vector<LimitedFile> limited_files() const;
  void note_paths(const std::vector<std::string>& paths);
  size_t noted_path_count() const;

  // The ledger with the caller's extra reasons merged in (the ledger itself
  // is not changed), limited to the files the predicate accepts.
  Ledger ledger(const std::vector<LimitReason>& extra_reasons, const PathPredicate& accepts) const;
  // Nothing when neither limiting nor capped reasons exist.
  std::optional<ResourceReport> report(const std::vector<LimitReason>& extra_reasons,
                                       const PathPredicate& accepts) const;

  RunCounters counters() const;
  void add_source(uint64_t bytes, uint64_t files);
  void set_candidate_files(uint64_t count);
  void set_final_edges(uint64_t count);
  // Adds to the edge contributions; returns the new total.
  uint64_t charge_edge_contributions(uint64_t charge);

  void set_history_head(std::string revision);
  std::optional<std::string> history_head() const;

  // Stores the request's reader of the analysed revision (replacing a previous
  // one); the first budget a reader is attached to becomes its BudgetLink. A
  // template, made where the reader's type is known, so that the run frame
  // needs no more of the reader than its name.
  template <class Reader>
  void set_blob_reader(std::shared_ptr<Reader> reader) {
    if (reader) reader->budget_link.link_once(shared_from_this());
    store_blob_reader(std::move(reader));
  }
  void set_blob_reader(std::nullptr_t) { store_blob_reader(nullptr); }
  std::shared_ptr<source::SourceReader> blob_reader() const;

  // Texts a request reads from git once per repository (the git runner's
  // filter driver names, the index path its work-tree diffs copy), by key;
  // nothing until stored.
  void remember_texts(const std::string& key, std::vector<std::string> texts);
  std::optional<std::vector<std::string>> remembered_texts(const std::string& key) const;
  // A table a request builds once from what it read and shares between its
  // stages, by key: the one stored first stays and is returned, the later one
  // dropped; nothing until stored. The caller that stores a key owns its type.
  std::shared_ptr<const void> remember_table(const std::string& key, std::shared_ptr<const void> table);
  std::shared_ptr<const void> remembered_table(const std::string& key) const;

  const ResourceLimits& limits() const { return limits_; }
  const std::optional<platform::Instant>& deadline() const { return deadline_; }
  const std::optional<platform::Instant>& hard_deadline() const { return hard_deadline_; }
  const CancelFlag& cancel_flag() const { return cancel_flag_; }

 private:
  RunBudget() = default;
  void store_blob_reader(std::shared_ptr<source::SourceReader> reader);
  friend bool poll_every(uint64_t, uint64_t, uint64_t, std::source_location);
  // Steps shared by poll and poll_every; nullopt when the poll would go on.
  std::optional<bool> stop_check();
  // The steps of stop_check but the countdown.
  std::optional<bool> clock_check();
  void stop_with(LimitReason reason);

  ResourceLimits limits_;
  std::optional<platform::Instant> deadline_;
  std::optional<platform::Instant> hard_deadline_;
  std::optional<std::atomic<uint64_t>> poll_countdown_;
  CancelFlag cancel_flag_;
  std::atomic<uint64_t> edge_contributions_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> short_of_resources_{false};

  mutable std::mutex reasons_mutex_;
  std::set<LimitReason> reasons_;
  mutable std::mutex counters_mutex_;
  RunCounters counters_;  // edge_contributions lives in the atomic above
  mutable std::mutex files_mutex_;
  std::set<LimitedFile> limited_files_;
  mutable std::mutex noted_mutex_;
  std::set<std::string> noted_paths_;
  mutable std::mutex history_mutex_;
  std::optional<std::string> history_head_;
  mutable std::mutex reader_mutex_;
  std::shared_ptr<source::SourceReader> blob_reader_;
  mutable std::mutex remembered_mutex_;
  std::map<std::string, std::vector<std::string>> remembered_;
  std::map<std::string, std::shared_ptr<const void>> tables_;
};

using BudgetHandle = std::shared_ptr<RunBudget>;

// A source reader's weak link to the first budget it was attached to: the
// reader records its failures there while that budget lives, and never keeps
// it alive. Made once; later links are ignored.
class BudgetLink {
 public:
  void link_once(const BudgetHandle& budget);
  // The linked budget while it still exists.
  BudgetHandle budget() const;

 private:
  mutable std::mutex mutex_;
  bool linked_ = false;
  std::weak_ptr<RunBudget> budget_;
};

// The poll of inner loops: only every n-th index polls, and a positive charge
// counts against max_edge_contributions (a stop that is not sticky).
bool poll_every(uint64_t index, uint64_t stride, uint64_t charge,
                std::source_location site = std::source_location::current());

// RunBudget::check of the thread's current budget at every n-th index (true
// without a budget): the cheap poll of long loops.
bool check_every(uint64_t index, uint64_t stride, std::source_location site = std::source_location::current());

// --- the thread's RequestContext -------------------------------------------

inline constexpr uint64_t kDefaultRequestTimeoutSecs = 60;

// Puts a value into one of the thread's slots for a scope and the previous
// value back on every exit path, errors included.
template <class Value, Value (*Install)(Value), void (*Restore)(Value)>
class SlotScope {
 public:
  explicit SlotScope(Value value) : previous_(Install(std::move(value))) {}
  ~SlotScope() { Restore(std::move(previous_)); }
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;

 private:
  Value previous_;
};

BudgetHandle current_budget();
// The thread's slot itself, for polls that must not touch the reference count.
const BudgetHandle& current_budget_ref();
// Makes `budget` current and zeroes the edge tally; returns the previous one.
BudgetHandle install_budget(BudgetHandle budget);
void restore_budget(BudgetHandle previous);
using BudgetScope = SlotScope<BudgetHandle, install_budget, restore_budget>;

uint64_t request_timeout();
void set_request_timeout(uint64_t seconds);
// Sets the timeout and returns the previous one.
uint64_t exchange_request_timeout(uint64_t seconds);
// One call's timeout, so that it never leaks into the next call on the thread.
using RequestTimeoutScope = SlotScope<uint64_t, exchange_request_timeout, set_request_timeout>;

// The flag of the CancelToken scope running on this thread, if any.
CancelFlag current_cancel_flag();
// Makes `flag` the thread's cancel flag; returns the previous one.
CancelFlag install_cancel_flag(CancelFlag flag);
void restore_cancel_flag(CancelFlag previous);
using CancelFlagScope = SlotScope<CancelFlag, install_cancel_flag, restore_cancel_flag>;

uint64_t edge_tally();
void add_edge_tally(uint64_t count);

}  // namespace tavolin::resource
