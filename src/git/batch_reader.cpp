#include "git/batch_reader.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "env/env.hpp"
#include "git/checks.hpp"
#include "git/queries.hpp"
#include "git/runner.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

using std::chrono::milliseconds;

constexpr size_t kReaderBufferBytes = 8192;
constexpr size_t kMaxHeaderBytes = 4096;
constexpr milliseconds kResponseSlice{100};
constexpr milliseconds kExitWait{2000};
// Requests written ahead of the answers taken. A batch of lines is written at
// once only while it fits in PIPE_BUF, which a pipe always holds: the write
// then never waits for git, so git's full output pipe cannot block it.
constexpr size_t kMaxPending = 128;
constexpr size_t kRefillAt = kMaxPending / 2;
constexpr size_t kBatchBytes = PIPE_BUF;

// A buffered reader over git's standard output.
class RecordReader {
 public:
  explicit RecordReader(int fd) : fd_(fd), buffer_(kReaderBufferBytes) {}

  enum class Status { Ok, Eof, Failed };

  // Bytes up to and including the first line feed, at most `max` bytes.
  Status read_line(size_t max, std::string& line) {
    line.clear();
    while (line.size() < max) {
      if (begin_ == end_) {
        Status s = fill();
        if (s != Status::Ok) return line.empty() ? s : Status::Ok;
      }
      const size_t take = std::min(end_ - begin_, max - line.size());
      const char* start = buffer_.data() + begin_;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', take));
      const size_t used = newline != nullptr ? static_cast<size_t>(newline - start) + 1 : take;
      line.append(start, used);
      begin_ += used;
      if (newline != nullptr) return Status::Ok;
    }
    return Status::Ok;
  }

  // Exactly `count` bytes, appended to `out`, or dropped when `out` is null.
  Status read_exact(uint64_t count, std::string* out) {
    while (count > 0) {
      if (begin_ == end_) {
        if (out != nullptr && count >= buffer_.size()) {
          // Large contents go straight into their own buffer.
          const size_t at = out->size();
          out->resize(at + static_cast<size_t>(count));
          Status s = read_direct(out->data() + at, static_cast<size_t>(count));
          if (s != Status::Ok) out->resize(at);
          return s;
        }
        Status s = fill();
        if (s != Status::Ok) return s;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(count, end_ - begin_));
      if (out != nullptr) out->append(buffer_.data() + begin_, take);
      begin_ += take;
      count -= take;
    }
    return Status::Ok;
  }

  int error() const { return error_; }

 private:
  Status fill() {
    begin_ = end_ = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n > 0) {
        end_ = static_cast<size_t>(n);
        return Status::Ok;
      }
      if (n == 0) return Status::Eof;
      if (errno != EINTR) {
        error_ = errno;
        return Status::Failed;
      }
    }
  }

  Status read_direct(char* into, size_t count) {
    while (count > 0) {
      ssize_t n = ::read(fd_, into, count);
      if (n == 0) return Status::Eof;
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return Status::Failed;
      }
      into += n;
      count -= static_cast<size_t>(n);
    }
    return Status::Ok;
  }

  int fd_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
  int error_ = 0;
};

BatchResponse protocol_error(std::string text) { return {BatchResponse::Kind::ProtocolError, std::move(text), 0}; }

std::string error_text(int code) { return platform::SysError{code}.message(); }

