// The token cache's record writer: the records a corpus build still has to
// store, written on a few threads of their own while the request goes on,
// then the eviction sweep. Creating and renaming one file per record costs a
// cold request as much as tokenising does, and nothing it answers waits on
// them; that time is the file system's more than the processor's, so several
// writers store them about as many times as fast beside the parse.
// Each record is whole or absent; a stopped run leaves the rest unwritten
// and the sweep undone, and the writer is joined before it is destroyed, so
// no temporary file outlives its request.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "resource/run_budget.hpp"
#include "token_corpus/disk_cache.hpp"

namespace tavolin::token_corpus {

class RecordWriter {
 public:
  // A term record under its key, or, with a file name, a snapshot piece of
  // that name in the shard `key`.
  struct Record {
    std::string key;
    std::string text;  // serialised StoredDoc, or the piece
    std::string file_name = {};
  };

  // Nothing to write.
  RecordWriter() = default;
  // Starts storing `records` below `shards`, then sweeps the cache once
  // every writer is done; does it all before returning when no thread can be
  // started.
  RecordWriter(std::unique_ptr<const resource::ShardDirs> shards, std::vector<Record> records, resource::BudgetHandle budget);
  RecordWriter(RecordWriter&&) noexcept = default;
  RecordWriter& operator=(RecordWriter&& other) noexcept;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter();

  // Waits until every record is stored (or skipped by a stopped run) and the
  // sweep has run (or been skipped or cut short by a stop), writing what is
  // left over the pool meanwhile.
  void join();

 private:
  struct Work {
    Work(std::unique_ptr<const resource::ShardDirs> dirs, std::vector<Record> list, resource::BudgetHandle run_budget,
         uint64_t bound)
        : shards(std::move(dirs)), records(std::move(list)), budget(std::move(run_budget)), sweep_bound(bound) {}
    // Takes the records not yet taken, one by one, until none is left;
    // writes each unless the run has stopped.
    void write_remaining();
    // One writer's part: write_remaining, then its count out.
    void run();
    // Counts `count` writers out; the last one out sweeps unless the run has stopped.
    void count_out(size_t count);

    std::unique_ptr<const resource::ShardDirs> shards;
    std::vector<Record> records;
    resource::BudgetHandle budget;
    // Read on the calling thread: the writer's own thread never reads the
    // environment, which another thread may be changing meanwhile.
    uint64_t sweep_bound;
    std::atomic<size_t> next{0};
    std::atomic<size_t> writers{0};  // those not yet counted out
  };
  std::unique_ptr<Work> work_;  // owned here, read by the threads
  std::vector<std::thread> threads_;
};

}  // namespace tavolin::token_corpus
