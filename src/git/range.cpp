#include "git/range.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "env/env.hpp"
#include "git/checks.hpp"
#include "git/queries.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/canonical_path.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "resource/run_budget.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

constexpr std::string_view kStagedFailurePrefix =
    "cannot analyse the staged changes: the index cannot be written as a tree (unmerged entries? resolve them and "
    "stage the result) \xE2\x80\x94 ";

const util::Regex& duration_component() {
  static const util::Regex re(
      R"((?i)^(\d{1,9})\s*(weeks?|w|days?|d|hours?|hrs?|h|minutes?|mins?|m|seconds?|secs?|s))");
  return re;
}

const util::Regex& duration_window() {
  static const util::Regex re(
      R"((?i)^\d+(\.\d+)?\s*(weeks?|w|days?|d|hours?|hrs?|h|minutes?|mins?|m|seconds?|secs?|s)(\s*\d+(\.\d+)?\s*(weeks?|w|days?|d|hours?|hrs?|h|minutes?|mins?|m|seconds?|secs?|s))*$)");
  return re;
}

const util::Regex& range_split() {
  static const util::Regex re(R"(^\s*(\S+?)(\.\.\.?)(\S*?)\s*$)");
  return re;
}

uint64_t unit_seconds(std::string unit) {
  for (char& c : unit) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (unit == "w" || unit == "week" || unit == "weeks") return 604800;
  if (unit == "d" || unit == "day" || unit == "days") return 86400;
  if (unit == "h" || unit == "hr" || unit == "hrs" || unit == "hour" || unit == "hours") return 3600;
  if (unit == "m" || unit == "min" || unit == "mins" || unit == "minute" || unit == "minutes") return 60;
  return 1;
}

// The window's length in seconds when the whole text is count-and-unit components.
std::optional<uint64_t> scan_duration(std::string_view text) {
  uint64_t total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto m = duration_component().find(rest);
    if (!m) return std::nullopt;
    auto count = env::parse_unsigned(*m->group(rest, 1));
    if (!count) return std::nullopt;
    uint64_t seconds = 0;
    if (__builtin_mul_overflow(*count, unit_seconds(std::string(*m->group(rest, 2))), &seconds) ||
        __builtin_add_overflow(total, seconds, &total))
      return std::nullopt;
    rest = util::trim_white_start(rest.substr(m->end));
  }
  return total;
}

// Whether the text would be read as a duration window, were it no branch or tag.
bool looks_like_window(const std::string& t) {
  return !t.empty() && (scan_duration(t) || duration_window().matches_anywhere(t));
}

bool stops_the_run(const GitError& error) {
  return error.kind() == GitError::Kind::Timeout || error.kind() == GitError::Kind::Cancelled;
}

// Whether `text` names a commit; Timeout and Cancelled are passed on.
Result<bool, GitError> names_commit(const std::string& root, const std::string& text) {
  if (!validate_rev_arg(text).ok()) return false;
  auto verified = run_query(root, {"rev-parse", "--verify", "--quiet", text + "^{commit}"});
  if (!verified.ok() && stops_the_run(verified.error())) return make_err(std::move(verified).error());
  return verified.ok();
}

// Whether the window starts before 1970: git's "N seconds ago" would wrap there
// and find HEAD, while no commit can be that old.
bool reaches_before_epoch(uint64_t seconds) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(platform::wall_now().time_since_epoch());
  return since_epoch.count() < 0 || seconds > static_cast<uint64_t>(since_epoch.count());
}

// The newest commit older than the window, else the empty tree (no commit found).
Result<std::string, GitError> window_base(const std::string& root, uint64_t seconds) {
  if (reaches_before_epoch(seconds)) return empty_tree_id(root);
  auto found = run(root, {"rev-list", "-1", "--before=" + std::to_string(seconds) + " seconds ago", "HEAD", "--"});
  if (!found.ok() && stops_the_run(found.error())) return make_err(std::move(found).error());
  if (found.ok()) {
    std::string_view id = util::trim_white(found.value());
    if (!id.empty()) return std::string(id);
  }
  return empty_tree_id(root);
}

