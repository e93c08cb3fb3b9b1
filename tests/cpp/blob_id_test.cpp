// Blob ids agree with git's own for contents around the hash's block edges.
#include "git/blob_id.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"

namespace tavolin::git {
namespace {

TEST(BlobId, AgreesWithGit) {
  testing::TempDir dir;
  for (const size_t size : {0, 1, 47, 48, 55, 56, 63, 64, 65, 119, 120, 1000, 100003}) {
    std::string content;
    for (size_t i = 0; i < size; ++i) content += static_cast<char>((i * 131 + 7) % 256);
    dir.write("f", content);
    EXPECT_EQ(blob_object_id(content), testing::trimmed(testing::shell("git hash-object --no-filters " + (dir / "f"))))
        << size;
  }
}

}  // namespace
}  // namespace tavolin::git
