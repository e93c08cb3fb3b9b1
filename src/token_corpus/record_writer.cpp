#include "token_corpus/record_writer.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <system_error>

namespace tavolin::token_corpus {
namespace {

// Writers beside the stages: more gained little on a 4k tree's 4,600 records.
constexpr size_t kWriters = 4;

bool run_stopped(const resource::BudgetHandle& budget) {
  return budget && (budget->stopped() || budget->cancel_flag()->load(std::memory_order_relaxed));
}

void store(const resource::ShardDirs& shards, const RecordWriter::Record& record) {
  if (record.file_name.empty()) write_record(shards, record.key, record.text);
  else resource::write_shard_file(shards, record.key, record.file_name, record.text);
}

}  // namespace

// Only reads the budget: a writer never records a stop of its own. After a
// stop the records left are only freed, by every thread that joins in.
void RecordWriter::Work::write_remaining() {
  for (size_t r = next.fetch_add(1); r < records.size(); r = next.fetch_add(1)) {
    if (!run_stopped(budget)) store(*shards, records[r]);
    // Freed as it goes, for the later stages' allocations.
    std::string().swap(records[r].text);
  }
}

// A stopped run wrote less than it meant to, so it leaves the trimming to
// the next whole request and ends a sweep under way between two files.
void RecordWriter::Work::count_out(size_t count) {
  if (writers.fetch_sub(count) != count) return;
  try {
    if (!run_stopped(budget)) resource::evict(shards->dir(), sweep_bound, [this] { return run_stopped(budget); });
  } catch (...) {
    // The cache is an aid: a sweep left undone is the next request's.
  }
}

void RecordWriter::Work::run() {
  try {
    write_remaining();
  } catch (...) {
    // The cache is an aid: records not stored are rebuilt by a later request.
  }
  count_out(1);
}

RecordWriter::RecordWriter(std::unique_ptr<const resource::ShardDirs> shards, std::vector<Record> records,
                           resource::BudgetHandle budget)
    : work_(std::make_unique<Work>(std::move(shards), std::move(records), std::move(budget), resource::cache_bound())) {
  work_->writers = kWriters;
  threads_.reserve(kWriters);
  for (size_t started = 0; started < kWriters; ++started) {
    try {
      threads_.emplace_back([work = work_.get()] { work->run(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) work_->run();  // no thread at all: this one writes everything, and counts itself out
      work_->count_out(kWriters - started - (threads_.empty() ? 1 : 0));
      break;
    }
  }
}

RecordWriter& RecordWriter::operator=(RecordWriter&& other) noexcept {
  if (this != &other) {
    join();
    work_ = std::move(other.work_);
    threads_ = std::move(other.threads_);
    other.threads_.clear();  // the moved-from writer joins nothing
  }
  return *this;
}

RecordWriter::~RecordWriter() { join(); }

void RecordWriter::join() {
  if (threads_.empty()) return;
  try {
    // At the request's end nothing else wants the pool.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(0, tbb::this_task_arena::max_concurrency(), [&](int) { work_->write_remaining(); });
    });
  } catch (...) {
    // Whatever is left stays with the writers' own threads.
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace tavolin::token_corpus