// One record after its request was written.
BatchResponse read_record(RecordReader& reader) {
  std::string raw;
  switch (reader.read_line(kMaxHeaderBytes, raw)) {
    case RecordReader::Status::Failed: return protocol_error("read failed: " + error_text(reader.error()));
    case RecordReader::Status::Eof: return protocol_error("unexpected EOF");
    case RecordReader::Status::Ok: break;
  }
  if (raw.empty()) return protocol_error("unexpected EOF");
  if (raw.back() != '\n') return protocol_error("unterminated header");
  const std::string header(util::trim_white_end(util::lossy_utf8(raw)));
  if (header.ends_with(" missing") || header.ends_with(" ambiguous")) return {BatchResponse::Kind::Missing, {}, 0};

  const size_t last_space = header.rfind(' ');
  if (last_space == std::string::npos) return protocol_error("malformed header: " + header);
  const std::string_view size_text = std::string_view(header).substr(last_space + 1);
  const size_t type_space = last_space == 0 ? std::string::npos : header.rfind(' ', last_space - 1);
  const size_t type_start = type_space == std::string::npos ? 0 : type_space + 1;
  const std::string_view type = std::string_view(header).substr(type_start, last_space - type_start);
  auto size = env::parse_unsigned(size_text);
  if (!size) return protocol_error("invalid size in header: " + header);

  const bool keep = type == "blob" && *size <= MAX_BATCH_BLOB_BYTES;
  std::string content;
  RecordReader::Status body = reader.read_exact(*size, keep ? &content : nullptr);
  std::string terminator;
  if (body == RecordReader::Status::Ok) body = reader.read_exact(1, &terminator);
  if (body == RecordReader::Status::Failed) return protocol_error("body read failed: " + error_text(reader.error()));
  if (body == RecordReader::Status::Eof) return protocol_error("body read failed: unexpected end of file");
  if (terminator != "\n") return protocol_error("record terminator missing");
  if (keep) return {BatchResponse::Kind::Content, std::move(content), 0};
  if (type == "blob") return {BatchResponse::Kind::TooLarge, {}, *size};
  return {BatchResponse::Kind::Missing, {}, 0};
}

Result<std::unique_ptr<BatchWorker>, GitError> start_worker(const std::string& root) {
  platform::Command cmd = command(root);
  cmd.arg("cat-file").arg("--batch");
  cmd.stdin_mode = platform::Stdio::Piped;
  cmd.stdout_mode = platform::Stdio::Piped;
  cmd.stderr_mode = platform::Stdio::Null;
  auto spawned = platform::Child::spawn(cmd);
  if (!spawned.ok()) {
    note_shortage(spawned.error());
    return make_err(GitError::io(spawned.error().message()));
  }
  auto worker = std::make_unique<BatchWorker>(BatchWorker{std::move(spawned).value(), {}, {}});
  platform::Child& child = worker->child;
  if (!child.stdin_pipe || !child.stdout_pipe) {
    kill_child(child);
    return make_err(GitError::protocol("failed to capture the batch pipes"));
  }
  auto [request_tx, request_rx] = util::make_channel<std::string>();
  auto [response_tx, response_rx] = util::make_channel<BatchResponse>();
  try {
    std::thread(batch_reader_thread, std::move(child.stdin_pipe), std::move(child.stdout_pipe), std::move(request_rx),
                std::move(response_tx))
        .detach();
  } catch (const std::system_error& e) {
    kill_child(child);
    note_shortage(platform::SysError{e.code().value()});
    return make_err(GitError::io(error_text(e.code().value())));
  }
  worker->requests = std::move(request_tx);
  worker->responses = std::move(response_rx);
  return worker;
}

// True when git ended by itself within the deadline, waiting at most 2 seconds.
bool ended_in_time(platform::Child& child, const ChildDeadline& deadline) {
  const platform::Watch watch = deadline.watch();
  if (watch.cancelled()) return false;
  milliseconds wait = kExitWait;
  if (watch.deadline) {
    const platform::Instant now = platform::now();
    if (now >= *watch.deadline) return false;
    wait = std::min(wait, std::chrono::duration_cast<milliseconds>(*watch.deadline - now));
  }
  return child.wait_for(wait).state == platform::WaitOutcome::State::Exited;
}

void discard(std::unique_ptr<BatchWorker> worker) { wait_with_deadline(std::move(worker), std::nullopt); }

std::optional<GitError> stop_reason(const platform::Watch& watch) {
  if (watch.cancelled()) return GitError::cancelled();
  if (watch.past_deadline()) return GitError::timeout(resource::request_timeout());
  return std::nullopt;
}

// The object name of one request line ("revision:path"), or none when the path
// cannot be written on one line.
std::optional<std::string> request_object_name(std::string_view revision, std::string_view path) {
  const std::string path_text = pathutil::to_forward_slashes(util::lossy_utf8(path));
  if (has_control_character(path_text)) return std::nullopt;
  return std::string(revision) + ":" + path_text;
}

// Below this many paths the listing's table costs more than it saves.
constexpr size_t kBlobIdMinimum = 64;

using BlobIds = std::unordered_map<std::string, std::string>;

