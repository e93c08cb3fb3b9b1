#include "git/ignore.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <unordered_set>

#include "git/checks.hpp"
#include "git/diff.hpp"
#include "git/queries.hpp"
#include "git/range.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

constexpr std::string_view kIgnoreFileName = ".tavolin/ignore";
constexpr int kTempFileAttempts = 8;
// A check-ignore child takes a few milliseconds to start and some
// microseconds per path: long queries are worth several children (a large
// tree's candidates took 140 ms in one child, 27 ms in eight).
constexpr size_t kPathsPerChild = 2048;
constexpr size_t kMaxChildren = 8;

std::atomic<uint64_t> temp_file_counter{0};
std::atomic<uint64_t> scratch_counter{0};

// "tavolin-<kind>-<pid>-<n>-<nanos>": unique across threads and processes.
std::string unique_name(std::string_view kind, uint64_t n, uint32_t nanos) {
  return "tavolin-" + std::string(kind) + "-" + std::to_string(getpid()) + "-" + std::to_string(n) + "-" +
         std::to_string(nanos);
}

IgnoreAnswer all_ignored(const std::vector<std::string>& paths) {
  IgnoreAnswer answer;
  for (const std::string& path : paths) answer[path] = false;
  return answer;
}

// Glob and line-start characters of a directory name stay literal in a pattern.
std::string escaped_prefix(std::string_view prefix) {
  std::string out;
  for (char c : prefix) {
    if (c == '\\' || c == '*' || c == '?' || c == '[' || c == '!' || c == '#') out += '\\';
    out += c;
  }
  return out;
}

// A repository of its own for a root outside git, so that git can still
// evaluate the root's ignore files; initialised under the run's deadline.
std::optional<platform::PrivateTempDir> scratch_repository() {
  const uint32_t nanos = platform::wall_subsec_nanos();
  auto dir = platform::PrivateTempDir::create(unique_name("scratch-git", scratch_counter++, nanos) + "-");
  if (!dir.ok()) return std::nullopt;
  platform::Command init = command(dir->path());
  init.arg("init").arg("-q").arg(dir->path());
  auto done = spawn_and_collect(init);
  if (!done.ok() || done->exit_code != 0) return std::nullopt;
  return std::move(dir).value();
}

// Whether git can evaluate ignore rules at the root with `repo_args` (a root
// outside git gets a scratch repository, kept in `scratch`); why not, if not.
Status<GitError> open_repository(const std::string& root, std::optional<platform::PrivateTempDir>& scratch) {
  auto first = ensure_repo(root);
  if (first.ok() && first.value()) return Unit{};
  if (first.ok()) scratch = scratch_repository();
  if (scratch) return Unit{};
  auto again = ensure_repo(root);
  if (!again.ok()) return make_err(std::move(again).error());
  if (!again.value()) return make_err(GitError::io("no scratch repository for a root outside git"));
  return Unit{};
}

// The scratch repository's git directory with the root as its work tree.
std::vector<std::string> scratch_args(const std::optional<platform::PrivateTempDir>& scratch, const std::string& root) {
  if (!scratch) return {};
  return {"--git-dir=" + scratch->child(".git"), "--work-tree=" + root};
}

// The project's ignore files, untracked ones that git's rules let through
// and those of the index.
std::vector<std::string> ignore_file_listing(const std::vector<std::string>& repo_args) {
  std::vector<std::string> args = repo_args;
  args.insert(args.end(), {"ls-files", "-z", "--cached", "--others", "--exclude-standard", "--",
                           ":(glob)**/.tavolin/ignore"});
  return args;
}

const std::vector<std::string> kIndexIgnoreFileListing = {"ls-files", "-z", "--cached", "--",
                                                          ":(glob)**/.tavolin/ignore"};

// The paths the listing's glob "**/.tavolin/ignore" matches.
bool is_project_ignore_file(std::string_view path) {
  if (!path.ends_with(kIgnoreFileName)) return false;
  return path.size() == kIgnoreFileName.size() || path[path.size() - kIgnoreFileName.size() - 1] == '/';
}

