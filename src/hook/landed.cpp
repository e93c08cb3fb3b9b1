/*
 * Works out which commits a command landed, by comparing the snapshots recorded before it with the
 * repositories as they are now. For each snapshot in turn, moved remote refs are looked at first,
 * and the local HEAD only when no ref was pushed; the first range found ends the search. The
 * newest reflog subject tells a push or a commit from other moves of the same ref, such as a fetch
 * or a reset.
 */
#include "hook/landed.hpp"

#include <optional>

#include "git/checks.hpp"
#include "git/range.hpp"
#include "git/runner.hpp"
#include "hook/records.hpp"
#include "hook/repository.hpp"

namespace tavolin::hook {
namespace {

constexpr std::string_view kPushSubject = "update by push";
constexpr std::string_view kRemotesPrefix = "refs/remotes/";

struct Landing {
  std::string range;
  LandedTrigger trigger;
};

// git_stdout with a revision text as its last argument, once the text is one git may be given.
std::optional<std::string> revision_stdout(const std::string& root, std::vector<std::string> args,
                                           const std::string& revision) {
  if (!git::validate_rev_arg(revision).ok()) return std::nullopt;
  args.push_back(revision);
  return git_stdout(root, args);
}

std::optional<std::string> latest_reflog_subject(const std::string& root, const std::string& ref) {
  return revision_stdout(root, {"reflog", "-1", "--format=%gs"}, ref);
}

// The pointer leads into `before` and holds only as long as that does.
const std::string* recorded_id(const Before& before, const std::string& name) {
  for (const auto& [ref, id] : before.remotes)
    if (ref == name) return &id;
  return nullptr;
}

// A new remote branch: its merge base with the remote's default branch.
std::optional<std::string> new_branch_base(const std::string& root, const std::string& name, const std::string& id) {
  if (!name.starts_with(kRemotesPrefix)) return std::nullopt;
  // From "refs/remotes/origin/topic" the remote is "origin".
  const std::string rest = name.substr(kRemotesPrefix.size());
  const std::string remote = rest.substr(0, rest.find('/'));
  for (const char* branch : {"HEAD", "main", "master"}) {
    const std::string candidate = std::string(kRemotesPrefix) + remote + "/" + branch;
    // Compared with itself the branch would be its own merge base and the range empty.
    if (candidate == name || !git::verify_rev(root, candidate)) continue;
    if (!git::validate_rev_arg(id).ok()) return std::nullopt;
    return git_stdout(root, {"merge-base", candidate, id});
  }
  return std::nullopt;
}

// The first pushed ref from its previous value, its recorded value, or the point it branched off.
std::optional<Landing> push_landing(const std::string& root, const Before& before,
                                    const std::vector<std::pair<std::string, std::string>>& pushed) {
  // `pushed` must not be empty.
  const auto& [name, id] = pushed.front();
  // "@{1}" is the value before the newest reflog entry; a ref created by this push has none, hence
  // the fallbacks.
  std::optional<std::string> base = revision_stdout(root, {"rev-parse", "--verify", "--quiet"}, name + "@{1}");
  if (!base) {
    if (const std::string* recorded = recorded_id(before, name)) base = *recorded;
  }
  if (!base) base = new_branch_base(root, name, id);
  if (!base) return std::nullopt;
  // The number is that of the other pushed refs: 3 pushed give 2.
  return Landing{*base + ".." + id, {"push", pushed.size() - 1}};
}

// The old head as the base when it is an ancestor of the new one; the empty tree after a first commit.
std::optional<std::string> ancestor_base(const std::string& root, const Before& before, const Before& now) {
  if (before.head.empty()) return git::empty_tree_id(root);
  if (!git::validate_rev_arg(before.head).ok() || !git::validate_rev_arg(now.head).ok()) return std::nullopt;
  // After a rewrite of history the old head is no ancestor, and a range from it would not be just
  // the new commits.
  if (!git::run(root, {"merge-base", "--is-ancestor", before.head, now.head}).ok()) return std::nullopt;
  return before.head;
}

// Whether HEAD now sits on its own upstream after a fast-forward: nothing new landed.
bool fast_forwarded_to_upstream(const std::string& root, const std::string& subject, const Before& now) {
  return subject.find("Fast-forward") != std::string::npos && git::verify_rev(root, "@{upstream}") == now.head;
}

std::optional<Landing> head_landing(const std::string& root, const Before& before, const Before& now) {
  if (now.head == before.head || now.head.empty()) return std::nullopt;
  std::optional<std::string> subject = git_stdout(root, {"reflog", "-1", "--format=%gs", "HEAD"});
  if (!subject) return std::nullopt;
  // "commit (amend): text" gives "commit (amend)"; a subject of another kind than those below
  // leaves `base` unset, and nothing counts as landed.
  const std::string action = subject->substr(0, subject->find(':'));
  std::string word;
  std::optional<std::string> base;
  if (action == "commit" || action == "commit (merge)" || action == "revert" || action == "cherry-pick") {
    word = action == "revert" || action == "cherry-pick" ? action : "commit";
    base = ancestor_base(root, before, now);
  } else if (action == "commit (amend)") {
    word = "commit";
    // An amend replaces the old head, which is then no ancestor of the new one, so the base is the
    // new commit's parent; a first commit has none and gets the empty tree.
    base = git_stdout(root, {"rev-parse", "--verify", "--quiet", "HEAD~1"}).value_or(git::empty_tree_id(root));
  } else if (action == "commit (initial)") {
    word = "commit";
    base = git::empty_tree_id(root);
  } else if (action.starts_with("merge ")) {
    if (fast_forwarded_to_upstream(root, *subject, now)) return std::nullopt;
    word = "merge";
    base = ancestor_base(root, before, now);
  }
  if (!base) return std::nullopt;
  return Landing{*base + ".." + now.head, {word, 0}};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> pushed_refs(const Before& before, const Before& now) {
  std::vector<std::pair<std::string, std::string>> pushed;
  for (const auto& [name, id] : now.remotes) {
    const std::string* recorded = recorded_id(before, name);
    // A ref absent from the snapshot counts as changed.
    if (recorded && *recorded == id) continue;
    std::optional<std::string> subject = latest_reflog_subject(now.root, name);
    if (subject && subject->starts_with(kPushSubject)) pushed.emplace_back(name, id);
  }
  return pushed;
}

PlanOrOutcome detect_landed_commits(std::string_view command, HookLogLine& log) {
  // The snapshots are found by command and session together, so both must be the ones they were
  // stored under.
  const std::string name = hashed_key(command, log.session);
  std::optional<std::string> record = read_seen_record(name, kSessionRecordMaxAge);
  if (!record) return std::string("no-record");
  std::optional<std::vector<Before>> snapshots = read_before_record(*record);
  if (!snapshots) return std::string("no-record");
  // Removed before use, so that the same snapshots are not answered twice.
  remove_seen_record(name);
  for (const Before& before : *snapshots) {
    std::optional<Before> now = take_snapshot(before.root);
    if (!now) continue;
    const std::vector<std::pair<std::string, std::string>> pushed = pushed_refs(before, *now);
    // When refs were pushed but no base is found, HEAD is not tried and the loop goes on to the
    // next snapshot.
    std::optional<Landing> landing =
        pushed.empty() ? head_landing(before.root, before, *now) : push_landing(before.root, before, pushed);
    if (!landing) continue;
    log.trigger = landing->trigger.word;
    log.detail = before.root;
    return record_keys(before.root, landing->range, landing->trigger, log);
  }
  return std::string("nothing-landed");
}

}  // namespace tavolin::hook
