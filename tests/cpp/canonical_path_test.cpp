/*
 * Checks that canonicalize_without_verbatim_prefix resolves links, dots and relative paths as the
 * C library does, and that failures carry the matching system error. It then checks the pipeline
 * functions resolve_path and resolve_under_root, which keep link names below a base directory. The
 * tests share a temporary tree with a file, a nested directory and a directory link, rebuilt for
 * each test and removed afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>

#include "pipeline/request/resolve_path.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::platform {
namespace {

namespace fs = std::filesystem;

class CanonicalPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavolin-canon-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a mutable buffer, and
    // pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself be reached through a link. Without this step, expected
    // paths built from root_ would differ from resolved ones.
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "dir" / "sub");
    std::ofstream(root_ / "dir" / "file.txt") << "x";
    fs::create_directory_symlink(root_ / "dir", root_ / "link");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(CanonicalPath, ResolvesLinksDotsAndRelativePaths) {
  const std::string expected = (root_ / "dir" / "file.txt").string();
  EXPECT_EQ(*canonicalize_without_verbatim_prefix((root_ / "link" / "file.txt").string()), expected);
  EXPECT_EQ(*canonicalize_without_verbatim_prefix((root_ / "dir" / "sub" / ".." / "." / "file.txt").string()),
            expected);
  EXPECT_EQ(*canonicalize_without_verbatim_prefix(root_.string() + "//dir/"), (root_ / "dir").string());

  const fs::path before = fs::current_path();
  fs::current_path(root_ / "dir");
  // The current directory belongs to the whole process, so the result is stored and the old
  // directory restored before anything is checked.
  auto relative = canonicalize_without_verbatim_prefix("sub/../file.txt");
  fs::current_path(before);
  EXPECT_EQ(*relative, expected);
}

TEST_F(CanonicalPath, FailsWithTheSystemError) {
  struct Case {
    std::string path;
    std::errc error;
  };
  // A file used as a directory gives a different error from a missing name. The last path is built
  // with an explicit length of 3, since the literal would otherwise end at its zero byte.
  for (const Case& c : {Case{(root_ / "missing").string(), std::errc::no_such_file_or_directory},
                        Case{(root_ / "dir" / "file.txt" / "x").string(), std::errc::not_a_directory},
                        Case{"", std::errc::no_such_file_or_directory},
                        Case{std::string("a\0b", 3), std::errc::invalid_argument}}) {
    auto result = canonicalize_without_verbatim_prefix(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_TRUE(result.error() == c.error) << c.path << ": " << result.error().message();
  }
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_FALSE(canonicalize_without_verbatim_prefix((root_ / "dangling").string()).ok());
}

// The kernel's name for an opened path must be the library's answer, links
// through links, ".." after a link and entries that are not files included.
TEST_F(CanonicalPath, AgreesWithTheLibraryOnLinkChainsAndSpecialEntries) {
  // Relative targets are read from the directory holding the link: link2 leads through link to
  // dir, updir leads to dir, and up.txt climbs from dir/sub to dir/file.txt.
  fs::create_directory_symlink("link", root_ / "link2");
  fs::create_directory_symlink("dir/sub/..", root_ / "updir");
  fs::create_symlink("../file.txt", root_ / "dir" / "sub" / "up.txt");
  fs::create_symlink(root_ / "dir" / "file.txt", root_ / "filelink");
  // A plain open of a fifo for reading waits for a writer, and there is none here, so resolving
  // this entry must not block.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  for (const std::string relative : {"link2/sub/../file.txt", "updir/file.txt", "link/sub/up.txt", "link2/../dir",
                                     "filelink", "filelink/", "fifo", "dir/./sub//"}) {
    const std::string path = (root_ / relative).string();
    // Given a null buffer, realpath allocates the result with malloc, so the pointer is released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> expected(::realpath(path.c_str(), nullptr), &std::free);
    auto resolved = canonicalize_without_verbatim_prefix(path);
    // Failure is compared too: where realpath rejects a path, the function under test must reject
    // it as well.
    ASSERT_EQ(resolved.ok(), expected != nullptr) << relative;
    if (expected) {
      EXPECT_EQ(*resolved, expected.get()) << relative;
    }
  }
}

// Inside the base a link keeps its own name (its target's name could be a
// withheld file's); the base itself, "..", and a way out are resolved.
TEST_F(CanonicalPath, ResolvedPathsKeepTheNamesOfLinksBelowTheBase) {
  fs::create_symlink(root_ / "dir" / "file.txt", root_ / "dir" / "alias.txt");
  // The base is a link to root_ placed beside it, so removing root_ does not remove it; the test
  // deletes it at the end.
  fs::create_directory_symlink(root_, root_.string() + "-base");
  const std::string base = root_.string() + "-base";
  struct Case {
    std::string path;
    std::string resolved;
  };
  // The base resolves to root_ while link and alias.txt keep their own names. A missing file has
  // nothing to resolve and stays under the base as it was written.
  const std::vector<Case> cases = {
      {"link/file.txt", (root_ / "link" / "file.txt").string()},
      {"dir/alias.txt", (root_ / "dir" / "alias.txt").string()},
      {(root_ / "dir" / "alias.txt").string(), (root_ / "dir" / "alias.txt").string()},
      {"dir/sub/../file.txt", (root_ / "dir" / "file.txt").string()},
      {"missing.txt", base + "/missing.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(pipeline::resolve_path(c.path, base), c.resolved) << c.path;
  auto placed = pipeline::resolve_under_root("dir/alias.txt", base);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->relative, "dir/alias.txt");
  fs::remove(base);
}

}  // namespace
}  // namespace tavolin::platform