// What ignore_file_listing lists for a repository, in its order (the work
// tree's untracked files, then the index's), without a second walk of the
// work tree: the untracked ones are picked from the request's listing of
// every untracked file.
Result<std::string, GitError> repository_ignore_files(const std::string& root) {
  auto untracked = untracked_files(root, {});
  if (!untracked.ok()) return make_err(std::move(untracked).error());
  auto indexed = run_remembered(root, kIndexIgnoreFileListing);
  if (!indexed.ok()) return make_err(std::move(indexed).error());
  std::string listed;
  for (const std::string& entry : nul_pieces(untracked.value())) {
    if (is_project_ignore_file(entry)) listed.append(entry).push_back('\0');
  }
  return listed + indexed.value();
}

// The rewritten patterns of every listed ".tavolin/ignore" file; a bare
// repository has none.
struct ProjectRules {
  std::vector<std::string> patterns;
  bool bare = false;
};

// The project's rules; an error when they cannot be known (the listing failed
// outside a bare repository, or a file cannot be read).
Result<ProjectRules, GitError> project_rules(const std::string& root, const std::vector<std::string>& repo_args) {
  // Asked for the changed files and again for the candidates.
  auto listed =
      repo_args.empty() ? repository_ignore_files(root) : run_remembered(root, ignore_file_listing(repo_args));
  if (!listed.ok()) {
    auto bare = run(root, {"rev-parse", "--is-bare-repository"});
    if (bare.ok() && util::trim_white(bare.value()) == "true") return ProjectRules{{}, true};
    return make_err(std::move(listed).error());
  }
  ProjectRules rules;
  std::vector<std::string>& patterns = rules.patterns;
  for (const std::string& entry : nul_pieces(listed.value())) {
    const std::string relative = unquote_path(entry);
    if (!relative.ends_with(kIgnoreFileName) || !stays_inside(relative)) continue;
    auto text = platform::read_file_beneath(root, relative);
    if (!text.ok()) note_shortage(platform::SysError{text.error().code});
    if (!text.ok() || !util::is_valid_utf8(text.value())) return make_err(GitError::io("cannot read " + relative));
    std::string_view prefix = std::string_view(relative).substr(0, relative.size() - kIgnoreFileName.size());
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    util::for_each_line(text.value(), [&](std::string_view line) {
      if (auto pattern = rewrite_ignore_line(prefix, line)) patterns.push_back(std::move(*pattern));
    });
  }
  return rules;
}

// The asked paths (those of `plain` not already asked), then each of their
// ancestor directories once, outermost first. The ancestors are views into
// the asked paths: a large tree's query built as an ordered set of copies
// held up its listing by tens of ms.
std::string query_input(const std::vector<std::string>& paths, const std::vector<std::string>& plain) {
  std::unordered_set<std::string_view> seen(paths.begin(), paths.end());
  std::string input;
  for (const std::string& path : paths) input.append(path).push_back('\0');
  for (const std::string& path : plain) {
    if (seen.insert(path).second) input.append(path).push_back('\0');
  }
  for (const std::vector<std::string>* list : {&paths, &plain}) {
    for (const std::string_view path : *list) {
      for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const std::string_view ancestor = path.substr(0, slash);
        if (seen.insert(ancestor).second) input.append(ancestor).push_back('\0');
      }
    }
  }
  return input;
}

// Path -> "source:line:pattern" of the rule that ignores it.
using Matches = std::map<std::string, std::string>;

