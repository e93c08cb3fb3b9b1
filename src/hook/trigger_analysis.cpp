/*
 * Takes a hook input from its command text to a review plan or an outcome tag. analyse_command
 * classifies the command, finds the repository, builds a diff range for the kind of trigger and
 * hands it to record_keys; a step that yields nothing ends the call early with a tag. An
 * inspection lists its changed files and matches them with the session's edits first, because its
 * range depends on what that match stored in the trigger. Ranges that cover the index, or only
 * part of the changes, end in a tree written through git::write_index_tree.
 */
#include "hook/trigger_analysis.hpp"

#include "git/checks.hpp"
#include "git/runner.hpp"
#include "hook/classify.hpp"
#include "hook/command_split.hpp"
#include "hook/repository.hpp"
#include "hook/transcript.hpp"

namespace tavolin::hook {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kOriginPrefix = "refs/remotes/origin/";

std::optional<std::string> command_text(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  auto tool_input = input.find("tool_input");
  if (tool_input == input.end() || !tool_input->is_object()) return std::nullopt;
  auto command = tool_input->find("command");
  // get<std::string> throws on any other JSON type, so a command that is not a string counts as
  // absent.
  if (command == tool_input->end() || !command->is_string()) return std::nullopt;
  return command->get<std::string>();
}

std::optional<std::string> transcript_path(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  auto path = input.find("transcript_path");
  if (path == input.end() || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

// Why nothing is reviewed when the classification found no trigger.
std::string no_trigger_outcome(std::string_view command) {
  // Tested before the directories: a landing command that also has an unresolved directory is
  // reported as unsupported syntax.
  if (find_landing_command(command)) return "unsupported-syntax";
  for (const Invocation& run : split_invocations(command))
    if (run.dir_unresolved) return "unresolved-dir";
  return "no-trigger";
}

bool append_names(const Result<std::string, git::GitError>& listed, std::vector<std::string>& names) {
  if (!listed.ok()) return false;
  for (std::string& name : git::nul_pieces(listed.value())) names.push_back(std::move(name));
  return true;
}

// The changed files; nothing when git could not list them.
std::optional<std::vector<std::string>> changed_files(const std::string& root, bool cached) {
  std::vector<std::string> names;
  if (cached) {
    // With -z git neither quotes nor escapes names, and --no-renames lists a renamed file under
    // both its old and its new path.
    if (!append_names(git::run(root, {"diff", "--cached", "--name-only", "-z", "--no-renames"}), names))
      return std::nullopt;
    return names;
  }
  // Against the work tree the diff would refresh the index: it reads a copy. A
  // submodule's work tree is not looked into (that would run its own filters).
  const std::vector<std::string> against_head = {"diff", "--name-only", "-z", "--no-renames",
                                                 "--ignore-submodules=dirty", "HEAD", "--"};
  // git diff leaves untracked files out, so ls-files adds those that are not ignored. If either
  // listing fails there is no answer at all, as half a list would pass for a smaller change.
  if (!append_names(git::run_on_index_copy(root, against_head), names) ||
      !append_names(git::run(root, {"ls-files", "-o", "--exclude-standard", "-z"}), names))
    return std::nullopt;
  return names;
}

// Narrows the inspection to the files this session edited; "not-this-session"
// when it edited none of them. An unknown scope leaves the trigger as it is.
std::optional<std::string> scope_to_session(const Json& input, const std::string& root,
                                            const std::vector<std::string>& changed, InspectTrigger& inspect) {
  std::optional<std::string> transcript = transcript_path(input);
  if (!transcript) return std::nullopt;
  std::optional<pathutil::PathSet> edited = session_edited_paths(*transcript, WantedNames(changed));
  if (!edited) return std::nullopt;
  // The session's paths are canonical, so the root must be as well, or a root reached through a
  // symbolic link would match none of them.
  const std::string canonical_root = canonical_path(root);
  std::vector<std::string> mine;
  for (const std::string& file : changed) {
    if (!edited->empty() && edited->contains(pathutil::to_backslashes(canonical_root, file))) mine.push_back(file);
  }
  if (mine.empty()) return "not-this-session";
  // With 5 changed files of which 2 are the session's, left_out is 3 and inspect_range takes the
  // narrowed range; with all 5 it is 0 and the ordinary range serves.
  inspect.left_out = changed.size() - mine.size();
  inspect.edited_files = std::move(mine);
  return std::nullopt;
}

// An amend replaces HEAD, so its range starts at HEAD's first parent and takes in what HEAD
// already holds. When HEAD has no parent there is no range, rather than one from HEAD.
std::optional<std::string> commit_range(const std::string& root, const CommitTrigger& commit) {
  std::optional<std::string> base;
  if (commit.amend) {
    base = git_stdout(root, {"rev-parse", "--verify", "--quiet", "HEAD~1"});
    if (!base) return std::nullopt;
  }
  return index_tree(root, base);
}

std::optional<std::string> pr_range(const std::string& root, const PrTrigger& pr) {
  // The remote-tracking branch wins over a local one: "topic" gives refs/remotes/origin/topic if
  // git verifies that, else "topic".
  std::optional<std::string> head = pr.head ? verify_ref(root, {std::string(kOriginPrefix) + *pr.head, *pr.head})
                                            : std::optional<std::string>("HEAD");
  std::optional<std::string> base = pr.base ? std::optional<std::string>(std::string(kOriginPrefix) + *pr.base)
                                            : verify_ref(root, {"origin/HEAD", "origin/main", "origin/master"});
  if (!head || !base || !git::validate_rev_arg(*base).ok()) return std::nullopt;
  // Starting at the merge base keeps out what the base gained since the branch left it. If the
  // base is A-B-C and the head A-B-D, B..D shows only D's change, while C..D would also show C
  // undone.
  std::optional<std::string> merge_base = git_stdout(root, {"merge-base", *base, *head});
  if (!merge_base) return std::nullopt;
  return *merge_base + ".." + *head;
}

// The edited files' state over HEAD's state of every other path, written as a tree.
std::optional<std::string> session_range(const std::string& root, const InspectTrigger& inspect) {
  std::vector<git::IndexStep> steps;
  // Needs edited_files set and not empty: without a path, "add -A" would stage the whole work
  // tree. A cached inspection skips this step, so the edited files keep their staged content.
  if (!inspect.cached) steps.push_back(pathspec_command(root, *inspect.edited_files, {"add", "-A", "--"}, "literal"));
  // ":/" selects the whole tree and the exclude entries take the edited files out of it, so every
  // other path goes back to HEAD.
  steps.push_back(pathspec_command(root, *inspect.edited_files, {"reset", "-q", "--", ":/"}, "exclude,literal"));
  auto written = git::write_index_tree(root, steps);
  if (!written.ok()) return std::nullopt;
  return written->base + ".." + written->tree;
}

std::optional<std::string> inspect_range(const std::string& root, const InspectTrigger& inspect) {
  if (inspect.edited_files && inspect.left_out > 0) return session_range(root, inspect);
  if (inspect.cached) return index_tree(root, std::nullopt);
  return "HEAD";
}

}  // namespace

PlanOrOutcome analyse_command(const Json& input, bool post_event, HookLogLine& log) {
  std::optional<std::string> command = command_text(input);
  if (!command) return std::string("no-trigger");
  std::optional<Classification> found = classify_invocation(*command, post_event);
  if (!found) return no_trigger_outcome(*command);
  log.trigger = log_word(found->trigger);
  std::optional<std::string> root = repository_root(input, found->dir);
  if (!root) return std::string("not-git");
  log.detail = *root;

  std::optional<std::string> range;
  // get_if points into found->trigger, so the edited files and the count that scope_to_session
  // stores there also reach record_keys.
  if (auto* inspect = std::get_if<InspectTrigger>(&found->trigger)) {
    const std::optional<std::vector<std::string>> changed = changed_files(*root, inspect->cached);
    if (!changed) return std::string("incomplete");
    // Must come before the scoping, which would answer "not-this-session" for an empty list
    // whenever the session's edits are known.
    if (changed->empty()) return std::string("clean");
    if (std::optional<std::string> outcome = scope_to_session(input, *root, *changed, *inspect)) return *outcome;
    range = inspect_range(*root, *inspect);
  } else if (auto* commit = std::get_if<CommitTrigger>(&found->trigger)) {
    range = commit_range(*root, *commit);
  } else if (auto* pr = std::get_if<PrTrigger>(&found->trigger)) {
    range = pr_range(*root, *pr);
    if (!range) return std::string("unresolved-ref");
  }
  if (!range) return std::string("no-range");
  return record_keys(*root, *range, found->trigger, log);
}

std::optional<std::string> index_tree(const std::string& root, const std::optional<std::string>& base) {
  auto written = git::write_index_tree(root, {});
  if (!written.ok()) return std::nullopt;
  return base.value_or(written->base) + ".." + written->tree;
}

std::optional<std::string> verify_ref(const std::string& root, const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (!git::validate_rev_arg(candidate).ok()) continue;
    if (git_stdout(root, {"rev-parse", "--verify", "--quiet", candidate})) return candidate;
  }
  return std::nullopt;
}

git::IndexStep pathspec_command(const std::string& root, const std::vector<std::string>& paths,
                                std::vector<std::string> fixed, std::string_view magic) {
  // For the magic "literal", the path "src/a[1].c" becomes ":(literal)src/a[1].c", so git takes
  // the brackets as part of the name and not as a pattern.
  for (const std::string& path : paths) fixed.push_back(":(" + std::string(magic) + ")" + path);
  return {root, std::move(fixed)};
}

}  // namespace tavolin::hook
