// Every git child goes through here: the command with the cleaned
// environment (hooks, filters, signatures, lazy fetch and traces off), the run
// under the thread's child deadline and cancel flag, and the failure message
// taken from git's standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace tavolin::git {

inline constexpr size_t kStderrLimit = 65536;

struct ChildOutput {
  std::string out;  // complete
  std::string err;  // at most its first kStderrLimit bytes
  uint32_t exit_code = 0;
};

// "git -C <root>" with "-c" core.fsmonitor=false, core.hooksPath=/dev/null,
// log.showSignature=false, i18n.logOutputEncoding=UTF-8 and
// submodule.recurse=false, then every filter driver the repository's
// configuration defines made empty and not required (the names read once per
// request and root), with standard input null, both outputs piped,
// GIT_TERMINAL_PROMPT=0, GIT_OPTIONAL_LOCKS=0, GIT_NO_LAZY_FETCH=1, an empty
// GIT_ALLOW_PROTOCOL, and GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE,
// GIT_DIFF_OPTS, the four GIT_*_PATHSPECS mode variables and every GIT_TRACE*
// variable removed. Callers append their arguments.
platform::Command command(const std::string& root);
// The same command without the filter drivers, for queries of names and ids
// (rev-parse, merge-base, cat-file -t) that read no file's content, so that
// no filter can run from them: they need not wait for the drivers' names.
platform::Command query_command(const std::string& root);

// Reads the repository's filter driver names for the request now, so that
// reads started side by side afterwards do not each read them.
void read_filter_drivers(const std::string& root);

// What `read` gives, read once per request (the thread's run budget keeps it
// under `key`); read every time on a thread without a budget. Nothing read is
// not kept. An ask while another thread of the request reads the same key
// waits for that read (see InFlightRead).
std::optional<std::vector<std::string>> once_per_request(
    const std::string& key, const std::function<std::optional<std::vector<std::string>>()>& read);

// What `read` gives, kept for the rest of the request under `key` once it
// succeeds, so a read the request asks again runs once; failures are never
// kept, and without a budget every call reads. An ask while another thread
// of the request reads the same key waits for that read (see InFlightRead).
Result<std::string, GitError> remembered_output(const std::string& key,
                                                const std::function<Result<std::string, GitError>()>& read);

// Standard output as text (invalid UTF-8 replaced). git missing from the
// search path is CommandFailed; a non-zero exit fails through command_failed_error.
Result<std::string, GitError> run(const std::string& root, const std::vector<std::string>& args);
// As run, but every start failure is Io, and exit code 1 with an empty
// standard error is success with empty output (nothing matched).
Result<std::string, GitError> run_bytes(const std::string& root, const std::vector<std::string>& args);
// run, through remembered_output: for reads whose answer cannot change within
// a request (revisions named by id, listings of a revision).
Result<std::string, GitError> run_remembered(const std::string& root, const std::vector<std::string>& args);
// run and run_remembered with query_command: for queries that read no
// file's content. The answer and the failure message are run's.
Result<std::string, GitError> run_query(const std::string& root, const std::vector<std::string>& args);
Result<std::string, GitError> run_query_remembered(const std::string& root, const std::vector<std::string>& args);
// run, split at NUL with empty pieces dropped.
Result<std::vector<std::string>, GitError> run_nul_list(const std::string& root, const std::vector<std::string>& args);
// Output split at NUL, empty pieces dropped.
std::vector<std::string> nul_pieces(std::string_view output);

// A child, pipe or thread the system refused for want of memory, processes or
// file descriptors (platform::SysError::shortage): whatever the caller makes of the failure, the current
// request's answer lacks that work, and its budget is told so; not inside a
// ReadAheadScope.
void note_shortage(const platform::SysError& error);

// Marks the thread's reads, for a scope, as reads ahead of their use: one the
// system refuses is no loss of the request, since it is asked again where its
// answer is used.
class ReadAheadScope {
 public:
  ReadAheadScope();
  ~ReadAheadScope();
  ReadAheadScope(const ReadAheadScope&) = delete;
  ReadAheadScope& operator=(const ReadAheadScope&) = delete;

 private:
  bool previous_;
};

// Whether the thread is inside a ReadAheadScope (its reads' own threads take it along).
bool reads_ahead();

// Starts an adjusted command and collects its output; a start failure is Io.
// The exit code is left to the caller.
Result<ChildOutput, GitError> spawn_and_collect(const platform::Command& command);

// Both outputs drained while waiting under the thread's child deadline
// (now + request timeout, capped by the current budget's hard deadline) and
// cancel flag: Timeout (with the request timeout), Cancelled or Io.
Result<ChildOutput, GitError> collect_child_output(platform::Child& child);

// Terminates the child and waits at most 2 seconds for it.
void kill_child(platform::Child& child);

// CommandFailed "git <subcommand> failed: <line>", the line being git's first
// fatal or error line (else its first non-blank line, else "unknown error"),
// with the shallow-clone hint for an unknown revision in a shallow repository.
GitError command_failed_error(const std::string& root, const std::vector<std::string>& args,
                              std::string_view stderr_text);

// Feeds `input` to the child's standard input; join() after collecting gives
// the write error, if any.
Result<platform::StdinFeed, GitError> stdin_writer_thread(std::string input, platform::Fd write_end);

// What a child fed on standard input gave, and the error of that feeding, if any.
struct FedOutput {
  ChildOutput output;
  std::optional<platform::SysError> unfed;
};
// Starts the command with `input` on its standard input and collects its
// output as collect_child_output does; a start failure is Io. The exit code
// and the feeding's error are left to the caller.
Result<FedOutput, GitError> run_fed(platform::Command command, std::string input);

}  // namespace tavolin::git
