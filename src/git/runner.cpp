#include "git/runner.hpp"

#include <functional>
#include <set>
#include <utility>

#include "git/side_by_side.hpp"
#include "git/watched_command.hpp"
#include "platform/environment.hpp"
#include "resource/run_budget.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

constexpr std::string_view kShallowHint =
    " (this is a shallow clone, so the revision may simply be missing: run 'git fetch --deepen=1' or check out with "
    "fetch-depth: 0)";

GitError start_failure(const platform::SysError& error, bool missing_git_is_command_failed) {
  note_shortage(error);
  if (missing_git_is_command_failed && error.not_found())
    return GitError::command_failed("git is not installed or not in PATH");
  return GitError::io(error.message());
}

Result<ChildOutput, GitError> start_and_collect(const platform::Command& cmd, bool missing_git_is_command_failed) {
  // A cancelled run starts no child: its wait would end at once with this
  // answer, and a read another caller saw cancelled is not asked again.
  if (current_child_deadline().watch().cancelled()) return make_err(GitError::cancelled());
  auto child = platform::Child::spawn(cmd);
  if (!child.ok()) return make_err(start_failure(child.error(), missing_git_is_command_failed));
  return collect_child_output(child.value());
}

platform::Command with_args(platform::Command cmd, const std::vector<std::string>& args) {
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  return cmd;
}

platform::Command with_args(const std::string& root, const std::vector<std::string>& args) {
  return with_args(command(root), args);
}

std::string_view subcommand_of(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.empty() || arg[0] != '-') return arg;
  }
  return "command";
}

std::string failure_line(std::string_view stderr_text) {
  std::string_view first_non_blank;
  bool have_non_blank = false;
  size_t start = 0;
  while (start <= stderr_text.size()) {
    size_t end = stderr_text.find('\n', start);
    if (end == std::string_view::npos) end = stderr_text.size();
    std::string_view line = stderr_text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_white(line);
    if (line.size() >= 6 && (line.starts_with("fatal:") || line.starts_with("error:"))) return std::string(line);
    if (!line.empty() && !have_non_blank) {
      first_non_blank = line;
      have_non_blank = true;
    }
    start = end + 1;
  }
  return have_non_blank ? std::string(first_non_blank) : std::string("unknown error");
}

// Asked without building a failure message of its own, so it never recurses.
bool is_shallow_repository(const std::string& root) {
  auto output = start_and_collect(with_args(root, {"rev-parse", "--is-shallow-repository"}), true);
  return output.ok() && output->exit_code == 0 && util::trim_white(util::lossy_utf8(output->out)) == "true";
}

// A repository's own configuration must not start a command through a read:
// no file-system monitor, no hooks (a refresh of an index copy would run
// post-index-change), no signature check (log.showSignature runs gpg.program)
// and no fetch of a partial clone's missing object (it runs the remote's
// upload-pack or helper): an empty protocol list refuses every transport
// whatever protocol.<name>.allow the repository sets, on git without
// GIT_NO_LAZY_FETCH too. Commit texts come in UTF-8 whatever encoding the
// configuration asks, and a superproject's grep stays out of its submodules.
// The pathspec-mode variables would silently change what every listing and
// diff reports, and the trace variables would have git write where they point.
platform::Command configured_command(const std::string& root) {
  platform::Command cmd("git");
  cmd.arg("-C").arg(root);
  for (const char* setting : {"core.fsmonitor=false", "core.hooksPath=/dev/null", "log.showSignature=false",
                              "i18n.logOutputEncoding=UTF-8", "submodule.recurse=false"})
    cmd.arg("-c").arg(setting);
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  cmd.set_env("GIT_NO_LAZY_FETCH", "1");
  cmd.set_env("GIT_ALLOW_PROTOCOL", "");
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_DIFF_OPTS", "GIT_LITERAL_PATHSPECS",
                           "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"})
    cmd.remove_env(name);
  for (const auto& [name, value] : platform::environment()) {
    if (name.starts_with("GIT_TRACE")) cmd.remove_env(name);
  }
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Piped;
  cmd.stderr_mode = platform::Stdio::Piped;
  return cmd;
}

