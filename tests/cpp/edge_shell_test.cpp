// The shell builder: sourced and run scripts, and function calls.
#include <gtest/gtest.h>

#include "edges/semantic/shell.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::NameSet;
using semantic::shell::ShellEdgeBuilder;
using testing::code;
using testing::weight_of;

// Builds a function fragment that carries a symbol. The symbol is set afterwards, as the arguments
// passed to code() do not include it.
types::Fragment function(const std::string& path, uint32_t start, uint32_t end, const std::string& symbol,
                         const std::string& content) {
  types::Fragment f = code(path, start, end, content, 1, types::FragmentKind::Function);
  f.symbol = symbol;
  return f;
}

// Absolute paths in these tests lie under /r, which is passed as the root.
EdgeMap build(const std::vector<types::Fragment>& fragments) {
  return ShellEdgeBuilder().build(fragments, std::string_view("/r"));
}

// A command word can follow a line start, a separator, a keyword such as then, or the opening of a
// substitution. Leading assignments are skipped, so FOO=1 build gives build, and a pipe inside
// quotes starts no new command. Comments give nothing, and a carriage return does not stick to a
// word.
TEST(ShellEdges, CommandWordScan) {
  const struct {
    const char* text;
    NameSet words;
  } cases[] = {
      {"x=$(prep arg)", {"prep"}},
      {"if check_env; then deploy; fi", {"check_env", "deploy", "fi"}},
      {"sudo -E run", {"-E"}},
      {"FOO=1 build", {"build"}},
      {"echo \"a|b\"", {"echo"}},
      {"  # run this\nif\nthen\nelse\nfi", {"fi"}},
      {"step_one\r\nstep_two", {"step_one", "step_two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(semantic::shell::command_words(c.text), c.words) << c.text;
}

// The first line decides only for names without an extension, and a hidden file such as .bashrc is
// refused despite its bash line.
TEST(ShellEdges, ContentTestNeedsAnExtensionlessBourneScript) {
  const std::string text = "#!/usr/bin/env bash\necho hi\n";
  EXPECT_TRUE(semantic::shell::is_shell_by_content("tools/deploy", text));
  EXPECT_FALSE(semantic::shell::is_shell_by_content("tools/deploy.txt", text));
  EXPECT_FALSE(semantic::shell::is_shell_by_content(".bashrc", text));
  EXPECT_FALSE(semantic::shell::is_shell_by_content("tools/deploy", "#!/usr/bin/env python3\n"));

  // This fragment and the next have the same text; they differ in path and in starting line, 1
  // against 5.
  auto script = code("/r/tools/deploy", 1, 2, text + "source lib/common.sh\n");
  auto late = code("/r/tools/other", 5, 6, text + "source lib/common.sh\n");
  auto lib = code("/r/lib/common.sh", 1, 1, "log() { echo; }");
  EdgeMap map = build({script, late, lib});
  EXPECT_TRUE(weight_of(map, script.id, lib.id));
  EXPECT_FALSE(weight_of(map, late.id, lib.id));  // no fragment of it starts at line 1
}

// In the first map the file link of 0.6 outweighs the 0.55 of the call to setup_env. The call to
// log finds no target, because the file that defines it is not sourced.
TEST(ShellEdges, SourceLinksAndCallsIntoSourcedFiles) {
  auto caller = code("/r/run.sh", 1, 3, "source lib/common.sh\nsetup_env\nlog started");
  auto setup = function("/r/lib/common.sh", 1, 3, "setup_env", "setup_env() {\n  echo\n}");
  auto other = function("/r/lib/b.sh", 1, 1, "log", "log() { echo; }");
  EdgeMap map = build({caller, setup, other});
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, setup.id), 0.6);  // the sourced file's largest fragment
  // Shell links carry 0.35 of their weight on the way back, here 0.21.
  EXPECT_DOUBLE_EQ(*weight_of(map, setup.id, caller.id), 0.6 * 0.35);
  EXPECT_FALSE(weight_of(map, caller.id, other.id));  // b.sh is not sourced

  auto helper = function("/r/lib/common.sh", 1, 1, "helper", "helper() { :; }");
  // With nine lines this is the largest fragment of common.sh and takes the file link, so the link
  // from user to helper below rests on the call alone.
  auto main_body = code("/r/lib/common.sh", 1, 9, "helper() { :; }\n");
  // The variable in the path does not matter: the last component, common.sh, is enough to count
  // the file as sourced.
  auto user = code("/r/use.sh", 1, 2, "source \"$DIR/common.sh\"\nx=$(helper arg)");
  EdgeMap calls = build({helper, main_body, user});
  EXPECT_DOUBLE_EQ(*weight_of(calls, user.id, helper.id), 0.55);
  EXPECT_DOUBLE_EQ(*weight_of(calls, helper.id, user.id), 0.55 * 0.35);
  EXPECT_DOUBLE_EQ(*weight_of(calls, main_body.id, helper.id), 0.55);  // same file
  EXPECT_FALSE(weight_of(calls, helper.id, helper.id));
}

TEST(ShellEdges, SourcedNamesCompareTheLastComponentExactly) {
  auto log_b = function("/r/lib/b.sh", 1, 1, "log", "log() { :; }");
  // One name merely ends in b.sh and the other differs in case, so neither makes lib/b.sh a
  // sourced file.
  for (const char* sourced : {"$LIB/sub-b.sh", "$LIB/B.sh"}) {  // no file link either
    auto caller = code("/r/main.sh", 1, 2, std::string("source ") + sourced + "\nlog x");
    EXPECT_FALSE(weight_of(build({caller, log_b}), caller.id, log_b.id)) << sourced;
  }
  // The function is defined twice in the caller's own file. Both definitions are linked, in
  // addition to the one in the sourced file, and neither hides the other.
  auto twice_a = function("/r/main.sh", 3, 3, "log", "log() { :; }");
  auto twice_b = function("/r/main.sh", 4, 4, "log", "log() { :; }");
  auto caller = code("/r/main.sh", 1, 2, "source lib/b.sh\nlog x");
  EdgeMap map = build({caller, log_b, twice_a, twice_b});
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, log_b.id), 0.6);  // also the sourced file itself
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, twice_a.id), 0.55);
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, twice_b.id), 0.55);
}

