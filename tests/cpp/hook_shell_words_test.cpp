/*
 * Checks how shell_words cuts a command line into the words that the hook inspects. Most tests
 * compare a command with its full word list: operators come out as words of their own, quotes and
 * escapes are resolved, and comments and here-document bodies disappear. A redirection is reduced
 * to a marker word or to nothing. The remaining tests cover ill-formed bytes, very long words, a
 * run whose time is used up, and random input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hook/shell_words.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"

namespace tavolin::hook {
namespace {

using Words = std::vector<std::string>;
// Held as a std::string so that it can be written directly into the expected word lists.
const std::string kMarker(REDIRECT_TO_FILE_MARKER);

// An empty quoted word leaves no word at all, and an unclosed quote simply ends with the input. A
// line feed between commands becomes a ; word, even after a line that held only a comment. The #
// starts a comment only at the beginning of a word, so a#b stays whole. Inside double quotes a
// backslash before x is kept.
TEST(ShellWords, QuotesEscapesOperatorsAndComments) {
  struct Case {
    const char* command;
    Words words;
  };
  // The no-break space case is written as two adjacent literals because b is a hex digit and would
  // otherwise be read as part of the escape before it.
  const Case cases[] = {
      {"git commit -m \"fix: a b\"", {"git", "commit", "-m", "fix: a b"}},
      {"git commit -m \"\"", {"git", "commit", "-m"}},
      {"git commit -m \"msg", {"git", "commit", "-m", "msg"}},
      {"git commit -m 'it''s'", {"git", "commit", "-m", "its"}},
      {"cd src&&git diff", {"cd", "src", "&&", "git", "diff"}},
      {"git log|grep x", {"git", "log", "|", "grep", "x"}},
      {"a;;b||c|&d&e", {"a", ";;", "b", "||", "c", "|&", "d", "&", "e"}},
      {"echo $(git commit)", {"echo", "$(git", "commit", ")"}},
      {"(cd sub && git add .)", {"(", "cd", "sub", "&&", "git", "add", ".", ")"}},
      {"a#b", {"a#b"}},
      {"# a comment\ngit status", {";", "git", "status"}},
      {"git status # trailing", {"git", "status"}},
      {"a\xC2\xA0" "b", {"a", "b"}},
      {"a\\ b", {"a b"}},
      {"git \\\ndiff", {"git", "diff"}},
      {"end\\", {"end"}},
      {"\"a\\\"b\\\\c\\$d\\`e\\x\"", {"a\"b\\c$d`e\\x"}},
      {"\"line\\\ncontinued\"", {"linecontinued"}},
      {"'$HOME \"x\"'", {"$HOME \"x\""}},
      {"git commit -F - <<< msg", {"git", "commit", "-F", "-"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_words(c.command), c.words) << c.command;
}

TEST(ShellWords, SubstitutionInsideDoubleQuotesStaysOneWord) {
  // The quotes around x belong to the substitution, so they are copied and do not close the outer
  // pair.
  EXPECT_EQ(shell_words("echo \"$(git commit -m \"x\")\""), (Words{"echo", "$(git commit -m \"x\")"}));
  // The parenthesis after g closes only the inner pair, and the double quote inside 'q"' is plain
  // text; the substitution ends at the next parenthesis and the word at the quote after b.
  EXPECT_EQ(shell_words("echo \"a $(f (g) 'q\"') b\" c"), (Words{"echo", "a $(f (g) 'q\"') b", "c"}));
  // A here-document inside the substitution is copied with its body.
  EXPECT_EQ(shell_words("x \"$(cat <<-'E'\n\tbody)\n\tE\n)\" y"), (Words{"x", "$(cat <<E\n\tbody)\n\tE\n)", "y"}));
}

// Descriptor 1, no descriptor and &> give the marker, at the place where the redirection stood.
// Another descriptor, a duplication such as >&2, or an input redirection leaves nothing.
TEST(ShellWords, RedirectionsLeaveAMarkerOnlyForStandardOutputToAFile) {
  struct Case {
    const char* command;
    Words words;
  };
  // With >'a b' c the target ends at the first space, so 'a is dropped; b follows, and the quote
  // after it opens a quoted part that runs to the end, which gives the word "b c". A line feed
  // after > is passed over and x is taken as the target, while a ; in its place is kept as an
  // operator.
  const Case cases[] = {
      {"git diff > out.patch", {"git", "diff", kMarker}},
      {"git diff >>out.patch", {"git", "diff", kMarker}},
      {"git diff 1> out.patch", {"git", "diff", kMarker}},
      {"git diff &>log", {"git", "diff", kMarker}},
      {"git diff 2>/dev/null", {"git", "diff"}},
      {"git diff 11> f", {"git", "diff"}},
      {"git diff >&2", {"git", "diff"}},
      {"git diff 1>&2", {"git", "diff"}},
      {"git diff 2>&1 | less", {"git", "diff", "|", "less"}},
      {"echo hi>out.txt", {"echo", "hi"}},
      {"sort < in.txt > out.txt", {"sort", kMarker}},
      {"git diff >\nx", {"git", "diff", kMarker}},
      {"git diff > ;ls", {"git", "diff", kMarker, ";", "ls"}},
      {"cat >'a b' c", {"cat", kMarker, "b c"}},  // quotes mean nothing in a target
  };
  for (const Case& c : cases) EXPECT_EQ(shell_words(c.command), c.words) << c.command;
}

TEST(ShellWords, HereDocumentBodiesAreSkipped) {
  EXPECT_EQ(shell_words("cat <<EOF\ngit commit\nEOF\ngit status"), (Words{"cat", ";", "git", "status"}));
  // The rest of the line after the operator is still scanned, so && x survives; the body is only
  // skipped from the next line on. The dash lets the tab-indented END close it.
  EXPECT_EQ(shell_words("cat <<-'END' && x\n\t\tgit push\n\tEND\ny"), (Words{"cat", "&&", "x", ";", "y"}));
  // Two pending documents are skipped in the order they were met.
  EXPECT_EQ(shell_words("a <<A <<\"B\"\n1\nA\n2\nB\nz"), (Words{"a", ";", "z"}));
  // An unterminated body swallows the rest; a document never started is dropped.
  EXPECT_EQ(shell_words("cat <<EOF\ngit push"), (Words{"cat", ";"}));
  // No line feed follows the operator, so even the ; of the case above is missing.
  EXPECT_EQ(shell_words("cat <<EOF"), (Words{"cat"}));
  // Without strip-tabs a tab-indented delimiter does not end the body.
  EXPECT_EQ(shell_words("cat <<E\n\tE\nE\nok"), (Words{"cat", ";", "ok"}));
}

// Ill-formed bytes become the replacement character in plain, single-quoted and double-quoted text
// alike, including a sequence cut off by the end of the input.
TEST(ShellWords, CodePointsInEveryPlaceAndRunsLongerThanTheClockStride) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(shell_words("a\xFF" "b 'c\xFF" "d' \"e\xFF\" x\xC3"),
            (Words{"a" + replacement + "b", "c" + replacement + "d", "e" + replacement, "x" + replacement}));
  // White space beyond ASCII (no-break space, line separator) still ends a word.
  EXPECT_EQ(shell_words("\xC3\xA9t\xC3\xA9\xC2\xA0" "b\xE2\x80\xA8" "c"), (Words{"\xC3\xA9t\xC3\xA9", "b", "c"}));
  // The two-byte character starts at offset 1048575 of the word, so its bytes lie on either side
  // of the 1 << 20 mark, and as many bytes again follow it.
  const std::string long_word = std::string((1 << 20) - 1, 'a') + "\xC3\xA9" + std::string(1 << 20, 'b');
  EXPECT_EQ(shell_words("git diff " + long_word), (Words{"git", "diff", long_word}));
  EXPECT_EQ(shell_words("echo '" + long_word + "\xFF'"), (Words{"echo", long_word + replacement}));
}

// The timeout of 30 alone would leave time to scan; the variable makes the budget count as spent,
// and the answer is then an empty list, not the words read so far.
TEST(ShellWords, NothingIsReadPastTheDeadline) {
  test_support::ScopedEnv expired("TAVOLIN_TEST_DEADLINE_EXPIRED", "1");
  resource::BudgetScope budget(resource::RunBudget::from_timeout(30));
  EXPECT_EQ(shell_words("git commit -m x"), Words{});
}

// Random bytes, biased towards the scanner's special characters, never crash
// it or make it loop; every word it emits is a non-empty text.
TEST(ShellWords, RandomInputNeverCrashesOrHangs) {
  const std::string special = "'\"\\$()<>&|;#`-\n\t {}~=E";
  // A constant seed repeats the same inputs on every run of a build, so a failure can be
  // reproduced.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> length(0, 200);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> pick(0, special.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    // The length is drawn once, before the loop counts down. Of the 256 byte values the 160 lowest
    // lead to a pick from the special characters, about 62 percent, and the others to a byte drawn
    // anew from the whole range.
    for (int n = length(random); n > 0; --n)
      input += byte(random) < 160 ? special[pick(random)] : static_cast<char>(byte(random));
    for (const std::string& word : shell_words(input)) ASSERT_FALSE(word.empty()) << input;
  }
}

}  // namespace
}  // namespace tavolin::hook
