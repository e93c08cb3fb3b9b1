/*
 * Covers how a shell command line is sorted into commit, pull request and inspection triggers, and
 * the option readers that work on its words. The second argument of classify_invocation says
 * whether the tool has already run: commits and pull requests are found only before, diffs and
 * status only after. A separate scan looks for git commands that change history inside nested
 * shells; it is compared on random text with a plain reference walk kept in this test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "hook/classify.hpp"

namespace tavolin::hook {
namespace {

using Args = std::vector<std::string>;

// Gives no value both when nothing was classified and when another trigger was found, so a failed
// check here does not tell the two apart.
std::optional<CommitTrigger> commit_of(const char* command) {
  std::optional<Classification> found = classify_invocation(command, false);
  if (!found || !std::holds_alternative<CommitTrigger>(found->trigger)) return std::nullopt;
  return std::get<CommitTrigger>(found->trigger);
}

std::optional<InspectTrigger> inspect_of(const char* command) {
  std::optional<Classification> found = classify_invocation(command, true);
  if (!found || !std::holds_alternative<InspectTrigger>(found->trigger)) return std::nullopt;
  return std::get<InspectTrigger>(found->trigger);
}

TEST(Classify, CommitsAndWhetherTheyRecordExactlyTheIndex) {
  struct Case {
    const char* command;
    bool index_only;
  };
  // The index alone is recorded when neither an earlier git command, nor an option, nor a path can
  // change what goes in. The pairs to watch are "-m -a", where -a is the message, and "-S -a",
  // where -S takes no separate word and -a stays an option.
  const Case cases[] = {
      {"git commit -m x", true},
      {"git commit -m -a", true},  // "-a" is the message
      {"git commit -S -m x", true},
      {"git commit -q -m x", true},
      {"git commit -F msg.txt", true},
      {"git add -A && git commit -m x", false},
      {"git stash; git commit -m x", false},
      {"git commit -am x", false},
      {"git commit -a -m x", false},
      {"git commit --all -m x", false},
      {"git commit -m x src/a.rs", false},
      {"git commit -m x -- src/a.rs", false},
      {"git commit --only -m x", false},
      {"git commit -o -m x", false},
      {"git commit --include -m x", false},
      {"git commit -im x", false},
      {"git commit --pathspec-from-file=list -m x", false},
      {"git commit -S -a -m x", false},
      {"(cd $X && git add .); git commit -m x", true},  // the unresolved add is dropped
  };
  for (const Case& c : cases) {
    std::optional<CommitTrigger> commit = commit_of(c.command);
    // Asserts instead of expecting, because the lines below read the value.
    ASSERT_TRUE(commit) << c.command;
    EXPECT_EQ(commit->index_only, c.index_only) << c.command;
    EXPECT_FALSE(commit->amend) << c.command;
  }
}

TEST(Classify, PreToolUseTriggers) {
  EXPECT_FALSE(classify_invocation("git commit --dry-run -a", false));
  EXPECT_TRUE(commit_of("git commit --amend -m x")->amend);
  EXPECT_FALSE(classify_invocation("git commit -m x", true));
  EXPECT_FALSE(classify_invocation("gh pr view", false));
  EXPECT_FALSE(classify_invocation("git diff", false));

  // The directory comes from the cd before the command, the base from the "=" form and the head
  // from a separate word. The owner before the colon is cut: me:topic becomes topic.
  std::optional<Classification> pr = classify_invocation("cd w && gh pr create --base=release --head me:topic", false);
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->dir, "w");
  const PrTrigger& trigger = std::get<PrTrigger>(pr->trigger);
  EXPECT_EQ(trigger.base, "release");
  EXPECT_EQ(trigger.head, "topic");
  const PrTrigger plain = std::get<PrTrigger>(classify_invocation("gh pr create", false)->trigger);
  EXPECT_FALSE(plain.base);
  EXPECT_FALSE(plain.head);

  std::optional<Classification> commit = classify_invocation("git -C sub commit -m x", false);
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->dir, "sub");
}

TEST(Classify, InspectionsAtPostToolUse) {
  // Accepted forms show the working tree's patch or status. With "--stat -p" the patch is printed
  // after all, so it counts, while --stat alone does not.
  for (const char* command : {"git diff", "git diff HEAD", "git diff -- src", "git diff ./src", "git diff src/a.rs",
                              "git diff --stat -p", "git status", "git diff -U5"})
    EXPECT_TRUE(inspect_of(command)) << command;
  // Refused are diffs against other revisions, summaries without a patch, output sent to a pipe or
  // file, and a directory that cannot be resolved.
  for (const char* command : {"git diff main", "git diff a..b", "git diff HEAD~1 HEAD", "git diff --stat",
                              "git diff --name-only", "git diff --stat=80", "git diff | less", "git diff > x.patch",
                              "cd $X && git diff", "git log"})
    EXPECT_FALSE(classify_invocation(command, true)) << command;

  EXPECT_TRUE(inspect_of("git diff --staged")->cached);
  EXPECT_TRUE(inspect_of("git diff --cached")->cached);
  // The staged flag is picked up from a later command in the line, whereas of two differing
  // directories the first is reported.
  EXPECT_TRUE(inspect_of("git status; git diff --cached")->cached);
  EXPECT_FALSE(inspect_of("git status")->cached);
  EXPECT_FALSE(inspect_of("git diff")->edited_files);

  std::optional<Classification> status = classify_invocation("git -C a status; git -C b status", true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dir, "a");
}

TEST(Classify, OptionReaders) {
  EXPECT_TRUE(commit_option_takes_value("-m"));
  EXPECT_TRUE(commit_option_takes_value("--reuse-message"));
  // In a cluster only a value letter at the end takes the next word: "-am" needs one, but in "-ma"
  // the a is already the message.
  EXPECT_TRUE(commit_option_takes_value("-am"));
  EXPECT_FALSE(commit_option_takes_value("-ma"));
  EXPECT_FALSE(commit_option_takes_value("--quiet"));  // not a short cluster
  EXPECT_FALSE(commit_option_takes_value("item"));

  // x is skipped as the value of -m, and reading stops at "--", so b is not returned.
  EXPECT_EQ(positional_words({"-m", "x", "-q", "a", "--", "b"}), (Args{"a"}));
  EXPECT_TRUE(short_flag_present({"-vam", "msg"}, 'a'));
  EXPECT_FALSE(short_flag_present({"-m", "-a"}, 'a'));
  EXPECT_FALSE(short_flag_present({"--", "-a"}, 'a'));
  EXPECT_FALSE(short_flag_present({"--all"}, 'a'));

  EXPECT_EQ(option_value({"--base", "main"}, "--base", "-B"), "main");
  EXPECT_EQ(option_value({"-B", "dev"}, "--base", "-B"), "dev");
  EXPECT_EQ(option_value({"-Bdev"}, "--base", "-B"), "dev");
  // An empty value after "=" is a value; an option at the end of the line with nothing after it
  // has none.
  EXPECT_EQ(option_value({"--base="}, "--base", "-B"), "");
  EXPECT_EQ(option_value({"--base"}, "--base", "-B"), std::nullopt);
  EXPECT_EQ(option_value({"--basement", "x"}, "--base", "-B"), std::nullopt);
  EXPECT_TRUE(find_pathspec_from_file({"--pathspec-from-file"}));
  EXPECT_FALSE(find_word({"--all-match"}, "--all"));
}

TEST(Classify, LandingCommandsInText) {
  EXPECT_TRUE(landing_subcommand("git commit -m x"));
  // Counts although push stands before git and in another command: the check asks only whether
  // both words occur. A path before git does not hide it.
  EXPECT_TRUE(landing_subcommand("echo push; /usr/bin/git status"));
  EXPECT_TRUE(landing_subcommand("git cherry-pick abc"));
  // Hyphens belong to a word, so merge-base and no-commit do not match merge and commit.
  EXPECT_FALSE(landing_subcommand("git merge-base a b"));
  EXPECT_FALSE(landing_subcommand("git log --no-commit"));
  EXPECT_FALSE(landing_subcommand("gitk commit"));
  EXPECT_EQ(scan_words("a b-c\xC3\xA9.d"), (std::vector<std::string_view>{"a", "b-c\xC3\xA9", "d"}));

  // Only nested text is searched: substitutions, backticks, eval and the quoted script of a
  // shell's -c. A plain "git commit -m x" is therefore not found here.
  for (const char* command : {"echo $(git commit -m x)", "X=`git push`", "eval git merge topic",
                              "sh -lc \"git revert HEAD\"", "echo $(echo $(git push))", "eval git push; ls"})
    EXPECT_TRUE(find_landing_command(command)) << command;
  for (const char* command : {"bash -c 'git log'", "echo \"(git commit)\"", "git commit -m x", "git log `date`",
                              "eval ls; git push", "sh -lc 'ls' git push"})
    EXPECT_FALSE(find_landing_command(command)) << command;
}

// The walk as written, span by span: each span's text scanned on its own.
bool landing_command_by_spans(std::string_view text) {
  // Clips the end to the text, so a failed find, which returns npos, means the span runs to the
  // end.
  auto lands = [&](size_t from, size_t to) { return landing_subcommand(text.substr(from, std::min(to, text.size()) - from)); };
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, 2) == "$(") {
      size_t end = text.size();
      int depth = 0;
      // Starts on the opening parenthesis itself, so the depth is 1 before any closing one is met.
      // A span never closed keeps the end of the text as its limit.
      for (size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] == '(') ++depth;
        if (text[j] == ')' && --depth == 0) {
          end = j;
          break;
        }
      }
      if (lands(i, end)) return true;
    } else if (text[i] == '`') {
      const size_t close = text.find('`', i + 1);
      if (lands(i, close)) return true;
      // An unclosed backtick has claimed the rest of the text, so the walk ends. Otherwise it
      // jumps past the closing one, which would else be read as a new opening.
      if (close == std::string_view::npos) return false;
      i = close + 1;
      continue;
    } else if (text.size() - i >= 5 && text.substr(i, 5) == "eval ") {
      if (lands(i, text.find_first_of("\n;&|", i))) return true;
    } else if (i + 1 < text.size() && text[i] == ' ' && text[i + 1] == '-') {
      size_t j = i + 2;
      while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
      // For " -lc 'x'" j stops at the blank after c. At least one letter is needed, the last must
      // be c, and a quote must follow the blank; the span then ends at the next quote of the same
      // kind.
      if (j > i + 2 && text[j - 1] == 'c' && j + 1 < text.size() && text[j] == ' ' &&
          (text[j + 1] == '\'' || text[j + 1] == '"') && lands(i, text.find(text[j + 1], j + 2)))
        return true;
    }
    // Moves one character even after a span was scanned, so a substitution nested inside it gets
    // its own turn.
    ++i;
  }
  return false;
}

TEST(Classify, LandingCommandWalkAgreesWithTheWalkSpanBySpan) {
  // Openers, closers and near misses such as "git-" are mixed, so spans overlap, nest and stay
  // unclosed far more often than in real commands.
  const std::vector<std::string> tokens = {"$(", ")", "(", "`", "eval ", "xeval ", "git", "git-", " commit", "push",
                                           " merge", ";", "&", "|", "\n", " -lc ", " -c ", "'", "\"", " x",
                                           "\xC3\xA9", "-", " "};
  // The fixed seed gives the same commands on each run, so a failure can be repeated. Each command
  // joins 1 to 14 tokens.
  std::mt19937 random(54);
  for (int round = 0; round < 20000; ++round) {
    std::string command;
    const size_t length = 1 + random() % 14;
    for (size_t k = 0; k < length; ++k) command += tokens[random() % tokens.size()];
    EXPECT_EQ(find_landing_command(command), landing_command_by_spans(command)) << command;
  }
}

}  // namespace
}  // namespace tavolin::hook