// Names defined under "filter.<name>.<key>" (includes followed); none when git
// cannot tell, since then the command it guards cannot read that configuration either.
std::optional<std::vector<std::string>> read_filter_driver_names(const std::string& root) {
  platform::Command cmd = configured_command(root);
  cmd.arg("config").arg("--get-regexp").arg("--name-only").arg("-z").arg("^filter\\.");
  auto output = start_and_collect(cmd, false);
  if (!output.ok()) return std::nullopt;
  if (output->exit_code == 1) return std::vector<std::string>{};  // no filter configured
  if (output->exit_code != 0) return std::nullopt;
  std::set<std::string> names;
  for (const std::string& key : nul_pieces(output->out)) {
    const size_t first = key.find('.'), last = key.rfind('.');
    if (first != std::string::npos && last > first + 1) names.insert(key.substr(first + 1, last - first - 1));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> filter_driver_names(const std::string& root) {
  return once_per_request("filter drivers\n" + root, [&] { return read_filter_driver_names(root); })
      .value_or(std::vector<std::string>{});
}

constexpr std::string_view kEmptyValueVariable = "TAVOLIN_GIT_EMPTY_VALUE";
constexpr std::string_view kFalseValueVariable = "TAVOLIN_GIT_FALSE_VALUE";

// "-c" splits at the first "=", so a name holding one takes its values from
// the environment ("--config-env" splits at the last).
void set_config(platform::Command& cmd, const std::string& key, std::string_view value) {
  if (key.find('=') == std::string::npos) {
    cmd.arg("-c").arg(key + "=" + std::string(value));
    return;
  }
  const std::string_view variable = value.empty() ? kEmptyValueVariable : kFalseValueVariable;
  cmd.set_env(std::string(variable), std::string(value));
  cmd.arg("--config-env=" + key + "=" + std::string(variable));
}

// Every driver the attributes could name runs nothing: empty commands, and
// not required, so the content passes through unchanged.
void neutralise_filters(platform::Command& cmd, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string prefix = "filter." + name + ".";
    for (const char* key : {"clean", "smudge", "process"}) set_config(cmd, prefix + key, "");
    set_config(cmd, prefix + "required", "false");
  }
}

}  // namespace

std::optional<std::vector<std::string>> once_per_request(
    const std::string& key, const std::function<std::optional<std::vector<std::string>>()>& read) {
  resource::BudgetHandle budget = resource::current_budget();
  if (!budget) return read();
  if (auto known = budget->remembered_texts(key)) return known;
  const InFlightRead reading(key);
  if (auto known = budget->remembered_texts(key)) return known;  // read while waiting
  std::optional<std::vector<std::string>> texts = read();
  if (texts) budget->remember_texts(key, *texts);
  return texts;
}

Result<std::string, GitError> remembered_output(const std::string& key,
                                                const std::function<Result<std::string, GitError>()>& read) {
  resource::BudgetHandle budget = resource::current_budget();
  if (!budget) return read();
  if (auto known = budget->remembered_texts(key)) return std::move(known->front());
  const InFlightRead reading(key);
  if (auto known = budget->remembered_texts(key)) return std::move(known->front());  // read while waiting
  auto output = read();
  if (output.ok()) budget->remember_texts(key, {output.value()});
  return output;
}

namespace {
thread_local bool reading_ahead = false;

bool past(const std::optional<platform::Instant>& deadline) { return deadline && platform::now() >= *deadline; }

// The run budget polled while a child runs, so that a long wait shows in the
// poll watch and the run's own deadline, passing during the wait, ends the
// child at once (a cancel ends it through the flag). A child started when that
// deadline had already passed is one of a stopped run's last reads: it is left
// to the child deadline, as before.
std::function<bool()> budget_poll(resource::BudgetHandle budget) {
  if (!budget) return {};
  const bool past_at_start = past(budget->deadline());
  return [budget = std::move(budget), past_at_start] {
    budget->check();
    return past_at_start || !past(budget->deadline());
  };
}
}  // namespace

ReadAheadScope::ReadAheadScope() : previous_(std::exchange(reading_ahead, true)) {}
ReadAheadScope::~ReadAheadScope() { reading_ahead = previous_; }
bool reads_ahead() { return reading_ahead; }

void note_shortage(const platform::SysError& error) {
  if (reading_ahead || !error.shortage()) return;
  if (resource::BudgetHandle budget = resource::current_budget()) budget->record_shortage();
}

void read_filter_drivers(const std::string& root) { filter_driver_names(root); }

platform::Command command(const std::string& root) {
  platform::Command cmd = configured_command(root);
  neutralise_filters(cmd, filter_driver_names(root));
  return cmd;
}


platform::Command query_command(const std::string& root) { return configured_command(root); }

namespace {

Result<std::string, GitError> run_text(const platform::Command& cmd, const std::string& root,
                                       const std::vector<std::string>& args) {
  auto output = start_and_collect(cmd, true);
  if (!output.ok()) return make_err(std::move(output).error());
  if (output->exit_code != 0) return make_err(command_failed_error(root, args, util::lossy_utf8(output->err)));
  return util::lossy_utf8_moved(std::move(output->out));
}

std::string remembered_key(const std::string& root, const std::vector<std::string>& args) {
  std::string key = "git output\n" + root;
  for (const std::string& arg : args) key.append(1, '\0').append(arg);
  return key;
}

}  // namespace