std::string verified_key(const std::string& root, const std::string& rev) {
  return "verified commit\n" + root + '\0' + rev;
}

// `rev` names the commit `id` for the rest of the request, and so does the id
// itself: later verifications of either need no child.
void remember_commit(const std::string& root, const std::string& rev, const std::string& id) {
  resource::BudgetHandle budget = resource::current_budget();
  if (!budget || id.empty()) return;
  budget->remember_texts(verified_key(root, rev), {id});
  budget->remember_texts(verified_key(root, id), {id});
}

bool is_hex_tree_candidate(std::string_view text) {
  if (text.size() < 7) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return validate_rev_arg(text).ok();
}

ResolvedRange plain_range(std::string text) { return {std::move(text), std::nullopt, false}; }

// Remembered for the request, as the verifications are, so that the reads
// started ahead of the resolution are the ones it takes.
Result<std::string, GitError> merge_base_of(const std::string& root, const std::string& left, const std::string& right) {
  return run_query_remembered(root, {"merge-base", left + "^{commit}", right + "^{commit}"});
}

bool names_tree(const std::string& root, const std::string& text) {
  auto type = run_query_remembered(root, {"cat-file", "-t", text});
  return type.ok() && util::trim_white(type.value()) == "tree";
}

// The queries that decide a two-sided range: the merge base and the
// verifications, beside the test for a tree on the right.
struct TwoSidedAnswers {
  std::optional<std::string> base, head;
  std::optional<Result<std::string, GitError>> merge_base;
  bool right_is_tree = false;
};

std::vector<std::function<void()>> two_sided_reads(const std::string& root, const std::string& left,
                                                   const std::string& right, TwoSidedAnswers& answers) {
  std::vector<std::function<void()>> reads = {[&answers, root, left] { answers.base = verify_rev(root, left); },
                                              [&answers, root, right] { answers.head = verify_rev(root, right); }};
  if (validate_rev_arg(left).ok() && validate_rev_arg(right).ok())
    reads.insert(reads.begin(),
                 [&answers, root, left, right] { answers.merge_base = merge_base_of(root, left, right); });
  if (is_hex_tree_candidate(right))
    reads.insert(reads.begin(), [&answers, root, right] { answers.right_is_tree = names_tree(root, right); });
  return reads;
}

ResolvedRange resolve_two_sided(const std::string& root, const std::string& t, const std::string& left,
                                const std::string& right) {
  // A tree fails the merge base and the right side's verification, and the
  // left side's is the one its snapshot makes.
  TwoSidedAnswers answers;
  run_side_by_side(two_sided_reads(root, left, right, answers));
  auto& [base, head, merge_base, right_is_tree] = answers;
  if (right_is_tree) return {t, verify_rev_of(left, right, root), false};
  if (!base || !head) return plain_range(t);
  if (!merge_base) merge_base = run(root, {"merge-base", *base, *head});
  if (!merge_base->ok()) return plain_range(t);
  std::string base_id(util::trim_white(merge_base->value()));
  remember_commit(root, base_id, base_id);
  return plain_range(base_id + ".." + *head);
}

Result<ResolvedRange, GitError> resolve_staged(const std::string& root) {
  // A bare repository has no index to stage into: git's refusal is the
  // answer, not a change that deletes every file.
  if (auto work_tree = ensure_work_tree_or_none(root); !work_tree.ok()) return make_err(std::move(work_tree).error());
  auto snapshot = write_index_tree(root, {});
  if (!snapshot.ok()) {
    const GitError& error = snapshot.error();
    if (error.kind() == GitError::Kind::CommandFailed)
      return make_err(GitError::command_failed(std::string(kStagedFailurePrefix) + error.text()));
    return make_err(std::move(snapshot).error());
  }
  IndexSnapshot taken = std::move(snapshot).value();
  std::string range = taken.base + ".." + taken.tree;
  return ResolvedRange{std::move(range), std::move(taken), false};
}

std::atomic<uint64_t> temp_index_counter{0};

GitError io_error(int code) { return GitError::io(platform::SysError{code}.message()); }

