/*
 * Runs child processes: it starts them with posix_spawnp, feeds their input, collects their output
 * and ends them on a cancel or deadline. Child::spawn keeps the parent's pipe ends; collect_output
 * hands the output ends to detached reader threads, waits for the child in short slices and then
 * takes each reader's text from a channel. Waiting only looks at the exit, and reaping is left to
 * Child::release, so that the pid and its process group can still be killed until then.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/environment.hpp"
#include "util/channel.hpp"

namespace tavolin::platform {
namespace {

using std::chrono::milliseconds;

// Short enough that a cancel kills a child well inside a request's stop time.
constexpr milliseconds kWaitSlice{25};
// How long terminate waits for a killed child's exit to show. If it takes longer, release leaves
// the reaping to a background thread.
constexpr milliseconds kTerminateWait{2000};

// ---- spawning ----------------------------------------------------------------

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  // Runs on each early return of Child::spawn too, so a plan that fails halfway leaks nothing.
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The parent's and the child's ends of one standard stream.
struct StreamEnds {
  Fd parent;
  Fd child;
};

std::optional<SysError> open_pipe(StreamEnds& ends, bool child_reads) {
  int fds[2];
  // Both ends close on exec, so a child started by another thread at the same time does not
  // inherit them. A stray copy of the write end would keep the reader from seeing end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) return SysError{errno};
  Fd read_end(fds[0]), write_end(fds[1]);
  ends.child = child_reads ? std::move(read_end) : std::move(write_end);
  ends.parent = child_reads ? std::move(write_end) : std::move(read_end);
  return std::nullopt;
}

// Connects descriptor `target` of the child as `mode` says.
std::optional<SysError> plan_stream(SpawnActions& spawn, Stdio mode, int target, StreamEnds& ends) {
  int rc = 0;
  switch (mode) {
    case Stdio::Inherit: return std::nullopt;
    case Stdio::Null:
      rc = posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                            0);
      break;
    case Stdio::Piped:
      if (auto error = open_pipe(ends, target == 0)) return error;
      // The copy at target lacks the close-on-exec flag, so it survives into the new program while
      // the original end does not.
      rc = posix_spawn_file_actions_adddup2(&spawn.actions, ends.child.get(), target);
      break;
  }
  // The posix_spawn family returns its error number instead of setting errno.
  if (rc != 0) return SysError{rc};
  return std::nullopt;
}

// Names that the command sets or removes are left out of the inherited list before the new values
// are appended. Otherwise a name could stand there twice, and the child's lookup would depend on
// the order.
std::vector<std::string> child_environment(const Command& command) {
  auto edited = [&](const std::string& name) {
    return std::find(command.env_remove.begin(), command.env_remove.end(), name) != command.env_remove.end() ||
           std::any_of(command.env_set.begin(), command.env_set.end(), [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> env;
  for (auto& [name, value] : environment()) {
    if (!edited(name)) env.push_back(name + "=" + value);
  }
  for (const auto& [name, value] : command.env_set) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into texts, so that vector must neither change nor go away until posix_spawnp
// has returned. The closing null marks the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The child starts in its own process group with an empty signal mask and
// SIGPIPE at its default action (an embedding interpreter may ignore it).
std::optional<SysError> plan_attributes(SpawnActions& spawn) {
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int rc = posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 asks for a new group numbered like the child's pid, which is what lets Child::kill
  // address it as -pid_.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&spawn.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&spawn.attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  if (rc != 0) return SysError{rc};
  return std::nullopt;
}

// Children whose exit outlived the short wait are reaped by a waiter of their own.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the process table entry stays until this process ends.
  }
}

// An exit with 3 gives 3; a child ended by SIGKILL, signal 9, gives 137, the number a shell would
// show.
uint32_t exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  return 128u + static_cast<uint32_t>(info.si_status);
}

// ---- pipe readers ------------------------------------------------------------

using ReadResult = Result<std::string, SysError>;

// Runs on a detached thread: memory that runs out is the read's error (ENOMEM).
void read_pipe(Fd fd, size_t limit, util::Sender<ReadResult> sender) try {
  std::vector<char> buffer(kReadChunkBytes, 0);
  std::string collected;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      sender.send(make_err(SysError{errno}));
      return;
    }
    // End of file comes once every write end is closed, including copies held by processes the
    // child has started, so it may come well after the child's exit.
    if (n == 0) {
      sender.send(std::move(collected));
      return;
    }
    // Beyond the limit the bytes are read and dropped, since a full pipe would block the child.
    // With a limit of 100 and 90 collected, a read of 50 adds 10.
    const size_t room = limit - std::min(limit, collected.size());
    collected.append(buffer.data(), std::min(static_cast<size_t>(n), room));
  }
} catch (const std::bad_alloc&) {
  // The parameters are still alive in a function's own handler, so sender can be used here
  // although buffer and collected are gone.
  sender.send(make_err(SysError{ENOMEM}));
}

Result<util::Receiver<ReadResult>, SysError> start_reader(Fd fd, size_t limit) {
  auto [sender, receiver] = util::make_channel<ReadResult>();
  try {
    // Detached, so that a caller who stops waiting need not join a thread that may be blocked in
    // read. The thread owns the descriptor from here on.
    std::thread(read_pipe, std::move(fd), limit, std::move(sender)).detach();
  } catch (const std::system_error& e) {
    return make_err(SysError{e.code().value()});
  }
  return std::move(receiver);
}

// The next slice of at most kWaitSlice, cut at the deadline.
milliseconds next_slice(const Watch& watch) {
  if (!watch.deadline) return kWaitSlice;
  // With 300 ms left the slice is 25, with 10 ms left it is 10. After the deadline the difference
  // is negative and becomes 0, which makes the wait a single look.
  auto left = std::chrono::duration_cast<milliseconds>(*watch.deadline - now());
  return std::clamp(left, milliseconds{0}, kWaitSlice);
}

// A cancel is tested first and so wins over a deadline that has passed as well. A keep_going that
// says no is reported as Timeout.
std::optional<CollectError> stop_reason(const Watch& watch) {
  if (watch.cancelled()) return CollectError{CollectError::Kind::Cancelled, {}};
  if (watch.past_deadline()) return CollectError{CollectError::Kind::Timeout, {}};
  if (watch.keep_going && !watch.keep_going()) {
    // The question may have been asked just as the flag was set.
    if (watch.cancelled()) return CollectError{CollectError::Kind::Cancelled, {}};
    return CollectError{CollectError::Kind::Timeout, {}};
  }
  return std::nullopt;
}

// A stream that was not piped has no receiver and gives empty text. The watch is still asked
// between slices, because a process the child left behind may hold the pipe open long after the
// child's exit.
Result<std::string, CollectError> join_reader(std::optional<util::Receiver<ReadResult>>& receiver,
                                              const Watch& watch) {
  if (!receiver) return std::string();
  for (;;) {
    if (auto stop = stop_reason(watch)) return make_err(*stop);
    std::optional<ReadResult> got;
    switch (receiver->recv_until(now() + next_slice(watch), got)) {
      case util::RecvStatus::Received:
        if (!got->ok()) return make_err(CollectError{CollectError::Kind::Io, got->error()});
        return std::move(*got).value();
      case util::RecvStatus::TimedOut: continue;
      case util::RecvStatus::Disconnected: return make_err(CollectError{CollectError::Kind::ReaderLost, {}});
    }
  }
}

}  // namespace

// ---- Fd, SysError, write_all ---------------------------------------------------

void Fd::close() {
  // The number may be handed out again at once, so fd_ is cleared and a second close cannot hit
  // another file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string SysError::message() const { return std::system_category().message(code); }

bool SysError::not_found() const { return code == ENOENT; }

// Codes of a system short of processes, memory or descriptors, where the same call may succeed
// later.
bool SysError::shortage() const { return code == EAGAIN || code == ENOMEM || code == EMFILE || code == ENFILE; }

// SIGPIPE is blocked for this thread alone, so a reader that has gone shows as EPIPE instead of
// ending the process, and no process-wide handler is touched. The previous mask is put back after
// success and failure alike.
std::optional<SysError> write_all(int fd, std::string_view bytes) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  std::optional<SysError> error;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SysError{errno};
      break;
    }
    // write may take part of the bytes: after 4 of 10 the loop goes on with the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // When the caller had SIGPIPE blocked already, a pending one may be its own and is left alone.
  if (error && error->code == EPIPE && !sigismember(&previous, SIGPIPE)) {
    // The write left a SIGPIPE pending on this thread: take it before unblocking.
    const timespec zero{0, 0};
    // The zero timeout makes this a check and not a wait: with nothing pending it fails with
    // EAGAIN and the loop ends.
    while (sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

// ---- Command -------------------------------------------------------------------

Command& Command::set_env(std::string name, std::string value) {
  // The last call for a name wins. Dropping earlier removals and values keeps env_set to one entry
  // per name, which child_environment appends without checking for repeats.
  std::erase(env_remove, name);
  std::erase_if(env_set, [&](const auto& kv) { return kv.first == name; });
  env_set.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::remove_env(std::string name) {
  // Without this, a value set earlier would still be appended by child_environment in spite of the
  // removal.
  std::erase_if(env_set, [&](const auto& kv) { return kv.first == name; });
  env_remove.push_back(std::move(name));
  return *this;
}

// ---- Child ---------------------------------------------------------------------

Result<Child, SysError> Child::spawn(const Command& command) {
  SpawnActions spawn;
  StreamEnds in, out, err;
  if (auto e = plan_attributes(spawn)) return make_err(*e);
  if (auto e = plan_stream(spawn, command.stdin_mode, 0, in)) return make_err(*e);
  if (auto e = plan_stream(spawn, command.stdout_mode, 1, out)) return make_err(*e);
  if (auto e = plan_stream(spawn, command.stderr_mode, 2, err)) return make_err(*e);
  // The change of directory happens in the child before the program is executed, so a program
  // given as ./tool is looked for in cwd.
  if (command.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, command.cwd->c_str()); rc != 0)
      return make_err(SysError{rc});
  }
  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);

  Child child;
  int rc = posix_spawnp(&child.pid_, command.program.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
  if (rc != 0) {
    // After a failure the pid is unspecified, and -1 keeps release from killing or waiting for
    // some other process.
    child.pid_ = -1;
    return make_err(SysError{rc});
  }
  // A descriptor that becomes readable at the exit, for waits without polling.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid_, 0));
  // The pid cannot have been reused, as the child is not reaped yet. Without a pidfd the field
  // stays empty and wait_for sleeps in short steps instead.
  if (pidfd >= 0) child.pidfd_ = Fd(pidfd);
  // The child's ends are closed as in, out and err go out of scope. If this process kept a write
  // end, its own reader would not see end of file.
  child.stdin_pipe = std::move(in.parent);
  child.stdout_pipe = std::move(out.parent);
  child.stderr_pipe = std::move(err.parent);
  return child;
}

// The source is left with pid_ at -1, so its destructor does not touch the process and one object
// alone is responsible for reaping.
Child::Child(Child&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      exited_(other.exited_),
      exit_code_(other.exit_code_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is let go first; if it is still running, this kills it.
    release();
    stdin_pipe = std::move(other.stdin_pipe);
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    exited_ = other.exited_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Child::~Child() { release(); }

// Kills a child that has not been seen to exit, then reaps it. exited_ is tested twice because
// terminate may set it: once the exit is known waitpid returns at once, and otherwise a background
// thread waits in its place. pid_ ends as -1, so a second call finds nothing to do.
void Child::release() {
  stdin_pipe.close();
  stdout_pipe.close();
  stderr_pipe.close();
  if (pid_ <= 0) return;
  if (!exited_) terminate(*this);
  if (exited_) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  } else {
    reap_in_background(pid_);
  }
  pidfd_.close();
  pid_ = -1;
}

// Looks at the exit without reaping, so that the process group stays reserved
// for a later kill of what the child left behind.
bool Child::exited_now(WaitOutcome& outcome) {
  // Zeroed because with WNOHANG waitid also returns 0 when nothing has exited; si_pid is then 0
  // and does not match pid_.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return false;
    outcome = {WaitOutcome::State::Failed, 0, SysError{errno}};
    return true;
  }
  if (info.si_pid != pid_) return false;
  exited_ = true;
  exit_code_ = exit_code_of(info);
  outcome = {WaitOutcome::State::Exited, exit_code_, {}};
  return true;
}

// Closes the child's input first, so that a program reading to end of file can finish; a caller
// with input to send must have moved stdin_pipe out, as for StdinFeed. A limit of 0 still looks
// once before answering Running.
WaitOutcome Child::wait_for(milliseconds limit) {
  stdin_pipe.close();
  if (exited_) return {WaitOutcome::State::Exited, exit_code_, {}};
  if (pid_ <= 0) return {WaitOutcome::State::Failed, 0, SysError{ECHILD}};
  const Instant until = now() + limit;
  WaitOutcome outcome;
  for (;;) {
    if (exited_now(outcome)) return outcome;
    // Rounded up, so that 0.4 ms left becomes a poll of 1 ms and not an early Running.
    auto left = std::chrono::ceil<milliseconds>(until - now());
    if (left.count() <= 0) return {WaitOutcome::State::Running, 0, {}};
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      // poll takes an int; a longer limit is cut to its maximum and the loop waits for the rest.
      int timeout = static_cast<int>(std::min<int64_t>(left.count(), std::numeric_limits<int>::max()));
      if (poll(&p, 1, timeout) < 0 && errno != EINTR) return {WaitOutcome::State::Failed, 0, SysError{errno}};
    } else {
      std::this_thread::sleep_for(std::min(left, milliseconds{5}));
    }
  }
}

void Child::kill() {
  // The guard is vital: with pid_ at -1 the second call would signal every process this one is
  // allowed to. The negative number reaches the whole group, with the processes the child started
  // in it, and the plain one reaches the child even if the group call fails.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

// The outcome is not returned: wait_for records an exit in exited_, and release goes by that.
void terminate(Child& child) {
  child.kill();
  child.wait_for(kTerminateWait);
}

// ---- collecting output -----------------------------------------------------------

Result<Collected, CollectError> collect_output(Child& child, const Watch& watch, size_t stderr_limit) {
  std::optional<util::Receiver<ReadResult>> out_reader, err_reader;
  auto start = [&](Fd& pipe, size_t limit, std::optional<util::Receiver<ReadResult>>& slot) -> std::optional<SysError> {
    if (!pipe) return std::nullopt;
    auto started = start_reader(std::move(pipe), limit);
    if (!started.ok()) return started.error();
    slot.emplace(std::move(started).value());
    return std::nullopt;
  };
  // Both readers start before the wait. A child that filled a pipe nobody reads would block and
  // not exit. Standard output has no limit, standard error keeps its first stderr_limit bytes.
  std::optional<SysError> failed = start(child.stdout_pipe, std::numeric_limits<size_t>::max(), out_reader);
  if (!failed) failed = start(child.stderr_pipe, stderr_limit, err_reader);
  if (failed) {
    terminate(child);
    return make_err(CollectError{CollectError::Kind::Io, *failed});
  }

  uint32_t exit_code = 0;
  for (;;) {
    if (auto stop = stop_reason(watch)) {
      terminate(child);
      return make_err(*stop);
    }
    // Each wait is one slice of at most 25 ms, so a cancel is noticed soon while the child runs
    // on.
    WaitOutcome outcome = child.wait_for(next_slice(watch));
    if (outcome.state == WaitOutcome::State::Failed) return make_err(CollectError{CollectError::Kind::Io, outcome.error});
    if (outcome.state == WaitOutcome::State::Exited) {
      exit_code = outcome.exit_code;
      break;
    }
  }

  auto out = join_reader(out_reader, watch);
  if (!out.ok()) {
    // The child has exited, but its group may live on; the kill ends processes there that still
    // hold the pipe, and so lets the detached readers finish.
    terminate(child);
    return make_err(out.error());
  }
  auto err = join_reader(err_reader, watch);
  if (!err.ok()) {
    terminate(child);
    return make_err(err.error());
  }
  return Collected{std::move(out).value(), std::move(err).value(), exit_code};
}

// ---- StdinFeed -------------------------------------------------------------------

struct StdinFeed::State {
  Fd write_end;
  std::string input;
  std::optional<SysError> error;
};

Result<StdinFeed, SysError> StdinFeed::start(Fd write_end, std::string input) {
  StdinFeed feed;
  // State lives on the heap so that the thread's pointer to it stays valid when the StdinFeed
  // itself is moved.
  feed.state_ = std::make_unique<State>(State{std::move(write_end), std::move(input), std::nullopt});
  State* state = feed.state_.get();
  try {
    feed.thread_ = std::thread([state] {
      state->error = write_all(state->write_end.get(), state->input);
      // The close is what tells the child that its input has ended, and it happens after a failed
      // write too.
      state->write_end.close();
      // Swapping with an empty string frees the input now; clear() could keep its memory until the
      // feed is gone.
      std::string().swap(state->input);
    });
  } catch (const std::system_error& e) {
    return make_err(SysError{e.code().value()});
  }
  return feed;
}

StdinFeed::StdinFeed(StdinFeed&&) noexcept = default;

// A std::thread destroyed while joinable ends the program, hence the join. It can block until the
// child has read all the input or closed its end.
StdinFeed::~StdinFeed() {
  if (thread_.joinable()) thread_.join();
}

std::optional<SysError> StdinFeed::join() {
  if (thread_.joinable()) thread_.join();
  // Read only after the join, since the thread writes error without a lock. A feed that was moved
  // from has no state_ and reports no error.
  return state_ ? state_->error : std::nullopt;
}

}  // namespace tavolin::platform