Result<std::string, GitError> run(const std::string& root, const std::vector<std::string>& args) {
  return run_text(with_args(root, args), root, args);
}

Result<std::string, GitError> run_query(const std::string& root, const std::vector<std::string>& args) {
  return run_text(with_args(query_command(root), args), root, args);
}

Result<std::string, GitError> run_bytes(const std::string& root, const std::vector<std::string>& args) {
  auto output = start_and_collect(with_args(root, args), false);
  if (!output.ok()) return make_err(std::move(output).error());
  if (output->exit_code == 1 && output->err.empty()) return std::string();
  if (output->exit_code != 0) return make_err(command_failed_error(root, args, util::lossy_utf8(output->err)));
  return util::lossy_utf8_moved(std::move(output->out));
}

Result<std::string, GitError> run_remembered(const std::string& root, const std::vector<std::string>& args) {
  return remembered_output(remembered_key(root, args), [&] { return run(root, args); });
}

Result<std::string, GitError> run_query_remembered(const std::string& root, const std::vector<std::string>& args) {
  return remembered_output(remembered_key(root, args), [&] { return run_query(root, args); });
}

Result<std::vector<std::string>, GitError> run_nul_list(const std::string& root, const std::vector<std::string>& args) {
  auto text = run(root, args);
  if (!text.ok()) return make_err(std::move(text).error());
  return nul_pieces(text.value());
}

std::vector<std::string> nul_pieces(std::string_view output) {
  std::vector<std::string> pieces;
  while (!output.empty()) {
    size_t end = output.find('\0');
    if (end == std::string_view::npos) end = output.size();
    if (end > 0) pieces.emplace_back(output.substr(0, end));
    output.remove_prefix(std::min(output.size(), end + 1));
  }
  return pieces;
}

Result<ChildOutput, GitError> spawn_and_collect(const platform::Command& cmd) { return start_and_collect(cmd, false); }

Result<ChildOutput, GitError> collect_child_output(platform::Child& child) {
  const ChildDeadline deadline = current_child_deadline();
  platform::Watch watch = deadline.watch();
  watch.keep_going = budget_poll(resource::current_budget());
  auto collected = platform::collect_output(child, watch, kStderrLimit);
  if (collected.ok()) {
    platform::Collected& c = collected.value();
    return ChildOutput{std::move(c.out), std::move(c.err), c.exit_code};
  }
  const platform::CollectError& error = collected.error();
  switch (error.kind) {
    case platform::CollectError::Kind::Cancelled: return make_err(GitError::cancelled());
    case platform::CollectError::Kind::Timeout: return make_err(GitError::timeout(resource::request_timeout()));
    case platform::CollectError::Kind::Io:
      note_shortage(error.error);
      return make_err(GitError::io(error.error.message()));
    case platform::CollectError::Kind::ReaderLost: return make_err(GitError::io("git pipe reader thread panicked"));
  }
  return make_err(GitError::io("unknown collection failure"));
}

void kill_child(platform::Child& child) { platform::terminate(child); }

GitError command_failed_error(const std::string& root, const std::vector<std::string>& args,
                              std::string_view stderr_text) {
  const std::string line = failure_line(stderr_text);
  std::string message = "git " + std::string(subcommand_of(args)) + " failed: " + line;
  if (line.find("unknown revision") != std::string::npos && is_shallow_repository(root)) message += kShallowHint;
  return GitError::command_failed(std::move(message));
}

Result<platform::StdinFeed, GitError> stdin_writer_thread(std::string input, platform::Fd write_end) {
  auto feed = platform::StdinFeed::start(std::move(write_end), std::move(input));
  if (!feed.ok()) {
    note_shortage(feed.error());
    return make_err(GitError::io(feed.error().message()));
  }
  return std::move(feed).value();
}

Result<FedOutput, GitError> run_fed(platform::Command command, std::string input) {
  command.stdin_mode = platform::Stdio::Piped;
  auto child = platform::Child::spawn(command);
  if (!child.ok()) {
    note_shortage(child.error());
    return make_err(GitError::io(child.error().message()));
  }
  auto feed = stdin_writer_thread(std::move(input), std::move(child->stdin_pipe));
  if (!feed.ok()) {
    kill_child(child.value());
    return make_err(std::move(feed).error());
  }
  auto output = collect_child_output(child.value());
  std::optional<platform::SysError> unfed = feed->join();
  if (!output.ok()) return make_err(std::move(output).error());
  return FedOutput{std::move(output).value(), std::move(unfed)};
}

}  // namespace tavolin::git