Matches parse_matches(std::string_view output) {
  std::vector<std::string_view> fields;
  for (size_t start = 0; start <= output.size();) {
    size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    fields.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  if (!fields.empty() && fields.back().empty()) fields.pop_back();
  Matches matches;
  for (size_t i = 0; i + 4 <= fields.size(); i += 4) {
    const std::string_view source = fields[i], line = fields[i + 1], pattern = fields[i + 2], path = fields[i + 3];
    if (path.empty() || pattern.starts_with('!')) continue;  // a negation that matched un-ignores
    matches.emplace(std::string(path), std::string(source) + ":" + std::string(line) + ":" + std::string(pattern));
  }
  return matches;
}

// One check-ignore over the query paths, fed on standard input; why not,
// when it cannot run to a normal end.
Result<Matches, GitError> run_check_ignore(const std::string& root, const std::vector<std::string>& repo_args,
                                           const std::optional<TempListFile>& excludes, std::string input) {
  platform::Command cmd = command(root);
  if (excludes) cmd.arg("-c").arg("core.excludesFile=" + excludes->path());
  cmd.args.insert(cmd.args.end(), repo_args.begin(), repo_args.end());
  for (const char* arg : {"check-ignore", "--no-index", "-v", "-z", "--stdin"}) cmd.arg(arg);
  auto fed = run_fed(std::move(cmd), std::move(input));
  if (!fed.ok()) return make_err(std::move(fed).error());
  if (fed->unfed) return make_err(GitError::io(fed->unfed->message()));
  const ChildOutput& output = fed->output;
  if (output.exit_code > 1) return make_err(command_failed_error(root, {"check-ignore"}, util::lossy_utf8(output.err)));
  return parse_matches(util::lossy_utf8(output.out));
}

// The query cut at path ends into about equal parts of at least
// kPathsPerChild paths each, at most kMaxChildren of them.
std::vector<std::string> query_parts(std::string input) {
  const size_t paths = static_cast<size_t>(std::count(input.begin(), input.end(), '\0'));
  const size_t count = std::clamp<size_t>(paths / kPathsPerChild, 1, kMaxChildren);
  if (count == 1) return {std::move(input)};
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 1; i <= count && start < input.size(); ++i) {
    size_t end = input.size();
    if (i < count) end = input.find('\0', std::max(start, input.size() * i / count)) + 1;
    parts.push_back(input.substr(start, end - start));
    start = end;
  }
  return parts;
}

bool is_stop(const GitError& error) {
  return error.kind() == GitError::Kind::Timeout || error.kind() == GitError::Kind::Cancelled;
}

// Each path's match is git's answer for that path alone, so a long query is
// split among children that run side by side; a failure of any of them (a
// stop first) when one fails.
Result<Matches, GitError> check_ignore_parts(const std::string& root, const std::vector<std::string>& repo_args,
                                             const std::optional<TempListFile>& excludes, std::string input) {
  std::vector<std::string> parts = query_parts(std::move(input));
  std::vector<std::optional<Result<Matches, GitError>>> answers(parts.size());
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < parts.size(); ++i)
    jobs.emplace_back([&, i] { answers[i] = run_check_ignore(root, repo_args, excludes, std::move(parts[i])); });
  run_side_by_side(jobs);
  Matches matches;
  std::optional<GitError> failure;
  for (std::optional<Result<Matches, GitError>>& answer : answers) {
    if (answer->ok()) matches.merge(answer->value());
    else if (!failure || is_stop(answer->error())) failure = answer->error();
  }
  if (failure) return make_err(std::move(*failure));
  return matches;
}

bool repeats_an_ancestor(const std::string& path, const std::string& match, const Matches& matches) {
  for (const std::string& ancestor : ancestor_prefixes(path)) {
    auto found = matches.find(ancestor);
    if (found != matches.end() && found->second == match) return true;
  }
  return false;
}

IgnoreAnswer answer_of(const std::vector<std::string>& paths, const Matches& matches,
                       const std::optional<TempListFile>& excludes, bool own_match) {
  const std::string project_source = excludes ? excludes->path() + ":" : std::string();
  IgnoreAnswer answer;
  for (const std::string& path : paths) {
    auto found = matches.find(path);
    if (found == matches.end()) continue;
    if (excludes && found->second.starts_with(project_source)) {
      answer[path] = false;
    } else if (!own_match || !repeats_an_ancestor(path, found->second, matches)) {
      answer[path] = true;
    }
  }
  return answer;
}

}  // namespace

