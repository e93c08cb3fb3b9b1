#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/canonical_path.hpp"

namespace tavolin::platform {
namespace {

namespace fs = std::filesystem;

class CanonicalPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavolin-canon-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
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
  auto relative = canonicalize_without_verbatim_prefix("sub/../file.txt");
  fs::current_path(before);
  EXPECT_EQ(*relative, expected);
}

TEST_F(CanonicalPath, FailsWithTheSystemError) {
  struct Case {
    std::string path;
    std::errc error;
  };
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

}  // namespace
}  // namespace tavolin::platform