std::string parent_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A private directory (mode 0700) beside the repository's index, holding the
// temporary copy; both go when the snapshot ends, however it ends.
class TempIndex {
 public:
  static Result<TempIndex, GitError> create(const std::string& index_path) {
    const std::string name = "tavolin-plan-" + std::to_string(getpid()) + "-" + std::to_string(temp_index_counter++);
    std::string dir_template = pathutil::to_backslashes(parent_dir(index_path), name + "-XXXXXX");
    if (mkdtemp(dir_template.data()) == nullptr) return make_err(io_error(errno));
    TempIndex temp;
    temp.dir_ = dir_template;
    temp.path_ = pathutil::to_backslashes(dir_template, name + ".index");
    return temp;
  }
  TempIndex(TempIndex&& other) noexcept : dir_(std::move(other.dir_)), path_(std::move(other.path_)) {
    other.dir_.clear();
  }
  TempIndex& operator=(TempIndex&&) = delete;
  ~TempIndex() {
    if (dir_.empty()) return;
    remove_temp_index(path_);
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  TempIndex() = default;
  std::string dir_, path_;
};

// The copy keeps the index's modification time: git's racy-clean check compares
// entry times with it, and a later time would make git trust the stat data of a
// file rewritten with the same size in the same second as the last index write.
Status<GitError> keep_index_time(int source, int target) {
  struct stat info {};
  if (::fstat(source, &info) != 0) return make_err(io_error(errno));
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(target, times) != 0) return make_err(io_error(errno));
  return Unit{};
}

// Copies the index when it exists; a missing index leaves git an empty one.
Status<GitError> copy_index(const std::string& from, const std::string& to) {
  platform::Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) {
    const int open_error = errno;
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return Unit{};
    return make_err(io_error(open_error));
  }
  platform::Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target) return make_err(io_error(errno));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(source.get(), buffer, sizeof buffer);
    if (n == 0) return keep_index_time(source.get(), target.get());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_err(io_error(errno));
    }
    if (auto failed = platform::write_all(target.get(), std::string_view(buffer, static_cast<size_t>(n))))
      return make_err(GitError::io(failed->message()));
  }
}

// The index copied to a temporary one beside `placed_as`; a copy that could
// not be written whole is removed again.
Result<TempIndex, GitError> copied_index(const std::string& index_path, const std::string& placed_as) {
  auto temp = TempIndex::create(placed_as);
  if (!temp.ok()) return temp;
  if (auto copied = copy_index(index_path, temp->path()); !copied.ok()) return make_err(std::move(copied).error());
  return temp;
}

// Where the repository's index lives, asked once per request.
Result<std::string, GitError> index_path_of(const std::string& root) {
  std::optional<GitError> failure;
  auto path = once_per_request("index path\n" + root, [&]() -> std::optional<std::vector<std::string>> {
    auto located = run(root, {"rev-parse", "--git-path", "index"});
    if (!located.ok()) {
      failure = std::move(located).error();
      return std::nullopt;
    }
    return std::vector<std::string>{pathutil::to_backslashes(root, util::trim_white(located.value()))};
  });
  if (!path) return make_err(std::move(*failure));
  return std::move(path->front());
}

// The repository's index copied to a temporary one beside it, or in the
// temporary directory when the copy cannot be made there (a read-only
// checkout, a full file system): the outer error is git's, finding the index;
// the inner one says that no copy could be written anywhere.
Result<Result<TempIndex, GitError>, GitError> index_copy(const std::string& root) {
  auto located = index_path_of(root);
  if (!located.ok()) return make_err(std::move(located).error());
  const std::string& index_path = located.value();
  auto beside = copied_index(index_path, index_path);
  if (beside.ok()) return beside;
  return copied_index(index_path, pathutil::to_backslashes(platform::temp_directory(), "index"));
}

std::string rebuilt_path(std::string_view printed) {
  std::string out = printed.starts_with('/') ? "/" : "";
  size_t start = 0;
  bool first = true;
  while (start <= printed.size()) {
    size_t end = printed.find('/', start);
    if (end == std::string_view::npos) end = printed.size();
    std::string_view part = printed.substr(start, end - start);
    start = end + 1;
    if (part.empty() || (part == "." && !first)) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
    first = false;
  }
  return out;
}

}  // namespace