std::optional<TempListFile> temp_list_file(std::string_view bytes, platform::SysError* failure) {
  auto dir = platform::PrivateTempDir::create("tavolin-ignore-");
  if (!dir.ok()) return std::nullopt;
  for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
    const std::string name =
        unique_name("ignore", temp_file_counter++, platform::wall_subsec_nanos()) + ".tmp";
    std::string path = dir->child(name);
    std::optional<platform::SysError> failed = platform::create_exclusive_file(path, bytes);
    if (!failed) return TempListFile(std::move(dir).value(), std::move(path));
    if (failed->code != EEXIST) {
      if (failure != nullptr) *failure = *failed;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> rewrite_ignore_line(std::string_view prefix, std::string_view line) {
  const std::string_view text = util::trim_white_end(line);
  if (text.empty() || text[0] == '#') return std::nullopt;
  const bool negated = text[0] == '!';
  std::string_view body = negated ? text.substr(1) : text;
  std::string_view stripped = body;
  while (stripped.ends_with('/')) stripped.remove_suffix(1);
  const bool anchored = stripped.find('/') != std::string_view::npos;
  const std::string dir = escaped_prefix(prefix);
  std::string pattern;
  if (anchored) {
    while (body.starts_with('/')) body.remove_prefix(1);
    pattern = (dir.empty() ? "/" : "/" + dir + "/") + std::string(body);
  } else {
    pattern = dir.empty() ? std::string(body) : dir + "/**/" + std::string(body);
  }
  return negated ? "!" + pattern : pattern;
}

namespace {

// A bare repository has no work tree, so no ignore file of its own, and
// check-ignore refuses to run without one: git's own rules (the repository's
// exclude file, the configured excludes file) are asked with an empty one.
Result<platform::PrivateTempDir, GitError> empty_work_tree() {
  auto dir = platform::PrivateTempDir::create("tavolin-bare-work-tree-");
  if (!dir.ok()) return make_err(GitError::io(dir.error().message()));
  return std::move(dir).value();
}

// The answer, or why the rules could not be evaluated.
Result<IgnoreAnswer, GitError> evaluate_ignored(const std::string& root, const std::vector<std::string>& paths,
                                                bool own_match, const std::vector<std::string>& plain) {
  if (paths.empty() && plain.empty()) return IgnoreAnswer{};
  std::optional<platform::PrivateTempDir> scratch;
  if (auto opened = open_repository(root, scratch); !opened.ok()) return make_err(std::move(opened).error());
  std::vector<std::string> repo_args = scratch_args(scratch, root);
  auto rules = project_rules(root, repo_args);
  if (!rules.ok()) return make_err(std::move(rules).error());
  const std::vector<std::string>& patterns = rules->patterns;
  std::optional<platform::PrivateTempDir> bare_work_tree;
  if (rules->bare) {
    auto made = empty_work_tree();
    if (!made.ok()) return make_err(std::move(made).error());
    bare_work_tree = std::move(made).value();
    repo_args = {"--work-tree=" + bare_work_tree->path()};
  }
  std::optional<TempListFile> excludes;
  if (!patterns.empty()) {
    std::string joined;
    for (size_t i = 0; i < patterns.size(); ++i) joined.append(i > 0 ? "\n" : "").append(patterns[i]);
    platform::SysError failure;
    excludes = temp_list_file(joined, &failure);
    if (!excludes) {  // the project's rules could not be handed to git
      note_shortage(failure);
      return make_err(GitError::io("could not stage the project's ignore patterns"));
    }
  }
  auto matches = check_ignore_parts(root, repo_args, excludes, query_input(paths, plain));
  if (!matches.ok()) return make_err(std::move(matches).error());
  IgnoreAnswer answer = answer_of(paths, matches.value(), excludes, own_match);
  answer.merge(answer_of(plain, matches.value(), excludes, false));
  return answer;
}

// Every asked path counts as ignored: the reading of a check that could not run.
IgnoreAnswer closed_answer(const std::vector<std::string>& paths, const std::vector<std::string>& plain) {
  IgnoreAnswer answer = all_ignored(paths);
  answer.merge(all_ignored(plain));
  return answer;
}

}  // namespace

IgnoreAnswer check_ignored(const std::string& root, const std::vector<std::string>& paths, bool own_match,
                           const std::vector<std::string>& plain) {
  auto answer = evaluate_ignored(root, paths, own_match, plain);
  return answer.ok() ? std::move(answer).value() : closed_answer(paths, plain);
}

Result<IgnoreAnswer, GitError> check_ignored_unless_stopped(const std::string& root,
                                                            const std::vector<std::string>& paths, bool own_match,
                                                            const std::vector<std::string>& plain) {
  auto answer = evaluate_ignored(root, paths, own_match, plain);
  if (answer.ok() || is_stop(answer.error())) return answer;
  return closed_answer(paths, plain);
}

void list_project_ignore_files(const std::string& root) { (void)run_remembered(root, kIndexIgnoreFileListing); }

std::unordered_set<std::string> ignored_path_set(const std::string& root, const std::vector<std::string>& paths) {
  std::unordered_set<std::string> ignored;
  for (const auto& [path, git_rule] : check_ignored(root, paths, false)) ignored.insert(path);
  return ignored;
}

}  // namespace tavolin::git
