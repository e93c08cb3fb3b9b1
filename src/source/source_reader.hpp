// SourceReader: the reader of one analysed revision's blobs, shared by a
// request's threads, and the lookup of the reader that applies on the current
// thread (a per-thread override, else the current budget's reader).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "git/analysed_revision.hpp"
#include "git/watched_command.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::source {

// The root and revision it reads are its git::AnalysedRevision.
struct SourceReader : git::AnalysedRevision {
  // The batch handle captures the creating thread's hard deadline and cancel flag.
  SourceReader(std::string root_dir, std::string revision_text)
      : git::AnalysedRevision{std::move(root_dir), std::move(revision_text)}, command(root) {}

  // Serialises the object reads of a request; guards `command` and `poisoned`.
  std::mutex mutex;
  git::WatchedCommand command;
  bool poisoned = false;  // a read failed with an exception while holding the lock

  // The first budget the reader was attached to, where its failed reads are recorded.
  resource::BudgetLink budget_link;
};

using ReaderHandle = std::shared_ptr<SourceReader>;

// A thread's reader override: unset (nullopt), a reader, or no reader (a
// null handle), which reads from disk whatever the current request reads.
using ReaderOverride = std::optional<ReaderHandle>;

// The thread's override when one is set (a reader or none), else the current
// budget's reader; none when the request reads the working tree.
ReaderHandle current_reader();

// Sets the thread's override; returns the previous one.
ReaderOverride install_reader_override(ReaderOverride reader);
void restore_reader_override(ReaderOverride previous);
// Sets the override for a scope and restores the previous one on every exit;
// a null handle sets it to no reader, not back to unset.
using ReaderOverrideScope = resource::SlotScope<ReaderOverride, install_reader_override, restore_reader_override>;

}  // namespace tavolin::source
