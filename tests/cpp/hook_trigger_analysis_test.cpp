/*
 * Runs analyse_command on hook inputs against real temporary repositories and checks what comes
 * back: either a review plan with its range and trigger, or a short text saying why there is none.
 * The fixture hands one log line to each call of a test, so the checks on the log see what the
 * preceding calls left there. The transcript tests at the end exercise the other source of an
 * inspection's scope, the paths that a session's edit tools wrote, read line by line from JSON and
 * brought to canonical form. There an empty optional means the scope is unknown, which is
 * different from a set without paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_fixture.hpp"
#include "hook/transcript.hpp"
#include "hook/trigger_analysis.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"

namespace tavolin::hook {
namespace {

using Json = nlohmann::ordered_json;
using testing::GitRepo;
using testing::TempDir;
using testing::trimmed;
namespace fs = std::filesystem;

// Builds one transcript record for a tool call. The key is a parameter because notebook edits name
// their path differently. dump() without an indent writes a single line, so the added line feed
// ends the record. Json::array is spelled out since the library decides by itself whether a bare
// brace list is an array or an object.
std::string edit_line(const std::string& tool, const std::string& key, const std::string& path) {
  Json line = {{"type", "assistant"},
               {"message", {{"content", Json::array({{{"type", "tool_use"}, {"name", tool}, {"input", {{key, path}}}}})}}}};
  return line.dump() + "\n";
}

// Gives each test its own repository with four committed files, its own cache directory and a
// fresh log line.
class TriggerAnalysis : public ::testing::Test {
 protected:
  // The variables are cleared before the cache directory is set, since the other order could wipe
  // the new value. The root is kept in canonical form because a temporary directory may be reached
  // through a link, and plans are compared with the resolved path.
  void SetUp() override {
    test_support::clear_tavolin_variables();
    setenv("TAVOLIN_CACHE_DIR", cache.path().c_str(), 1);
    log.session = "s1";
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(name, "old\n");
    first = repo.commit("first");
    top = fs::canonical(repo.path()).string();
  }

  // The session id equals the one put into the log, and the working directory is the fixture's
  // repository; tests that need another directory write their own JSON.
  Json input(const std::string& command) const {
    return {{"session_id", "s1"}, {"tool_input", {{"command", command}}}, {"cwd", repo.path()}};
  }

  PlanOrOutcome analyse(const Json& in, bool post_event) { return analyse_command(in, post_event, log); }

  // Reduces the result to one text, with "plan" for a review plan, so that a mismatch prints
  // something readable.
  std::string outcome(const Json& in, bool post_event) {
    PlanOrOutcome result = analyse(in, post_event);
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "plan";
  }

  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns one. When there is no plan, the failure shows the outcome text and the test goes
  // on with a default plan.
  ReviewPlan plan(const Json& in, bool post_event) {
    PlanOrOutcome result = analyse(in, post_event);
    EXPECT_TRUE(std::holds_alternative<ReviewPlan>(result))
        << (std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "");
    return std::holds_alternative<ReviewPlan>(result) ? std::get<ReviewPlan>(result) : ReviewPlan{};
  }

  // Cuts the range at its two dots and passes both ends to git as separate arguments. The range
  // must contain the dots, so the bare HEAD that some inspections yield cannot be given here.
  std::string names_between(const std::string& range) const {
    return trimmed(repo.git("diff --name-only " + range.substr(0, range.find("..")) + " " +
                            range.substr(range.find("..") + 2)));
  }

  TempDir cache;
  GitRepo repo;
  HookLogLine log;
  std::string first, top;
};

TEST_F(TriggerAnalysis, CommandsWithoutATrigger) {
  // Input of the wrong shape, here an array and then a number as the command, is treated like a
  // command without a trigger.
  EXPECT_EQ(outcome(Json::array(), false), "no-trigger");
  EXPECT_EQ(outcome({{"tool_input", {{"command", 5}}}}, false), "no-trigger");
  EXPECT_EQ(outcome(input(""), false), "no-trigger");
  EXPECT_EQ(outcome(input("ls -la"), false), "no-trigger");
  // The same commit command that gives a plan before it runs has no trigger after it.
  EXPECT_EQ(outcome(input("git commit -m x"), true), "no-trigger");
  // A commit inside a quoted script is not analysed, and a cd to an unknown variable leaves the
  // directory open. Each has an outcome of its own, and neither sets the log's trigger.
  EXPECT_EQ(outcome(input("bash -c 'git commit -m x'"), false), "unsupported-syntax");
  EXPECT_EQ(outcome(input("cd $UNKNOWN && git commit -m x"), false), "unresolved-dir");
  EXPECT_FALSE(log.trigger);
}

// The trigger is recognised from the command before the repository is looked up, so the log names
// it, while the detail, which otherwise holds the root, stays unset.
TEST_F(TriggerAnalysis, ACommitOutsideARepositoryIsNotGit) {
  TempDir plain;
  EXPECT_EQ(outcome({{"tool_input", {{"command", "git commit -m x"}}}, {"cwd", plain.path()}}, false), "not-git");
  EXPECT_EQ(log.trigger, "commit");
  EXPECT_FALSE(log.detail);
}

TEST_F(TriggerAnalysis, ACommitReviewsTheIndexItWillRecord) {
  // Nothing is staged yet, so the index equals the last commit.
  EXPECT_EQ(outcome(input("git commit -m x"), false), "clean");
  repo.write("a.txt", "staged\n");
  repo.git("add a.txt");
  // Changed but not added: this file must not show up in the range, because a plain commit would
  // not record it.
  repo.write("b.txt", "not staged\n");
  const ReviewPlan review = plan(input("cd . && git commit -m x"), false);
  // git write-tree stores the index as a tree and prints its hash. Equal contents give an equal
  // hash, so this can be compared with the right end of the range.
  const std::string tree = trimmed(repo.git("write-tree"));
  EXPECT_EQ(review.range, first + ".." + tree);
  EXPECT_EQ(names_between(review.range), "a.txt");
  EXPECT_EQ(review.root, top);
  EXPECT_EQ(log.detail, top);
  EXPECT_EQ(log.range, review.range);
  EXPECT_EQ(log.trigger, "commit");
  EXPECT_TRUE(std::get<CommitTrigger>(review.trigger).index_only);
  EXPECT_TRUE(review.rec_name.starts_with("rec-"));
  // The session id from the input ends this name.
  EXPECT_TRUE(review.try_name.ends_with(".s1"));
}

// An amended commit replaces the last one, so the range starts at its parent. The repository with
// a single commit has no parent to start from, hence no-range. In the second part nothing is
// staged, yet there is a plan, because the tree is compared with the first commit and not with
// HEAD.
TEST_F(TriggerAnalysis, AnAmendReviewsFromTheParent) {
  GitRepo single;
  single.write("x.txt", "1\n");
  single.commit("only");
  EXPECT_EQ(outcome({{"tool_input", {{"command", "git commit --amend"}}}, {"cwd", single.path()}}, false), "no-range");

  repo.write("a.txt", "second\n");
  repo.commit("second");
  const ReviewPlan review = plan(input("git commit --amend --no-edit"), false);
  EXPECT_EQ(review.range, first + ".." + trimmed(repo.git("write-tree")));
  EXPECT_TRUE(std::get<CommitTrigger>(review.trigger).amend);
}

TEST_F(TriggerAnalysis, APullRequestRunsFromTheMergeBaseToItsHead) {
  // The remote branches are made by writing refs directly, so the test needs no remote. Both point
  // at the first commit, which is then the merge base with the topic branch.
  repo.git("update-ref refs/remotes/origin/main " + first);
  repo.git("update-ref refs/remotes/origin/release " + first);
  repo.git("checkout -q -b topic");
  repo.write("a.txt", "topic\n");
  repo.commit("topic work");

  EXPECT_EQ(plan(input("gh pr create"), false).range, first + "..HEAD");
  // The owner before the colon is dropped and the local branch topic becomes the right end;
  // without --head it is HEAD.
  EXPECT_EQ(plan(input("gh pr create --head fork:topic"), false).range, first + "..topic");
  EXPECT_EQ(plan(input("gh pr create -B release"), false).range, first + "..HEAD");
  EXPECT_EQ(log.trigger, "pr");
  EXPECT_EQ(outcome(input("gh pr create --base nowhere"), false), "unresolved-ref");
  EXPECT_EQ(outcome(input("gh pr create --head nowhere"), false), "unresolved-ref");
  // A head that starts with a dash would look like an option to git, and it ends as an unresolved
  // ref.
  EXPECT_EQ(outcome(input("gh pr create --head=-x"), false), "unresolved-ref");
}

// Five files are pending, four modified and one untracked. The session edited a.txt, and a
// subagent edited e.txt. That leaves three out: b.txt appears in no transcript, c.txt was only
// read, and d.txt is named only in a file whose extension is in capitals.
TEST_F(TriggerAnalysis, AnInspectionNarrowsToTheFilesThisSessionEdited) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(name, std::string("new ") + name + "\n");
  repo.write("e.txt", "untracked\n");
  TempDir agent;
  // The first line is no JSON and is passed over without giving up on the lines after it.
  agent.write("t.jsonl", "not json\n" + edit_line("Edit", "file_path", repo / "a.txt") +
                             edit_line("Read", "file_path", repo / "c.txt"));
  // Transcripts of subagents are found in a folder named after the main transcript without its
  // extension.
  agent.write("t/subagents/one.jsonl", edit_line("NotebookEdit", "notebook_path", repo / "e.txt"));
  agent.write("t/subagents/two.JSONL", edit_line("Write", "file_path", repo / "d.txt"));
  Json in = input("git diff");
  in["transcript_path"] = agent / "t.jsonl";

  const ReviewPlan review = plan(in, true);
  const InspectTrigger& inspect = std::get<InspectTrigger>(review.trigger);
  ASSERT_TRUE(inspect.edited_files);
  EXPECT_EQ(*inspect.edited_files, (std::vector<std::string>{"a.txt", "e.txt"}));
  EXPECT_EQ(inspect.left_out, 3u);
  EXPECT_EQ(names_between(review.range), "a.txt\ne.txt");
  // The right end of a narrowed range is a tree that holds the working copy's content, so git can
  // show the new text of a.txt although it was never staged.
  const std::string tree = review.range.substr(review.range.find("..") + 2);
  EXPECT_EQ(repo.git("show " + tree + ":a.txt"), "new a.txt\n");
  EXPECT_EQ(log.trigger, "inspect");

  // The index is not touched by the temporary one.
  EXPECT_EQ(trimmed(repo.git("diff --cached --name-only")), "");
}

TEST_F(TriggerAnalysis, InspectionScopes) {
  EXPECT_EQ(outcome(input("git diff"), true), "clean");
  repo.write("new.txt", "untracked only\n");
  // An untracked file alone counts as a pending change, and without a transcript the range is
  // simply HEAD.
  EXPECT_EQ(plan(input("git status"), true).range, "HEAD");

  TempDir agent;
  // The transcript is readable but names none of the pending files, so there is nothing of this
  // session to review. That is another outcome than an unreadable transcript, which widens the
  // scope.
  agent.write("t.jsonl", edit_line("Edit", "file_path", repo / "elsewhere.txt"));
  Json in = input("git diff");
  in["transcript_path"] = agent / "t.jsonl";
  EXPECT_EQ(outcome(in, true), "not-this-session");

  // The only pending file is now one this session wrote. Nothing has to be left out, so the range
  // falls back to HEAD instead of a specially built tree.
  agent.write("t.jsonl", edit_line("Write", "file_path", repo / "new.txt"));
  const ReviewPlan all = plan(in, true);
  EXPECT_EQ(all.range, "HEAD");
  EXPECT_EQ(std::get<InspectTrigger>(all.trigger).left_out, 0u);

  in["transcript_path"] = agent / "missing.jsonl";
  // With no transcript to read, the list is absent rather than empty, and the plan covers every
  // pending change.
  EXPECT_FALSE(std::get<InspectTrigger>(plan(in, true).trigger).edited_files);
}

// A cached diff shows the index, so the range ends at the index tree just as for a commit, and the
// edited-files list stays unset.
TEST_F(TriggerAnalysis, ACachedInspectionReviewsTheIndexTree) {
  repo.write("b.txt", "staged\n");
  repo.git("add b.txt");
  const ReviewPlan review = plan(input("git diff --cached"), true);
  EXPECT_EQ(review.range, first + ".." + trimmed(repo.git("write-tree")));
  EXPECT_TRUE(std::get<InspectTrigger>(review.trigger).cached);
  EXPECT_FALSE(std::get<InspectTrigger>(review.trigger).edited_files);
}

TEST(Transcript, EditedPathsAndTheirCanonicalForm) {
  TempDir dir;
  dir.write("real/file.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(canonical_path(dir / "link/file.txt"), fs::canonical(dir / "real/file.txt").string());
  // The file does not exist, but its folder does, so the link in the folder is resolved and the
  // name is appended. When the folder is missing too, the path comes back as written.
  EXPECT_EQ(canonical_path(dir / "link/deleted.txt"), fs::canonical(dir / "real").string() + "/deleted.txt");
  EXPECT_EQ(canonical_path("/no/such/dir/x"), "/no/such/dir/x");

  // The third entry has a number as file_path, so its notebook_path is used instead. Bash is not
  // an edit tool, the fifth entry is not a tool call, and the last has no input; none of them
  // gives a path.
  EXPECT_EQ(transcript_edited_paths(R"({"message":{"content":[
      {"type":"tool_use","name":"MultiEdit","input":{"file_path":"/a"}},
      {"type":"tool_use","name":"NotebookEdit","input":{"notebook_path":"/b"}},
      {"type":"tool_use","name":"Edit","input":{"file_path":7,"notebook_path":"/c"}},
      {"type":"tool_use","name":"Bash","input":{"file_path":"/d"}},
      {"type":"text","name":"Edit","input":{"file_path":"/e"}},
      {"type":"tool_use","name":"Edit"}]}})"),
            (std::vector<std::string>{"/a", "/b", "/c"}));
  // A repeated key means its last value, as in the parsed document.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"message":{"content":"text"}})", {}},
      {R"({"message":{"content":[{"type":"text","type":"tool_use","name":"Write","input":{"file_path":"/a"}}]}})",
       {"/a"}},
      {R"({"message":{"content":[{"type":"tool_use","name":"Write","input":{"file_path":"/a"},"input":{}}]}})", {}},
      {R"({"message":{"content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/a","file_path":[1]}}]}})",
       {}},
      {R"({"message":{"content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/a"}}]},"message":1})", {}},
      {R"({"message":{"content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/a"}}],"content":[]}})", {}},
      {R"({"message":{"content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/a"}}]}} x)", {}},
      {R"([{"message":{"content":[{"type":"tool_use","name":"Edit","input":{"file_path":"/a"}}]}}])", {}},
      {R"({"message":{"content":[[{"type":"tool_use","name":"Edit","input":{"file_path":"/a"}}],
          {"type":"tool_use","name":"Edit","input":{"x":{"file_path":"/b"},"notebook_path":"/c"}}]}})", {"/c"}},
  };
  // Other rows show that text after the document, an array at the top level, or a tool call nested
  // in a second array gives no path. A file_path one object deeper in the input is not taken
  // either, while notebook_path next to it is.
  for (const auto& [line, paths] : cases) EXPECT_EQ(transcript_edited_paths(line), paths) << line;
}

TEST(Transcript, TheReadBudgetAndUnreadableFilesMakeTheScopeUnknown) {
  TempDir dir;
  const std::string line = edit_line("Edit", "file_path", dir / "a.txt");
  // Contains the words of an edit but is not valid UTF-8, so it adds no path; the lines around it
  // still count.
  const std::string not_utf8 = "\xFF\xFE \"tool_use\" \"Edit\"\n";
  dir.write("t.jsonl", line + not_utf8 + line);
  // The exact size of the file in bytes. A budget of this size is enough, and one byte less gives
  // no set at all instead of the paths found up to there.
  const uint64_t total = 2 * line.size() + not_utf8.size();
  const WantedNames wanted({"a.txt"});
  std::optional<pathutil::PathSet> edited = session_edited_paths(dir / "t.jsonl", wanted, total);
  ASSERT_TRUE(edited);
  // Both valid lines name the same file, so the set has one entry.
  EXPECT_EQ(edited->size(), 1u);
  EXPECT_FALSE(session_edited_paths(dir / "t.jsonl", wanted, total - 1));
  EXPECT_FALSE(session_edited_paths(dir / "none.jsonl", wanted));
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here.
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  EXPECT_FALSE(session_edited_paths(dir / "fifo.jsonl", wanted));  // never waits on a pipe
}

// Many lines, each distinct path resolved once: the same canonical forms as
// path by path, whatever repeats; a run that stops makes the scope unknown.
TEST(Transcript, ManyLinesGiveThePathByPathAnswerAndStopWithTheRun) {
  TempDir dir;
  dir.write("real/file.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The paths cover an existing file behind a link, deleted files with and without a link, a
  // missing folder, a .. after a link, and a link whose target does not exist.
  const std::vector<std::string> written = {dir / "link/file.txt", dir / "link/deleted.txt", dir / "real/gone.txt",
                                            "/no/such/dir/x", dir / "link/../real/file.txt", dir / "dangling"};
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  std::string once, lines;
  for (const std::string& path : written) once += edit_line("Edit", "file_path", path);
  // Each round adds the six paths and one repeat, 3500 lines in all.
  for (int i = 0; i < 500; ++i) lines += once + edit_line("Write", "file_path", written[i % written.size()]);
  dir.write("t.jsonl", lines);
  // A set, since different spellings can have the same canonical form; the sizes below compare
  // forms, not spellings.
  pathutil::PathSet expected;
  for (const std::string& path : written) expected.insert(canonical_path(path));
  const WantedNames wanted({"file.txt", "deleted.txt", "gone.txt", "x", "dangling"});
  std::optional<pathutil::PathSet> edited = session_edited_paths(dir / "t.jsonl", wanted);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->size(), expected.size());
  for (const std::string& path : written) EXPECT_TRUE(edited->contains(canonical_path(path))) << path;

  // The same file that just gave a full set is read again under a budget that runs out early, and
  // the answer is unknown rather than a partial set.
  test_support::ScopedEnv stop("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "3");
  resource::BudgetScope budget(resource::RunBudget::from_timeout(30));
  EXPECT_FALSE(session_edited_paths(dir / "t.jsonl", wanted));
}

// Only paths that can canonicalise to a wanted name are kept: a link is
// followed whatever its own name, a name differing only in ASCII case may be
// the same file, and every other name is left out, missing folders included.
TEST(Transcript, OnlyPathsThatCanBeAWantedFileAreKept) {
  TempDir dir;
  dir.write("pkg/core.py", "x");
  fs::create_symlink(dir / "pkg/core.py", dir / "alias.py");
  // The backslash in the last path is an ordinary character of a POSIX file name, yet the part
  // after it matches the wanted name, so that path is kept.
  const std::vector<std::string> written = {dir / "alias.py", dir / "pkg/CORE.py", dir / "pkg/other.py",
                                            dir / "gone/f1.py", dir / "gone/f2.py", dir / "pkg/sub\\core.py"};
  std::string lines;
  for (const std::string& path : written) lines += edit_line("Edit", "file_path", path);
  dir.write("t.jsonl", lines);
  std::optional<pathutil::PathSet> edited = session_edited_paths(dir / "t.jsonl", WantedNames({"pkg/core.py"}));
  ASSERT_TRUE(edited);
  // No line names this path itself; it gets into the set through alias.py, which links to it.
  EXPECT_TRUE(edited->contains(canonical_path(dir / "pkg/core.py")));
  EXPECT_TRUE(edited->contains(canonical_path(dir / "pkg/CORE.py")));
  EXPECT_TRUE(edited->contains(canonical_path(dir / "pkg/sub\\core.py")));
  EXPECT_FALSE(edited->contains(canonical_path(dir / "pkg/other.py")));
  EXPECT_FALSE(edited->contains(canonical_path(dir / "gone/f1.py")));
  // The three entries are core.py by way of the link, CORE.py, and the name with the backslash.
  EXPECT_EQ(edited->size(), 3u);
}

}  // namespace
}  // namespace tavolin::hook
