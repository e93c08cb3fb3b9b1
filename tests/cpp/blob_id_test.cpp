// Blob ids agree with git's own for contents around the hash's block and
// padding edges, on every compression engine the CPU runs, however the bytes
// are cut into updates.
#include "git/blob_id.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "git_fixture.hpp"

namespace tavolin::git {
namespace {

std::vector<detail::Sha1Engine> engines_here() {
  std::vector<detail::Sha1Engine> engines{detail::Sha1Engine::portable};
  if (detail::hardware_sha1_supported()) engines.push_back(detail::Sha1Engine::hardware);
  return engines;
}

// `content` cut at random points, empty pieces included.
std::vector<std::string_view> random_pieces(std::string_view content, std::mt19937& random) {
  std::vector<std::string_view> pieces;
  while (!content.empty()) {
    const size_t n = std::uniform_int_distribution<size_t>(0, std::min<size_t>(content.size(), 200))(random);
    pieces.push_back(content.substr(0, n));
    content.remove_prefix(n);
  }
  return pieces;
}

TEST(BlobId, AgreesWithGitOnEveryEngineAndSplit) {
  testing::TempDir dir;
  std::mt19937 random(55);
  for (const size_t size : {0, 1, 47, 48, 55, 56, 63, 64, 65, 119, 120, 1000, 100003, 1 << 20}) {
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>(random());
    dir.write("f", content);
    const std::string expected =
        testing::trimmed(testing::shell("git hash-object --no-filters " + (dir / "f")));
    EXPECT_EQ(blob_object_id(content), expected) << size;
    for (const auto engine : engines_here()) {
      const std::string_view whole[] = {content};
      EXPECT_EQ(detail::blob_object_id_of_pieces(whole, engine), expected) << size;
      for (int split = 0; split < 3; ++split) {
        EXPECT_EQ(detail::blob_object_id_of_pieces(random_pieces(content, random), engine), expected)
            << size << " engine " << static_cast<int>(engine);
      }
    }
  }
}

}  // namespace
}  // namespace tavolin::git
