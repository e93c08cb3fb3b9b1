/*
 * Screens revisions and paths before they become git arguments, and asks git rev-parse whether a
 * root is usable. The argument checks look only at the text and report the first offender; the two
 * root checks sort git's failures by error kind and message, since "not a git repository" is an
 * answer there and not an error.
 */
#include "git/checks.hpp"

#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool holds(std::string_view text, bool (*test)(char32_t)) {
  bool found = false;
  util::for_each_code_point(text, [&](char32_t cp) { found = found || test(cp); });
  return found;
}

bool is_space_or_control(char32_t cp) { return is_control(cp) || util::is_white_space(cp); }

// The empty test comes first because path[0] is read next. A leading "-" would read as an option
// to git, a leading ":" as pathspec magic.
bool offends(const std::string& path) {
  if (path.empty() || path[0] == '-' || path[0] == ':') return true;
  return has_control_character(path) || !stays_inside(path);
}

}  // namespace

bool has_control_character(std::string_view text) { return holds(text, is_control); }

Status<GitError> validate_rev_arg(std::string_view revision) {
  if (revision.empty() || revision[0] == '-' || holds(revision, is_space_or_control))
    return make_err(GitError::invalid_range(std::string(revision)));
  return Unit{};
}

Status<GitError> validate_pathspecs(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (offends(path)) return make_err(GitError::invalid_path(path));
  }
  return Unit{};
}

// False means git said there is no repository; other failures stay errors.
Result<bool, GitError> ensure_repo(const std::string& root) {
  auto answer = run_query_remembered(root, {"rev-parse", "--git-dir"});
  if (answer.ok()) return true;
  const GitError& error = answer.error();
  if (error.kind() == GitError::Kind::CommandFailed && error.text().find("not a git repository") != std::string::npos)
    return false;
  return make_err(std::move(answer).error());
}

// Passes unless git itself refuses for another reason than a missing repository; failures of other
// kinds, such as git not running, pass too.
Status<GitError> ensure_work_tree_or_none(const std::string& root) {
  auto answer = run_query_remembered(root, {"rev-parse", "--show-toplevel"});
  if (answer.ok() || answer.error().kind() != GitError::Kind::CommandFailed) return Unit{};
  const std::string& text = answer.error().text();
  // Only a message git itself wrote is its reason ("git <subcommand> failed: ...").
  if (!text.starts_with("git rev-parse failed: ") || text.find("not a git repository") != std::string::npos)
    return Unit{};
  return make_err(std::move(answer).error());
}

}  // namespace tavolin::git
