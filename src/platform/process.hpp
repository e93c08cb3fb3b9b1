// Child processes: spawning a program from the search path with each standard
// stream null, piped or inherited, an edited environment and an optional
// working directory; waiting with a time limit; killing the child's whole
// process group; draining its output on reader threads and feeding its
// standard input from a writer thread. Every child is reaped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "util/result.hpp"

namespace tavolin::platform {

// An owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// An operating-system error number.
struct SysError {
  int code = 0;
  // The system's description of the error.
  std::string message() const;
  bool not_found() const;
  // The system is out of memory, processes or file descriptors (EAGAIN,
  // ENOMEM, EMFILE, ENFILE): nothing wrong with what was asked.
  bool shortage() const;
};

// Writes all bytes (partial writes continue, interrupted ones are retried).
// A reader that has gone away gives the error EPIPE, never SIGPIPE.
std::optional<SysError> write_all(int fd, std::string_view bytes);

enum class Stdio : uint8_t { Null, Piped, Inherit };

struct Command {
  explicit Command(std::string program_name) : program(std::move(program_name)) {}

  std::string program;  // looked up on the search path
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_remove;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Piped;
  Stdio stderr_mode = Stdio::Piped;

  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  // The later of a set and a removal of one name wins.
  Command& set_env(std::string name, std::string value);
  Command& remove_env(std::string name);
};

struct WaitOutcome {
  enum class State : uint8_t { Exited, Running, Failed };
  State state = State::Running;
  uint32_t exit_code = 0;  // for Exited; 128 + signal for a child ended by a signal
  SysError error;          // for Failed
};

class Child {
 public:
  // The child runs in a process group of its own. An error whose not_found()
  // holds means the program was not found on the search path.
  static Result<Child, SysError> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes the pipes still held; a child still running is killed. The child
  // is reaped here, or by a background waiter if it outlives a short wait.
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends of the piped streams; callers may take them.
  Fd stdin_pipe;
  Fd stdout_pipe;
  Fd stderr_pipe;

  // Closes stdin_pipe if still held, then waits at most `limit` for the exit.
  WaitOutcome wait_for(std::chrono::milliseconds limit);
  // SIGKILL to the child's process group (and to the child itself).
  void kill();

 private:
  Child() = default;
  bool exited_now(WaitOutcome& outcome);
  void release();

  pid_t pid_ = -1;
  Fd pidfd_;
  bool exited_ = false;
  uint32_t exit_code_ = 0;
};

// Kills the child and waits at most 2 seconds for it.
void terminate(Child& child);

// What a collection watches: an optional deadline, an optional cancel flag and
// an optional question asked between the wait's slices (at most every 25 ms):
// false ends the wait as a passed deadline does.
struct Watch {
  std::optional<Instant> deadline;
  const std::atomic<bool>* cancel = nullptr;
  std::function<bool()> keep_going = {};

  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
  bool past_deadline() const { return deadline && now() >= *deadline; }
};

struct Collected {
  std::string out;
  std::string err;
  uint32_t exit_code = 0;
};

struct CollectError {
  enum class Kind : uint8_t { Cancelled, Timeout, Io, ReaderLost };
  Kind kind;
  SysError error;  // for Io
};

inline constexpr size_t kReadChunkBytes = 65536;

// Reads both piped output streams on reader threads (stderr kept to its first
// `stderr_limit` bytes, but drained) while waiting for the exit in slices of at
// most 25 ms; on cancellation, at the deadline or when the watch's question
// says stop, the child is terminated.
// Streams that are not piped give empty bytes.
Result<Collected, CollectError> collect_output(Child& child, const Watch& watch, size_t stderr_limit);

// Writes the input to a child's standard input on a thread of its own, then
// closes it so that the child sees end of input.
class StdinFeed {
 public:
  static Result<StdinFeed, SysError> start(Fd write_end, std::string input);
  StdinFeed(StdinFeed&&) noexcept;
  StdinFeed& operator=(StdinFeed&&) = delete;
  ~StdinFeed();

  // Waits for the writer; the write error, if any (EPIPE when the child stopped reading).
  std::optional<SysError> join();

 private:
  StdinFeed() = default;
  struct State;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tavolin::platform
