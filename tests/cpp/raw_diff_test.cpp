#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "platform/canonical_path.hpp"
#include "sanitize/raw_diff.hpp"

namespace tavolin::sanitize {
namespace {

using testing::GitRepo;

std::string section(const std::string& header, const std::string& body) { return "diff --git " + header + "\n" + body; }

TEST(DisclosablePatch, KeepsOnlySectionsOfIdentifiedDisclosableFiles) {
  GitRepo repo;
  repo.write(".gitignore", "*.o\n");
  repo.commit("rules");
  const std::string app = section("a/src/app.py b/src/app.py", "--- a/src/app.py\n+++ b/src/app.py\n@@ -1 +1 @@\n-a\n+b\n");
  const std::string binary = section("a/img.png b/img.png", "Binary files a/img.png and b/img.png differ\n");
  const std::string rename = section("a/old.py b/new.py", "similarity index 100%\nrename from old.py\nrename to new.py\n");
  const std::string deleted = section("a/gone.py b/gone.py", "--- a/gone.py\n+++ /dev/null\n@@ -1 +0,0 @@\n-x");
  const std::string patch =
      "preamble\n" +
      section("a/secrets/id_rsa b/secrets/id_rsa", "--- /dev/null\n+++ b/secrets/id_rsa\n@@ -0,0 +1 @@\n+KEY\n") +
      section("a/package-lock.json b/package-lock.json",
              "--- a/package-lock.json\n+++ b/package-lock.json\n@@ -1 +1 @@\n-1\n+2\n") +
      app + binary + rename + section("a/../x b/../x", "--- a/../x\n+++ b/../x\n@@ -1 +1 @@\n-a\n+b\n") +
      section("a/weird b/other", "old mode 100644\nnew mode 100755\n") +
      section("a/out.o b/out.o", "Binary files a/out.o and b/out.o differ\n") + deleted;
  EXPECT_EQ(disclosable_patch(repo.path(), patch), app + binary + rename + deleted + "\n");
  EXPECT_EQ(disclosable_patch(repo.path(), "no sections\n"), "");
  EXPECT_EQ(disclosable_patch(repo.path(), section("a/id_rsa b/id_rsa", "Binary files differ\n")), "");
}

TEST(RawDiffText, RedactedPatchOfTheWorkingTree) {
  GitRepo repo;
  repo.write("src/app.py", "x = 1\n");
  repo.commit("base");
  repo.write("src/app.py", "x = 1\nkey = 'AKIAABCDEFGHIJKLMNOP'\n");
  auto raw = raw_diff_text(repo.path(), std::nullopt, {});
  ASSERT_TRUE(raw.ok()) << raw.error().display();
  EXPECT_NE(raw->text.find("+key = '[REDACTED:aws_access_key]'\n"), std::string::npos);
  EXPECT_EQ(raw->summary.count, 1u);
  EXPECT_EQ(raw->summary.categories, std::vector<std::string>{"aws_access_key"});
  auto bad = raw_diff_text(repo.path(), std::string("--output=/tmp/x"), {});
  ASSERT_FALSE(bad.ok());
}

}  // namespace
}  // namespace tavolin::sanitize