TEST(ShellEdges, DotSourceAndInterpreterLines) {
  auto caller = code("/r/a.sh", 1, 2, "ssh deploy-host\n. ./util.sh");
  auto util = code("/r/util.sh", 1, 1, "true");
  auto host = code("/r/deploy-host", 1, 1, "not a script");
  EdgeMap map = build({caller, util, host});
  // A script named with ./ links at 0.5, below the 0.6 of a source line.
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, util.id), 0.5);
  EXPECT_DOUBLE_EQ(*weight_of(map, util.id, caller.id), 0.5 * 0.35);
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, host.id), 0.5);
  // The source line stands in a Python file, which is no shell script, and util.sh mentions
  // nothing, so no link arises.
  EXPECT_TRUE(build({code("/r/a.py", 1, 1, "source lib/common.sh"), util}).empty());
}

TEST(ShellEdges, DiscoverNamesTheFilesScriptsMention) {
  testing::MapCache cache({{"/r/run.sh", "bash deploy.sh\nsource lib/common.sh\n"},
                           {"/r/tools/go", "#!/bin/sh\n./helper.sh\n"},
                           {"/r/notes.txt", "source lib/other.sh\n"}});
  // The extensionless tools/go counts as a script by its first line, while notes.txt does not, so
  // other.sh stays out. The result keeps the order of the candidates: run.sh mentions deploy.sh
  // first, yet common.sh leads.
  auto found = ShellEdgeBuilder().discover(
      testing::entries({"/r/run.sh", "/r/tools/go", "/r/notes.txt"}),
      testing::entries({"/r/lib/common.sh", "/r/deploy.sh", "/r/helper.sh", "/r/lib/other.sh"}),
      std::string_view("/r"), cache);
  EXPECT_EQ(testing::paths_of(found),
            (std::vector<std::string>{"/r/lib/common.sh", "/r/deploy.sh", "/r/helper.sh"}));
  // The changed file is not a shell script, so the candidate is not reported.
  testing::MapCache none;
  EXPECT_TRUE(ShellEdgeBuilder()
                  .discover(testing::entries({"/r/a.py"}), testing::entries({"/r/lib/common.sh"}),
                            std::string_view("/r"), none)
                  .empty());
}

}  // namespace
}  // namespace tavolin::edges