namespace {

// Whether `root` holds the repository's git directory (or its link): then it
// is the top level, where the request's own reads are made.
bool holds_git_dir(const std::string& root) {
  struct stat entry {};
  return lstat(pathutil::to_backslashes(root, ".git").c_str(), &entry) == 0;
}

}  // namespace

std::optional<std::string> read_range_ahead(const std::string& repo_dir, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto canonical = platform::canonicalize_without_verbatim_prefix(repo_dir);
  const std::string root = canonical.ok() ? std::move(canonical).value() : repo_dir;
  const bool top_level = holds_git_dir(root);
  std::vector<std::function<void()>> reads;
  // The walk for the untracked files, among which the project's ignore files
  // are found (and a range against the work tree lists its new files), asks
  // no revision: on a large tree it is the slowest read before the first
  // ignore check, so it starts beside the search for the top level.
  if (top_level) reads.emplace_back([root] { (void)untracked_files(root, {}); });
  const std::string t(util::trim_white(*text));
  std::optional<std::pair<std::string, std::string>> sides;
  if (t != "staged" && t != "--cached" && !looks_like_window(t)) sides = split_range(t);
  auto answers = std::make_shared<TwoSidedAnswers>();  // kept by every read, whichever ends last
  if (sides) {
    std::vector<std::function<void()>> sided = two_sided_reads(root, sides->first, sides->second, *answers);
    reads.insert(reads.end(), std::make_move_iterator(sided.begin()), std::make_move_iterator(sided.end()));
  }
  for (std::function<void()>& read : reads) {
    read = [answers, read = std::move(read)] {
      ReadAheadScope ahead;
      read();
    };
  }
  start_in_background(reads);
  if (!top_level) return std::nullopt;
  return root;
}

Result<ResolvedRange, GitError> resolve_diff_range(const std::string& root, const std::optional<std::string>& text) {
  if (!text) return ResolvedRange{};
  const std::string t(util::trim_white(*text));
  if (t == "staged" || t == "--cached") return resolve_staged(root);

  if (looks_like_window(t)) {
    // A branch or tag whose name looks like a window wins over the window.
    auto is_commit = names_commit(root, t);
    if (!is_commit.ok()) return make_err(std::move(is_commit).error());
    if (is_commit.value()) return plain_range(t);
    const std::optional<uint64_t> window = scan_duration(t);
    if (!window) return make_err(GitError::invalid_duration(t));
    auto base = window_base(root, *window);
    if (!base.ok()) return make_err(std::move(base).error());
    return ResolvedRange{std::move(base).value(), std::nullopt, true};
  }

  auto sides = split_range(t);
  if (!sides) return plain_range(t);
  return resolve_two_sided(root, t, sides->first, sides->second);
}

std::optional<RangeSides> range_sides(std::string_view text) {
  auto m = range_split().find(text);
  if (!m) return std::nullopt;
  auto side = [](std::string_view written) -> std::optional<std::string> {
    std::string_view trimmed = util::trim_white(written);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  };
  return RangeSides{side(*m->group(text, 1)), side(m->group(text, 3).value_or(""))};
}

std::optional<std::pair<std::string, std::string>> split_range(std::string_view text) {
  std::optional<RangeSides> sides = range_sides(text);
  if (!sides) return std::nullopt;
  return std::make_pair(sides->base.value_or(""), sides->head.value_or("HEAD"));
}

std::optional<std::string> verify_rev(const std::string& root, const std::string& rev) {
  if (!validate_rev_arg(rev).ok()) return std::nullopt;
  const std::string key = verified_key(root, rev);
  resource::BudgetHandle budget = resource::current_budget();
  auto known = [&]() -> std::optional<std::string> {
    if (!budget) return std::nullopt;
    if (auto texts = budget->remembered_texts(key)) return std::move(texts->front());
    return std::nullopt;
  };
  if (auto id = known()) return id;
  const InFlightRead reading(key);  // a verification started ahead is waited for, not asked again
  if (auto id = known()) return id;
  auto verified = run_query(root, {"rev-parse", "--verify", "--quiet", rev + "^{commit}"});
  if (!verified.ok()) return std::nullopt;
  std::string id(util::trim_white(verified.value()));
  if (id.empty()) return std::nullopt;
  remember_commit(root, rev, id);
  return id;
}

