// The batch object reader: one long-lived "git cat-file --batch" child per
// handle, fed object specs by the calling thread and answered by a worker
// thread that reads git's records. Many reads in a row are pipelined so that
// git never waits for a round trip. A request the protocol cannot carry, and
// one that meets a broken worker, is answered by "git show" instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "git/watched_command.hpp"
#include "platform/process.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tavolin::git {

// The largest blob whose content is returned.
inline constexpr uint64_t MAX_BATCH_BLOB_BYTES = 16'000'000;

struct BatchResponse {
  enum class Kind : uint8_t { Content, Missing, TooLarge, ProtocolError };
  Kind kind = Kind::Missing;
  std::string bytes;  // the content, or the protocol error's text
  uint64_t size = 0;  // for TooLarge
};

// A running reader child with the channels to and from its worker thread.
struct BatchWorker {
  platform::Child child;
  util::Sender<std::string> requests;
  util::Receiver<BatchResponse> responses;
};

// The object at `revision`:`path` (backslashes sent as "/"). The handle is
// used exclusively for the call. Missing objects, trees, commits and tags are
// MissingObject; blobs above MAX_BATCH_BLOB_BYTES are BlobTooLarge; both keep
// the worker. Cancellation and the deadline discard it.
Result<std::string, GitError> read_blobs_batch(WatchedCommand& handle, std::string_view revision,
                                               std::string_view path);

// Starts the handle's reader child now, when it has none, so that git has
// started by the first read; a start the system refuses is left to that read,
// which meets and reports it.
void start_reader_ahead(WatchedCommand& handle);

// Builds the request's table of `revision`'s blob ids that long lists read
// through a handle on `root` look their paths up in, so that the first such
// list does not build it while it holds the handle; nothing without a
// request budget.
void prepare_blob_ids(const std::string& root, std::string_view revision);

// The objects at `revision`:path for a list of paths, answered in order with
// several requests written ahead. Each answer is the one read_blobs_batch
// would give; requests written ahead of a path never asked for are dropped
// unseen. A long list asks for the blobs that the request's listing of the
// revision names by their ids, which spares git a walk of the trees per
// path; a short one does so once the request has that table. The handle is
// used exclusively while the pipeline lives.
class BatchPipeline {
 public:
  BatchPipeline(WatchedCommand& handle, std::string_view revision, std::vector<std::string> paths);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // The answer for the next path in the list; at most once per path.
  Result<std::string, GitError> next();

 private:
  bool send_ahead();
  Result<std::string, GitError> receive(size_t at, const platform::Watch& watch);
  void discard_worker();

  WatchedCommand& handle_;
  std::string revision_;
  std::vector<std::string> paths_;
  std::vector<std::optional<std::string>> object_names_;  // none: not expressible as one request line
  std::vector<std::string> request_lines_;  // per path with an object name: its blob id when listed, else the name
  std::optional<GitError> revision_error_;
  std::unique_ptr<BatchWorker> worker_;
  size_t taken_ = 0;    // paths answered so far
  size_t sent_ = 0;     // paths requested so far
  size_t pending_ = 0;  // requests written whose answers are not yet taken
};

// The worker thread's body: one response per request line until the request
// channel closes or a protocol error has been sent.
void batch_reader_thread(platform::Fd git_stdin, platform::Fd git_stdout, util::Receiver<std::string> requests,
                         util::Sender<BatchResponse> responses);

// Discards a worker: closes its requests, then lets git end within the
// deadline (at most 2 seconds) or kills it at once when there is no deadline,
// the flag is set or the deadline has passed.
void wait_with_deadline(std::unique_ptr<BatchWorker> worker, std::optional<ChildDeadline> deadline);

}  // namespace tavolin::git
