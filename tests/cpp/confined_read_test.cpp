// Reads confined below a directory: links, ".." and absolute paths never lead
// out, the opened file is the one checked, and both resolutions agree on
// every path that stays inside without a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "git_fixture.hpp"
#include "platform/files.hpp"

namespace tavolin::platform {
namespace {

using testing::TempDir;
using Kind = ReadError::Kind;

class ConfinedRead : public ::testing::TestWithParam<Confinement> {
 protected:
  void SetUp() override {
    outside.write("secret.txt", "outside text\n");
    root.write("src/a.py", "inside\n");
    root.write("big.txt", std::string(100, 'x'));
    std::filesystem::create_symlink(outside / "secret.txt", root / "out_link");
    std::filesystem::create_symlink(outside.path(), root / "out_dir");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  }

  Result<std::string, ReadError> read(std::string_view relative, uint64_t cap = UINT64_MAX) const {
    return read_file_beneath(root.path(), relative, cap, GetParam());
  }

  TempDir root, outside;
};

TEST_P(ConfinedRead, InsideIsReadAndNothingLeadsOut) {
  EXPECT_EQ(read("src/a.py").value(), "inside\n");
  EXPECT_EQ(read("./src//a.py").value(), "inside\n");
  for (std::string_view escape : {"out_link", "out_dir/secret.txt", "../" , "/etc/hostname"}) {
    auto escaped = read(escape);
    EXPECT_FALSE(escaped.ok()) << escape;
  }
  std::string climb = "src/../../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt";
  EXPECT_FALSE(read(climb).ok());
}

TEST_P(ConfinedRead, KindsAndSizeAreJudgedOnTheOpenedFile) {
  EXPECT_EQ(read("missing.py").error().kind, Kind::Missing);
  EXPECT_EQ(read("src/a.py/below").error().kind, Kind::Missing);
  EXPECT_EQ(read("src").error().kind, Kind::Directory);
  EXPECT_EQ(read("fifo").error().kind, Kind::NotRegular);  // refused, not waited on
  EXPECT_EQ(read("big.txt", 99).error().kind, Kind::TooLarge);
  EXPECT_EQ(read("big.txt", 100).value().size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, ConfinedRead, ::testing::Values(Confinement::Kernel, Confinement::Walk));

TEST(ConfinedReadWalk, FollowsNoLinkEvenInside) {
  TempDir root;
  root.write("real.py", "x\n");
  std::filesystem::create_symlink("real.py", root / "alias.py");
  EXPECT_FALSE(read_file_beneath(root.path(), "alias.py", UINT64_MAX, Confinement::Walk).ok());
  EXPECT_EQ(read_file_beneath(root.path(), "alias.py").value(), "x\n");  // the kernel keeps it below the root
}

// A file swapped for a link to an outside file while it is being read never
// yields the outside text.
TEST(ConfinedReadRace, ASwapForALinkNeverLeaksTheOutsideFile) {
  for (Confinement confinement : {Confinement::Kernel, Confinement::Walk}) {
    TempDir root, outside;
    outside.write("secret.txt", "outside text\n");
    root.write("plain", "inside\n");
    std::filesystem::create_symlink(outside / "secret.txt", root / "link");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      for (bool to_link = true; !done.load(); to_link = !to_link) {
        // Hard links keep both sources in place for the next swap.
        std::filesystem::remove(root / "staged");
        std::filesystem::create_hard_link(root / (to_link ? "link" : "plain"), root / "staged");
        std::filesystem::rename(root / "staged", root / "a.py");
      }
    });
    int inside = 0;
    // On a loaded machine the swapper can win many rounds in a row: read on until one read was inside.
    for (int i = 0; i < 3000 || (inside == 0 && i < 200000); ++i) {
      auto content = read_file_beneath(root.path(), "a.py", UINT64_MAX, confinement);
      if (content.ok()) {
        EXPECT_EQ(content.value(), "inside\n");
        ++inside;
      }
    }
    done = true;
    swapper.join();
    EXPECT_GT(inside, 0);
  }
}

// Sizes around the read's chunk and the metadata's size: each file comes back whole.
TEST(WholeFileReads, EverySizeComesBackWhole) {
  TempDir dir;
  const HeldDirectory held(dir.path());
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    std::string text(size, 'a');
    for (size_t i = 0; i < size; i += 997) text[i] = static_cast<char>('b' + i % 20);
    const std::string name = "f" + std::to_string(size);
    dir.write(name, text);
    EXPECT_EQ(read_regular_file(dir / name).value(), text) << size;
    EXPECT_EQ(held.read_own_file(name).value(), text) << size;
  }
}

TEST(HeldDirectoryRead, ReadsBelowItAndNeverThroughALastLink) {
  TempDir dir, outside;
  dir.write("ab/cdef", "record");
  outside.write("secret", "outside");
  std::filesystem::create_symlink(outside / "secret", dir / "ab/link");
  std::filesystem::create_directory(dir / "ab/sub");
  ASSERT_EQ(mkfifo((dir / "ab/fifo").c_str(), 0600), 0);
  const HeldDirectory held(dir.path());
  ASSERT_TRUE(held.usable());
  EXPECT_EQ(held.read_own_file("ab/cdef").value(), "record");
  EXPECT_EQ(held.read_own_file("ab/cdef", 5).error().kind, Kind::TooLarge);
  const struct {
    const char* relative;
    Kind kind;
    int code;
  } refused[] = {{"ab/link", Kind::NotRegular, ELOOP}, {"ab/missing", Kind::Missing, ENOENT},
                 {"ab/sub", Kind::Directory, EISDIR},  {"ab/fifo", Kind::NotRegular, EINVAL}};
  for (const auto& [relative, kind, code] : refused) {
    const ReadError error = held.read_own_file(relative).error();
    EXPECT_EQ(error.kind, kind) << relative;
    EXPECT_EQ(error.code, code) << relative;
  }
  // Renamed away after it was opened, the directory is still the one read.
  const std::string moved = dir.path() + "-moved";
  std::filesystem::rename(dir.path(), moved);
  EXPECT_EQ(held.read_own_file("ab/cdef").value(), "record");
  std::filesystem::rename(moved, dir.path());
}

TEST(HeldDirectoryRead, AMissingOrLinkedDirectoryIsNotUsable) {
  TempDir dir;
  std::filesystem::create_directory_symlink(dir.path(), dir / "alias");
  for (const std::string& path : {dir / "missing", dir / "alias"}) {
    const HeldDirectory held(path);
    EXPECT_FALSE(held.usable()) << path;
    EXPECT_EQ(held.read_own_file("x").error().code, EBADF) << path;
  }
}

}  // namespace
}  // namespace tavolin::platform
