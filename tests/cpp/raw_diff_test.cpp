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
  EXPECT_EQ(disclosable_patch(repo.path(), patch).value(), app + binary + rename + deleted + "\n");
  EXPECT_EQ(disclosable_patch(repo.path(), "no sections\n").value(), "");
  EXPECT_EQ(disclosable_patch(repo.path(), section("a/id_rsa b/id_rsa", "Binary files differ\n")).value(), "");
}

TEST(DisclosablePatch, EitherSideOfARenameOrCopyWithholdsTheSection) {
  GitRepo repo;
  repo.write(".gitignore", "*.o\n");
  repo.commit("rules");
  const std::string app = section("a/src/app.py b/src/app.py", "--- a/src/app.py\n+++ b/src/app.py\n@@ -1 +1 @@\n-a\n+b\n");
  const std::string withheld[] = {
      section("a/id_rsa b/notes.txt",
              "similarity index 90%\nrename from id_rsa\nrename to notes.txt\n--- a/id_rsa\n+++ b/notes.txt\n"
              "@@ -1,2 +1,2 @@\n KEY\n-OLD\n+NEW\n"),
      section("a/id_rsa b/notes.txt", "similarity index 100%\nrename from id_rsa\nrename to notes.txt\n"),
      section("a/id_rsa b/copy.txt", "similarity index 100%\ncopy from id_rsa\ncopy to copy.txt\n"),
      section("a/notes.txt b/id_rsa", "similarity index 100%\nrename from notes.txt\nrename to id_rsa\n"),
      section("a/out.o b/out.txt",
              "similarity index 80%\nrename from out.o\nrename to out.txt\n--- a/out.o\n+++ b/out.txt\n@@ -1 +1 @@\n-a\n+b\n"),
      section("a/../x b/inside.txt", "similarity index 100%\nrename from ../x\nrename to inside.txt\n"),
  };
  for (const std::string& dropped : withheld)
    EXPECT_EQ(disclosable_patch(repo.path(), dropped + app).value(), app) << dropped;
  const std::string kept = section("a/old.py b/new.py",
                                   "similarity index 90%\ncopy from old.py\ncopy to new.py\n--- a/old.py\n+++ b/new.py\n"
                                   "@@ -1 +1 @@\n-a\n+b\n");
  EXPECT_EQ(disclosable_patch(repo.path(), kept + app).value(), kept + app);
}

TEST(RawDiffText, RenamedSecretShowsNeitherSide) {
  GitRepo repo;
  std::string key;
  for (int i = 0; i < 20; ++i) key += "KEYLINE" + std::to_string(i) + "\n";
  repo.write("id_rsa", key);
  repo.write("src/app.py", "x = 1\n");
  repo.commit("base");
  repo.git("mv id_rsa notes.txt");
  repo.write("notes.txt", key + "EXTRA\n");
  repo.write("src/app.py", "x = 2\n");
  repo.commit("rename");
  auto raw = raw_diff_text(repo.path(), std::string("HEAD~1..HEAD"), {});
  ASSERT_TRUE(raw.ok()) << raw.error().display();
  for (std::string_view hidden : {"KEYLINE", "EXTRA", "id_rsa", "notes.txt"})
    EXPECT_EQ(raw->text.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(raw->text.find("+x = 2\n"), std::string::npos);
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
