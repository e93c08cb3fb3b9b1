// Search events: the names a search pattern stands for, the pattern and path
// of a shell search, and the answer to a search for a name the pending
// change edits, given once per change and session.
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "hook/command_split.hpp"
#include "hook/fingerprint.hpp"
#include "hook/records.hpp"
#include "hook/respond.hpp"
#include "hook/search_events.hpp"
#include "scoped_env.hpp"

namespace tavolin::hook {
namespace {

using test_support::ScopedEnv;
using testing::GitRepo;
using testing::TempDir;
using Names = std::vector<std::string>;

// A pattern is cut at each \| and an alternative gives at most one name, the last part of a dotted
// or :: path. Keywords, test words, single letters and tokens that start with a digit are dropped,
// and repeats are merged: "a\|a_b\|a_b" leaves just a_b.
TEST(HookSearchNames, FromPatternAlternatives) {
  const struct {
    std::string pattern;
    Names names;
  } cases[] = {
      {"handle_request\\|parse_args", {"handle_request", "parse_args"}},
      {"foo|bar", {}},  // one alternative, two tokens
      {"self.parse", {"parse"}},
      {"fn main", {"main"}},
      {"test_login", {}},
      {"tests\\|test\\|login", {"login"}},
      {"\\bFooBar\\b", {"FooBar"}},
      {"Owner::method", {"method"}},
      {"pkg\\.mod\\.run(", {"run"}},
      {"x\\|9lives\\|ab", {"ab"}},
      {"déjà_vu", {"déjà_vu"}},
      {"a\\|a_b\\|a_b", {"a_b"}},
      {"trailing\\", {"trailing"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(searched_names(c.pattern), c.names) << c.pattern;
}

// With nine alternatives the first eight are kept in pattern order and n9 is dropped.
TEST(HookSearchNames, AtMostEight) {
  EXPECT_EQ(searched_names("n1\\|n2\\|n3\\|n4\\|n5\\|n6\\|n7\\|n8\\|n9"),
            (Names{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}));
}

// "def" and "class" are dropped as keywords, "a.b.cc" counts as one token and gives its last part,
// ".." holds no identifier, and "1x" starts with a digit.
TEST(HookSearchNames, IdentifierTokens) {
  EXPECT_EQ(pattern_identifiers("def  parse a.b.cc .. 1x class"), (Names{"parse", "cc"}));
}

// The payload has no cwd, so a path in the result can come only from the command, either from its
// arguments or from a leading cd.
std::optional<SearchQuery> shell_search(const std::string& command) {
  return detect_search(HookInput{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}});
}

// Options that take a value must not be mistaken for the pattern: in "-A 3 compute_total" the 3
// belongs to -A. Once -e or --regexp gives the pattern, the first plain argument is the path. A cd
// is joined with the path, so "sub" under /srv/app becomes /srv/app/sub, and an unresolved cd
// means no search is reported.
TEST(HookSearchArguments, ShellSearches) {
  const struct {
    std::string command;
    std::optional<std::string> pattern;
    std::optional<std::string> path;
  } cases[] = {
      {"rg -e compute_total src", "compute_total", "src"},
      {"git grep compute_total HEAD -- lib", "compute_total", "lib"},
      {"grep -A 3 compute_total", "compute_total", std::nullopt},
      {"grep --regexp=alpha beta", "alpha", "beta"},
      {"grep -rn -e", std::nullopt, std::nullopt},
      {"cd /srv/app && grep -n needle sub", "needle", "/srv/app/sub"},
      {"cd /srv/app && grep needle", "needle", "/srv/app"},
      {"ls -la", std::nullopt, std::nullopt},
      {"cd $NOWHERE && grep needle", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<SearchQuery> query = shell_search(c.command);
    // A case without a pattern expects no search at all. The assertion has to come before the
    // dereferences below, since query and c.pattern are then both set or both empty.
    ASSERT_EQ(query.has_value(), c.pattern.has_value()) << c.command;
    if (!query) continue;
    EXPECT_EQ(query->pattern, *c.pattern) << c.command;
    EXPECT_EQ(query->path, c.path) << c.command;
  }
}

TEST(HookSearchArguments, GrepTool) {
  std::optional<SearchQuery> query =
      detect_search(HookInput{{"tool_name", "Grep"}, {"tool_input", {{"pattern", "run"}, {"path", "src"}}}});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->pattern, "run");
  EXPECT_EQ(query->path, "src");
  // A pattern that is not a string, or a payload that is not an object, gives no query.
  EXPECT_FALSE(detect_search(HookInput{{"tool_name", "Grep"}, {"tool_input", {{"pattern", 3}}}}));
  EXPECT_FALSE(detect_search(HookInput::array()));
}

class HookSearchEvents : public ::testing::Test {
 protected:
  // parse_args has a caller in another file, while other has none. The tests edit only the body of
  // parse_args, so other serves as a name that exists but is not part of the change.
  void SetUp() override {
    repo.write("pkg/core.py", "def parse_args(argv):\n    return list(argv)\n\n\ndef other():\n    return 2\n");
    repo.write("pkg/main.py", "from pkg.core import parse_args\n\n\ndef run(argv):\n    return parse_args(argv)\n");
    repo.commit("base");
  }

  // Sends a post event. The path key is left out when path is empty, so the search then falls back
  // to cwd. The caller's log is not reset here, unlike in the other fixture's helper.
  Response grep(const std::string& pattern, HookLogLine& log, const std::string& path = "") {
    HookInput input{{"session_id", "s-1"}, {"tool_name", "Grep"}, {"cwd", repo.path()},
                    {"tool_input", {{"pattern", pattern}}}};
    if (!path.empty()) input["tool_input"]["path"] = path;
    return respond(true, input.dump(), false, platform::now(), log);
  }

  TempDir cache;
  ScopedEnv cache_dir{"TAVOLIN_CACHE_DIR", cache.path().c_str()};
  GitRepo repo;
};

TEST_F(HookSearchEvents, AnswersAnEditedNameOnce) {
  repo.write("pkg/core.py", "def parse_args(argv):\n    return list(argv)[1:]\n\n\ndef other():\n    return 2\n");
  HookLogLine log;
  // Only parse_args exists in the repository, so the answer names it and passes over
  // handle_request.
  Response first = grep("handle_request\\|parse_args", log);
  ASSERT_TRUE(first.answer) << first.outcome;
  EXPECT_NE(first.answer->find("\"additionalContext\":\"You searched for `parse_args`, which the pending change "
                               "edits; tavolin already analysed what references it:\\n"),
            std::string::npos)
      << *first.answer;
  EXPECT_EQ(log.trigger, "grep");
  EXPECT_EQ(log.range, "HEAD");
  EXPECT_EQ(log.detail, repo.path());

  // Taken while the working tree is still as it was for the search, because the record names
  // contain the fingerprint. The report is stored per change, name and session, the attempts only
  // per change and session, and a finished review clears the attempts.
  const std::string fingerprint = *worktree_fingerprint(repo.path(), "HEAD");
  EXPECT_TRUE(read_shown_report("id-" + fingerprint + ".parse_args.s-1", kSessionRecordMaxAge));
  EXPECT_FALSE(seen_record_is_fresh("try-" + fingerprint + ".s-1", kSessionRecordMaxAge));

  HookLogLine again;
  EXPECT_EQ(grep("parse_args", again).outcome, "seen");
}

// The steps build on each other: the first search needs a clean tree, and the later ones need the
// edit. Each outcome then has its own cause, from a pattern with no usable name to a spent attempt
// record.
TEST_F(HookSearchEvents, SilentOutcomes) {
  HookLogLine log;
  EXPECT_EQ(grep("parse_args", log).outcome, "clean");  // nothing pending
  repo.write("pkg/core.py", "def parse_args(argv):\n    return list(argv)[1:]\n\n\ndef other():\n    return 2\n");
  EXPECT_EQ(grep("foo|bar", log).outcome, "no-symbol");
  EXPECT_EQ(grep("other", log).outcome, "no-symbol");  // not edited
  TempDir elsewhere;
  // cwd is still the repository, but the given path takes precedence, and it lies outside any git
  // repository.
  EXPECT_EQ(grep("parse_args", log, elsewhere.path()).outcome, "not-git");

  const std::string fingerprint = *worktree_fingerprint(repo.path(), "HEAD");
  // Stands in for two earlier attempts. The same search would otherwise start a review, since
  // parse_args is edited and has not been shown yet.
  write_seen_record("try-" + fingerprint + ".s-1", "2");
  EXPECT_EQ(grep("parse_args", log).outcome, "retry-exhausted");
}

// cwd is no repository here, so the root can only come from the absolute path, which names a file
// and not a directory. The payload also has no session id, and the search is answered all the
// same.
TEST_F(HookSearchEvents, PathNamingAFileSearchesItsRepository) {
  repo.write("pkg/core.py", "def parse_args(argv):\n    return list(argv)[1:]\n\n\ndef other():\n    return 2\n");
  HookLogLine log;
  TempDir elsewhere;
  HookInput input{{"tool_name", "Grep"}, {"cwd", elsewhere.path()},
                  {"tool_input", {{"pattern", "parse_args"}, {"path", repo / "pkg/main.py"}}}};
  Response response = respond(true, input.dump(), false, platform::now(), log);
  EXPECT_TRUE(response.answer) << response.outcome;
  EXPECT_EQ(log.detail, repo.path());
}

// The search decides the event even though the command also commits. With nothing pending the
// outcome is "clean", and the trigger stays "grep", not "commit".
TEST_F(HookSearchEvents, ASearchThatAlsoCommitsIsOnlyASearch) {
  HookLogLine log;
  HookInput input{{"tool_name", "Bash"}, {"cwd", repo.path()},
                  {"tool_input", {{"command", "grep -n parse_args pkg/core.py && git commit -qm x"}}}};
  EXPECT_EQ(respond(true, input.dump(), false, platform::now(), log).outcome, "clean");
  EXPECT_EQ(log.trigger, "grep");
}

// Searches are answered only after they ran. The tree is clean here too, so "no-trigger" instead
// of "clean" shows that the event was turned away before the pending change was looked at.
TEST_F(HookSearchEvents, PreToolUseGrepIsNoSearch) {
  HookLogLine log;
  HookInput input{{"tool_name", "Grep"}, {"cwd", repo.path()}, {"tool_input", {{"pattern", "parse_args"}}}};
  EXPECT_EQ(respond(false, input.dump(), false, platform::now(), log).outcome, "no-trigger");
}

}  // namespace
}  // namespace tavolin::hook