IndexSnapshot verify_rev_of(const std::string& left, const std::string& tree, const std::string& root) {
  return {left, tree, verify_rev(root, left)};
}

std::string empty_tree_id(const std::string& root) {
  auto format = run_query(root, {"rev-parse", "--show-object-format"});
  if (format.ok() && util::trim_white(format.value()) == "sha256") return std::string(EMPTY_TREE_SHA256);
  return std::string(EMPTY_TREE_SHA1);
}

Result<IndexSnapshot, GitError> write_index_tree(const std::string& root, const std::vector<IndexStep>& steps) {
  std::optional<std::string> head = verify_rev(root, "HEAD");
  auto copy = index_copy(root);
  if (!copy.ok()) return make_err(std::move(copy).error());
  auto& temp = copy.value();
  if (!temp.ok()) return make_err(std::move(temp).error());
  const std::string& temp_path = temp->path();
  for (size_t i = 0; i < steps.size() && i < 2; ++i) {
    auto done = run_with_index_file(steps[i].dir, temp_path, steps[i].args);
    if (!done.ok()) return make_err(std::move(done).error());
  }
  auto tree = run_with_index_file(root, temp_path, {"write-tree"});
  if (!tree.ok()) return make_err(std::move(tree).error());
  std::string base = head ? *head : empty_tree_id(root);
  return IndexSnapshot{std::move(base), std::string(util::trim_white(tree.value())), head};
}

void read_index_path(const std::string& root) { (void)index_path_of(root); }

Result<std::string, GitError> run_on_index_copy(const std::string& root, const std::vector<std::string>& args) {
  auto copy = index_copy(root);
  if (!copy.ok()) return make_err(std::move(copy).error());
  // No copy could be written anywhere (full file systems): the read runs on
  // the index itself, as reads did before the copies.
  if (!copy->ok()) return run(root, args);
  return run_with_index_file(root, copy->value().path(), args);
}

Result<std::string, GitError> run_with_index_file(const std::string& dir, const std::string& index_file,
                                                  const std::vector<std::string>& args) {
  platform::Command cmd = command(dir);
  cmd.set_env("GIT_INDEX_FILE", index_file);
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto output = spawn_and_collect(cmd);
  if (!output.ok()) return make_err(std::move(output).error());
  if (output->exit_code != 0) return make_err(command_failed_error(dir, args, util::lossy_utf8(output->err)));
  return util::lossy_utf8_moved(std::move(output->out));
}

void remove_temp_index(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + ".lock").c_str());
}

std::optional<std::string> repo_toplevel(const std::string& root) {
  // Read as bytes: a directory name that is not UTF-8 must reach the next git run whole.
  platform::Command cmd = query_command(root);
  cmd.arg("rev-parse").arg("--show-toplevel");
  auto printed = spawn_and_collect(cmd);
  if (!printed.ok() || printed->exit_code != 0) return std::nullopt;
  const std::string top(util::trim_white(printed->out));
  if (top.empty()) return std::nullopt;
  if (auto canonical_top = platform::canonicalize_without_verbatim_prefix(top); canonical_top.ok())
    return std::move(canonical_top).value();
  return rebuilt_path(top);
}

std::vector<std::string> ancestor_prefixes(std::string_view path) {
  std::vector<std::string> prefixes;
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    prefixes.emplace_back(path);
  }
  return prefixes;
}

std::vector<std::string> explicit_repo_args(const std::optional<std::string>& root) {
  if (!root) return {};
  return {"--git-dir=" + pathutil::to_backslashes(*root, ".git"), "--work-tree=" + *root};
}

}  // namespace tavolin::git
