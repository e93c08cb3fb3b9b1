#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "git_fixture.hpp"
#include "sanitize/redaction.hpp"
#include "sanitize/secret_paths.hpp"

namespace tavolin::sanitize {
namespace {

TEST(SecretPath, NamesAndExtensions) {
  struct Case {
    const char* path;
    bool secret;
  };
  const std::vector<Case> cases = {
      {"home/u/.ssh/id_ed25519", true}, {"home/u/.ssh/id_ed25519.pub", false},
      {"certs/server.pem", true}, {"a/b/archive.tar.p8", true}, {"a\\b\\id_rsa", true},
      {"store.keystore", true}, {"certs/server.PEM", false}, {"ID_RSA", false}, {"key.pem.bak", false},
      {".pem", false}, {".key", false}, {"dir/.asc", false}, {"dir/id_rsa/", true}, {"id_rsa/..", false},
      {"", false}, {"x.", false}, {".git/config", false}, {"src/main.rs", false},
      // every secret name and extension
      {"id_rsa", true}, {"id_dsa", true}, {"id_ecdsa", true}, {"id_ed25519", true}, {"id_ecdsa_sk", true},
      {"id_ed25519_sk", true}, {".netrc", true}, {"_netrc", true}, {".npmrc", true}, {".pypirc", true},
      {"x/credentials", true}, {"a.pem", true}, {"a.key", true}, {"a.p12", true}, {"a.pfx", true},
      {"a.jks", true}, {"a.keystore", true}, {"a.ppk", true}, {"a.asc", true}, {"a.p8", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_secret_path(c.path), c.secret) << c.path;
}

TEST(WithheldPaths, SecretGitDirAndIgnoredInInputOrder) {
  std::vector<std::string> paths = {"a.py", ".git/config", "x/credentials", "build/out.o", "docs/.gitignore",
                                    ".github/workflows/ci.yml", "vendor/lib/.git/HEAD", ".git"};
  auto withheld = withheld_paths("/repo", paths, {"build/out.o"});
  EXPECT_EQ(withheld, (std::vector<std::string>{".git/config", "x/credentials", "build/out.o",
                                                "vendor/lib/.git/HEAD", ".git"}));
}

TEST(SecretRelPath, UsesWithheldSetUnderRoot) {
  std::unordered_set<std::string> withheld = {"build/out.o"};
  EXPECT_TRUE(is_secret_rel_path("/repo", "/repo/build/out.o", withheld));
  EXPECT_TRUE(is_secret_rel_path("/repo", "/elsewhere/id_rsa", withheld));
  EXPECT_FALSE(is_secret_rel_path("/repo", "/elsewhere/build/out.o", withheld));
  EXPECT_FALSE(is_secret_rel_path("/repo", "/repo/src/a.py", withheld));
}

// A link is judged where it leads (below the root), as well as by its own name.
TEST(WithheldPaths, LinksAreJudgedByTheirTargets) {
  testing::TempDir repo, outside;
  repo.write("server.key", "k");
  repo.write(".git/config", "c");
  repo.write("build/out.o", "o");
  repo.write("ok.py", "x");
  repo.write("certs/a.py", "x");
  outside.write("id_rsa", "k");
  outside.write("notes.py", "x");
  const std::vector<std::pair<std::string, std::string>> links = {
      {"key_link.py", "server.key"}, {"git_link.txt", ".git/config"}, {"ignored_link.py", "build/out.o"},
      {"ok_link.py", "ok.py"}, {"out_key.py", outside / "id_rsa"}, {"out_notes.py", outside / "notes.py"},
      {"dangling.py", "missing.key"}, {"git_dir", ".git"}, {"app", "certs"}};
  for (const auto& [link, target] : links) ASSERT_EQ(::symlink(target.c_str(), (repo / link).c_str()), 0) << link;
  const std::vector<std::string> paths = {"key_link.py", "git_link.txt", "ignored_link.py", "ok_link.py",
                                          "out_key.py",  "out_notes.py", "dangling.py",     "git_dir/config",
                                          "app/a.py",    "ok.py"};
  EXPECT_EQ(withheld_paths(repo.path(), paths, {"build/out.o"}),
            (std::vector<std::string>{"key_link.py", "git_link.txt", "ignored_link.py", "out_key.py",
                                      "git_dir/config"}));
  for (const std::string& path : paths) {
    const bool withheld = path == "key_link.py" || path == "git_link.txt" || path == "ignored_link.py" ||
                          path == "out_key.py" || path == "git_dir/config";
    EXPECT_EQ(is_secret_rel_path(repo.path(), repo / path, {"build/out.o"}), withheld) << path;
  }
  EXPECT_EQ(link_target(repo.path(), "app/a.py")->path, "certs/a.py");
  EXPECT_FALSE(link_target(repo.path(), "out_notes.py")->inside);
  EXPECT_FALSE(link_target(repo.path(), "ok.py"));
}

// A link's target below an ignored directory is ignored, while the asked paths
// keep the own-match reading (a tracked file below the directory is not).
TEST(WithheldPaths, LinkTargetsBelowAnIgnoredDirectoryAreIgnored) {
  testing::GitRepo repo;
  repo.write(".gitignore", "build/\n");
  repo.write("build/out.py", "x");
  repo.write("build/tracked.py", "x");
  repo.write("ok.py", "x");
  ASSERT_EQ(::symlink("build/out.py", (repo / "link.py").c_str()), 0);
  ASSERT_EQ(::symlink("ok.py", (repo / "ok_link.py").c_str()), 0);
  repo.git("add -A");
  repo.git("add -f build/tracked.py");
  repo.commit("base");
  EXPECT_EQ(ignored_with_link_targets(repo.path(), {"link.py", "ok_link.py", "build/tracked.py", "ok.py"}),
            (git::IgnoreAnswer{{"build/out.py", true}}));
  EXPECT_EQ(withheld_paths(repo.path(), {"link.py", "ok_link.py", "ok.py"}), (std::vector<std::string>{"link.py"}));
}

const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

TEST(Redaction, EachRuleMatchesAndNearMissesStay) {
  struct Case {
    std::string text;
    std::string category;  // empty: nothing redacted
  };
  const std::vector<Case> cases = {
      {"AKIA" + std::string(16, 'A'), "aws_access_key"},
      {"AKIA" + std::string(15, 'A'), ""},
      {"AKIA" + std::string(16, 'A') + "x", ""},
      {"akia" + std::string(16, 'A'), ""},
      {"ghp_" + std::string(36, 'a'), "github_token"},
      {"ghp_" + std::string(35, 'a'), ""},
      {"github_pat_" + std::string(22, 'a'), "github_token"},
      {"github_pat_" + std::string(21, 'a'), ""},
      {"xoxb-1234567890", "slack_token"},
      {"xoxb-123456789", ""},
      {"sk_live_" + std::string(16, 'a'), "stripe_key"},
      {"sk_live_" + std::string(15, 'a'), ""},
      {"AIza" + std::string(35, 'b'), "google_api_key"},
      {"AIza" + std::string(34, 'b'), ""},
      {kJwt, "jwt"},
      {"eyJabc.eyJdefghijkl.mnopqrstuv", ""},
      {"sk-" + std::string(32, 'c'), "openai_key"},
      {"sk-proj-" + std::string(32, 'c'), "openai_key"},
      {"sk-" + std::string(31, 'c'), ""},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----", "private_key"},
      {"-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", ""},
  };
  for (const Case& c : cases) {
    RedactedText r = redact_text("<" + c.text + ">");
    if (c.category.empty()) {
      EXPECT_EQ(r.summary.count, 0u) << c.text;
      EXPECT_EQ(r.text, "<" + c.text + ">");
    } else {
      EXPECT_EQ(r.text, "<[REDACTED:" + c.category + "]>") << c.text;
      EXPECT_EQ(r.summary.categories, std::vector<std::string>{c.category});
    }
  }
}

TEST(Redaction, OrderCountsAndBlocks) {
  RedactedText r = redact_text(kJwt + " AKIA" + std::string(16, 'Z') + " " + kJwt);
  EXPECT_EQ(r.summary.count, 3u);
  EXPECT_EQ(r.summary.categories, (std::vector<std::string>{"aws_access_key", "jwt"}));

  std::string block = "-----BEGIN PRIVATE KEY-----\n" + kJwt + "\n-----END PRIVATE KEY-----";
  r = redact_text(block + "\n" + block);
  EXPECT_EQ(r.text, "[REDACTED:private_key]\n[REDACTED:private_key]");
  EXPECT_EQ(r.summary.count, 2u);
  EXPECT_EQ(r.summary.categories, std::vector<std::string>{"private_key"});

  r = redact_text("keep\n-----BEGIN EC PRIVATE KEY-----\nno end line");
  EXPECT_EQ(r.text, "keep\n[REDACTED:private_key]");

  // A hyphen at the end of a token's alphabet is given back to the boundary.
  r = redact_text("xoxb-1234567890- next");
  EXPECT_EQ(r.text, "[REDACTED:slack_token]- next");
}

TEST(Redaction, IfNeededLeavesCleanTextAlone) {
  std::string clean = "def f():\n    return 42  # nothing secret\n";
  const char* before = clean.data();
  RedactionSummary s = redact_if_needed(clean);
  EXPECT_EQ(s.count, 0u);
  EXPECT_TRUE(s.categories.empty());
  EXPECT_EQ(clean.data(), before);

  std::string dirty = "token=ghp_" + std::string(40, 'x');
  s = redact_if_needed(dirty);
  EXPECT_EQ(dirty, "token=[REDACTED:github_token]");
  EXPECT_EQ(s.count, 1u);
}

TEST(Redaction, LargeInputWithUnterminatedBlockAndNearMisses) {
  const std::string near_misses = "AKIA123 eyJx.eyJy sk-short xoxb-1 ";
  std::string text;
  for (int i = 0; i < 500000; ++i) text += near_misses;
  text += "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(30 << 20, 'k');
  RedactedText r = redact_text(text);
  EXPECT_EQ(r.summary.count, 1u);
  EXPECT_EQ(r.text.size(), 500000 * near_misses.size() + std::string("[REDACTED:private_key]").size());
}

}  // namespace
}  // namespace tavolin::sanitize