// "<mode> <type> <id>\t<path>": (path, id) of a blob that is no link.
std::optional<std::pair<std::string_view, std::string_view>> listed_blob(std::string_view record) {
  const size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view head = record.substr(0, tab);
  const size_t type_at = head.find(' ');
  if (type_at == std::string_view::npos || head.substr(0, type_at) == "120000") return std::nullopt;
  const size_t id_at = head.find(' ', type_at + 1);
  if (id_at == std::string_view::npos || head.substr(type_at + 1, id_at - type_at - 1) != "blob") return std::nullopt;
  const size_t id_end = std::min(head.find(' ', id_at + 1), head.size());
  return std::pair{record.substr(tab + 1), head.substr(id_at + 1, id_end - id_at - 1)};
}

std::string blob_ids_key(const std::string& root, std::string_view revision) {
  return "batch blob ids\n" + root + '\0' + std::string(revision);
}

// The request's table of the revision's blob ids when it was built already,
// else nothing: a short list never builds it, but still asks by id once it
// exists, since git walks the trees of "revision:path" afresh on every
// request, a whole directory's listing per file of a large directory.
std::shared_ptr<const BlobIds> known_blob_ids(const std::string& root, std::string_view revision) {
  const resource::BudgetHandle& budget = resource::current_budget_ref();
  if (!budget) return nullptr;
  return std::static_pointer_cast<const BlobIds>(budget->remembered_table(blob_ids_key(root, revision)));
}

// The revision's blob ids by path, from the listing of the revision the
// request already made (the candidate listing reads it), built once per
// request; nothing without a request budget or when git cannot list it.
std::shared_ptr<const BlobIds> request_blob_ids(const std::string& root, std::string_view revision) {
  const resource::BudgetHandle budget = resource::current_budget();
  if (!budget) return nullptr;
  const std::string key = blob_ids_key(root, revision);
  if (auto known = budget->remembered_table(key)) return std::static_pointer_cast<const BlobIds>(known);
  auto listed = run_remembered(root, {"ls-tree", "-r", "-z", std::string(revision)});
  if (!listed.ok()) return nullptr;
  auto ids = std::make_shared<BlobIds>();
  for (const std::string& record : nul_pieces(listed.value())) {
    if (auto blob = listed_blob(record)) ids->emplace(blob->first, blob->second);
  }
  return std::static_pointer_cast<const BlobIds>(budget->remember_table(key, std::move(ids)));
}

}  // namespace

void prepare_blob_ids(const std::string& root, std::string_view revision) {
  if (validate_rev_arg(revision).ok()) (void)request_blob_ids(root, revision);
}

// Runs on a detached thread: memory that runs out ends the batch as a broken protocol.
void batch_reader_thread(platform::Fd git_stdin, platform::Fd git_stdout, util::Receiver<std::string> requests,
                         util::Sender<BatchResponse> responses) try {
  RecordReader reader(git_stdout.get());
  for (;;) {
    std::optional<std::string> request;
    if (requests.recv(request) != util::RecvStatus::Received) return;
    if (auto failed = platform::write_all(git_stdin.get(), *request)) {
      responses.send(protocol_error("write failed: " + failed->message()));
      return;
    }
    const auto records = std::count(request->begin(), request->end(), '\n');
    for (std::ptrdiff_t i = 0; i < records; ++i) {
      BatchResponse response = read_record(reader);
      const bool broken = response.kind == BatchResponse::Kind::ProtocolError;
      if (!responses.send(std::move(response)) || broken) return;
    }
  }
  // Leaving closes git's standard input, so that git ends at end of input.
} catch (const std::bad_alloc&) {
  responses.send(BatchResponse{BatchResponse::Kind::ProtocolError, {}, 0});
}

void wait_with_deadline(std::unique_ptr<BatchWorker> worker, std::optional<ChildDeadline> deadline) {
  if (!worker) return;
  worker->requests.close();
  if (!deadline || !ended_in_time(worker->child, *deadline)) kill_child(worker->child);
  // The child is reaped and its handles closed as the worker goes.
}

BatchPipeline::BatchPipeline(WatchedCommand& handle, std::string_view revision,
                             std::vector<std::string> paths)
    : handle_(handle), revision_(revision), paths_(std::move(paths)) {
  if (auto valid = validate_rev_arg(revision); !valid.ok()) revision_error_ = std::move(valid).error();
  object_names_.reserve(paths_.size());
  for (const std::string& path : paths_) object_names_.push_back(request_object_name(revision, path));
  std::shared_ptr<const BlobIds> ids;
  if (!revision_error_)
    ids = paths_.size() >= kBlobIdMinimum ? request_blob_ids(handle_.root(), revision)
                                          : known_blob_ids(handle_.root(), revision);
  request_lines_.resize(paths_.size());
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (!object_names_[i]) continue;
    request_lines_[i] = *object_names_[i];
    if (!ids) continue;
    // Only the very path the name asks for: git resolves any other spelling itself.
    const auto listed = ids->find(object_names_[i]->substr(revision_.size() + 1));
    if (listed != ids->end()) request_lines_[i] = listed->second;
  }
}

