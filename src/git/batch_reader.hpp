// The batch object reader: one long-lived "git cat-file --batch" child per
// handle, fed one object spec per read by the calling thread and answered by a
// worker thread that reads git's records. A request the protocol cannot carry,
// and one that meets a broken worker, is answered by "git show" instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "git/error.hpp"
#include "platform/process.hpp"
#include "resource/watched_command.hpp"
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
Result<std::string, GitError> read_blobs_batch(resource::WatchedCommand& handle, std::string_view revision,
                                               std::string_view path);

// The worker thread's body: one response per request until the request
// channel closes or a protocol error has been sent.
void batch_reader_thread(platform::Fd git_stdin, platform::Fd git_stdout, util::Receiver<std::string> requests,
                         util::Sender<BatchResponse> responses);

// Discards a worker: closes its requests, then lets git end within the
// deadline (at most 2 seconds) or kills it at once when there is no deadline,
// the flag is set or the deadline has passed.
void wait_with_deadline(std::unique_ptr<BatchWorker> worker, std::optional<resource::ChildDeadline> deadline);

}  // namespace tavolin::git
