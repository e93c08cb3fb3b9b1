/*
 * Pins the exact text of each git error listed here and checks how RunError carries a cause. A
 * typed cause stays reachable through its accessor however much context is added on top, while the
 * message shown changes with each context.
 */
#include <gtest/gtest.h>

#include "git/error.hpp"
#include "pipeline/request/run_error.hpp"

namespace tavolin {
namespace {

TEST(GitError, DisplayTexts) {
  using git::GitError;
  struct Case {
    GitError error;
    const char* display;
  };
  // The whole text is compared, so a changed word, quote or unit fails: timeout(60) must read
  // "timeout after 60s", with the number and the suffix joined.
  for (const Case& c : {
           Case{GitError::command_failed("git log failed: fatal: x"), "git log failed: fatal: x"},
           Case{GitError::not_a_repo("/tmp/x"), "not a git repository: /tmp/x"},
           Case{GitError::invalid_range("-x"), "invalid diff range: -x"},
           Case{GitError::invalid_duration("3q"),
                "invalid duration '3q': a window is whole <number><unit> components such as 24h, 8d, 90min or 1h30m"},
           Case{GitError::invalid_path("../x"),
                "invalid path '../x': paths must stay inside the repository and carry no pathspec magic"},
           Case{GitError::io("Broken pipe"), "io error: Broken pipe"},
           Case{GitError::timeout(60), "timeout after 60s"},
           Case{GitError::cancelled(), "cancelled"},
           Case{GitError::protocol("short read"), "cat-file protocol: short read"},
           Case{GitError::missing_object("HEAD:a.py"), "Path not found: HEAD:a.py"},
           Case{GitError::blob_too_large(16000001, "HEAD:big"), "cat-file: blob too large (16000001 bytes): HEAD:big"},
       }) {
    EXPECT_EQ(c.error.display(), c.display);
  }
  // The debug form names the variant instead of describing it, and puts string fields in quotes.
  EXPECT_EQ(GitError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(GitError::blob_too_large(5, "s").debug(), "BlobTooLarge { size: 5, spec: \"s\" }");
}

TEST(RunError, TypedCausesSurviveContext) {
  RunError git_error(git::GitError::not_a_repo("/r"));
  // Each context replaces what message() returns, so the last one added, "while building", is what
  // shows.
  git_error.context("while opening").context("while building");
  // This assertion is fatal because the next line dereferences the pointer.
  ASSERT_NE(git_error.git_error(), nullptr);
  EXPECT_EQ(git_error.git_error()->display(), "not a git repository: /r");
  EXPECT_EQ(git_error.message(), "while building");

  RunError plain("inner");
  EXPECT_EQ(plain.message(), "inner");
  plain.context("outer");
  EXPECT_EQ(plain.message(), "outer");
  // An error made from plain text has no typed cause, so the accessor gives null even after
  // context was added.
  EXPECT_EQ(plain.git_error(), nullptr);

  RunError query(pipeline::SymbolQueryError{"no definition of x", false});
  ASSERT_NE(query.symbol_query_error(), nullptr);
  EXPECT_FALSE(query.symbol_query_error()->malformed);
}

}  // namespace
}  // namespace tavolin