BatchPipeline::~BatchPipeline() {
  // Answers still on their way would reach the next reader of the handle.
  if (pending_ > 0) discard_worker();
  if (worker_) handle_.worker = std::move(worker_);
}

Result<std::string, GitError> BatchPipeline::next() {
  const size_t at = taken_++;
  if (revision_error_) return make_err(*revision_error_);
  if (!object_names_[at]) {
    sent_ = taken_;  // nothing is written ahead past such a path
    return show_bytes(handle_.root(), revision_, paths_[at]);
  }
  const ChildDeadline deadline = child_deadline(handle_);
  const platform::Watch watch = deadline.watch();
  if (auto stop = stop_reason(watch)) {
    if (pending_ > 0) discard_worker();
    sent_ = std::max(sent_, taken_);
    return make_err(*stop);
  }
  if (!worker_) worker_ = std::move(handle_.worker);
  if (!worker_) {
    auto started = start_worker(handle_.root());
    if (!started.ok()) {
      sent_ = taken_;
      return make_err(std::move(started).error());
    }
    worker_ = std::move(started).value();
  }
  if (pending_ <= kRefillAt && !send_ahead() && pending_ == 0) {
    discard_worker();
    return make_err(GitError::protocol("connection closed before " + *object_names_[at]));
  }
  return receive(at, watch);
}

// Writes requests ahead in batches; false when the worker thread is gone.
bool BatchPipeline::send_ahead() {
  while (pending_ < kMaxPending && sent_ < object_names_.size() && object_names_[sent_]) {
    std::string batch;
    size_t count = 0;
    while (pending_ + count < kMaxPending && sent_ + count < object_names_.size() && object_names_[sent_ + count]) {
      const std::string& line = request_lines_[sent_ + count];
      if (count > 0 && batch.size() + line.size() + 1 > kBatchBytes) break;
      batch.append(line).push_back('\n');
      ++count;
    }
    if (!worker_->requests.send(std::move(batch))) return false;
    sent_ += count;
    pending_ += count;
  }
  return true;
}

Result<std::string, GitError> BatchPipeline::receive(size_t at, const platform::Watch& watch) {
  std::optional<BatchResponse> response;
  for (;;) {
    if (auto stop = stop_reason(watch)) {
      discard_worker();
      return make_err(*stop);
    }
    platform::Instant until = platform::now() + kResponseSlice;
    if (watch.deadline) until = std::min(until, *watch.deadline);
    util::RecvStatus status = worker_->responses.recv_until(until, response);
    if (status == util::RecvStatus::Received) break;
    if (status == util::RecvStatus::Disconnected) {
      response = protocol_error("worker exited");
      break;
    }
  }
  --pending_;
  const std::string& object_name = *object_names_[at];
  switch (response->kind) {
    case BatchResponse::Kind::Content: return std::move(response->bytes);
    case BatchResponse::Kind::Missing: return make_err(GitError::missing_object(object_name));
    case BatchResponse::Kind::TooLarge: return make_err(GitError::blob_too_large(response->size, object_name));
    case BatchResponse::Kind::ProtocolError: break;
  }
  discard_worker();
  return show_bytes(handle_.root(), revision_, paths_[at]);
}

// Drops the worker with whatever it still owes; the next request starts a new one.
void BatchPipeline::discard_worker() {
  discard(std::move(worker_));
  pending_ = 0;
  sent_ = taken_;
}

void start_reader_ahead(WatchedCommand& handle) {
  const ChildDeadline deadline = current_child_deadline();
  if (handle.worker || deadline.watch().cancelled()) return;
  const ReadAheadScope ahead;
  if (auto started = start_worker(handle.root()); started.ok()) handle.worker = std::move(started).value();
}

Result<std::string, GitError> read_blobs_batch(WatchedCommand& handle, std::string_view revision,
                                               std::string_view path) {
  BatchPipeline pipeline(handle, revision, {std::string(path)});
  return pipeline.next();
}

}  // namespace tavolin::git
