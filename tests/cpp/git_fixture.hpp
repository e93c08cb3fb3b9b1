// Test fixtures for git access: temporary folders, repositories made with
// `git init` (commits with fixed dates), fake git executables on PATH, and a
// check that a process is gone.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tavolin::testing {

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its standard output, or a failed test when it fails.
inline std::string shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int status = pclose(pipe);
  if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command << "\n" << output;
  return output;
}

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavolin-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    EXPECT_FALSE(path_.empty());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  void write(const std::string& relative, const std::string& content, bool executable = false) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    if (executable) chmod(file.c_str(), 0755);
  }

 private:
  std::string path_;
};

// A repository made with `git init`, its own identity in its config.
class GitRepo : public TempDir {
 public:
  explicit GitRepo(const std::string& init_options = "") {
    git("init -q -b main " + init_options);
    git("config user.name Tester");
    git("config user.email tester@example.com");
    git("config commit.gpgsign false");
  }

  // Runs git in the repository with the given (shell-quoted by the caller) arguments.
  std::string git(const std::string& args) const { return shell("git -C " + shell_quote(path()) + " " + args); }

  // Stages everything and commits at a fixed Unix time; the commit id.
  std::string commit(const std::string& message, long long unix_time = 1700000000) const {
    const std::string date = shell_quote("@" + std::to_string(unix_time) + " +0000");
    shell("cd " + shell_quote(path()) + " && git add -A && GIT_AUTHOR_DATE=" + date + " GIT_COMMITTER_DATE=" + date +
          " git commit -q --allow-empty --allow-empty-message -m " + shell_quote(message));
    return head();
  }

  std::string head() const { return trimmed(git("rev-parse HEAD")); }
};

// Puts `dir` first on PATH (or makes it the whole PATH) for the test's lifetime.
class PathOverride {
 public:
  PathOverride(const std::string& dir, bool keep_system) {
    const char* old = std::getenv("PATH");
    saved_ = old != nullptr ? old : "";
    std::string path = keep_system ? dir + ":/usr/bin:/bin" : dir;
    setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  std::string saved_;
};

// A directory holding an executable "git" with the given shell script body.
class FakeGit {
 public:
  explicit FakeGit(const std::string& script) {
    bin_.write("git", "#!/bin/sh\n" + script + "\n", true);
  }
  const TempDir& dir() const { return bin_; }
  const std::string& path() const { return bin_.path(); }

 private:
  TempDir bin_;
};

// A git that notes its arguments, one run a line, in `log`'s "calls", waits
// 0.6 s when they hold `slow`, then runs the real git: the runs of a
// request can be counted while each still answers as git does.
inline FakeGit noting_git(const TempDir& log, const std::string& slow) {
  const std::string real = trimmed(shell("command -v git"));
  return FakeGit("echo \"$*\" >> " + shell_quote(log / "calls") + "\ncase \" $* \" in *" + shell_quote(slow) +
                 "*) sleep 0.6;; esac\nexec " + shell_quote(real) + " \"$@\"");
}

// How many noted runs hold `needle` in their arguments.
inline size_t noted_runs(const TempDir& log, const std::string& needle) {
  std::ifstream in(log / "calls");
  size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

// Not running: gone, or a zombie left for its new parent to reap.
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

// git's own listing with sizes: (path, id, size) of every blob that is no link
// and whose object is present.
inline std::vector<std::tuple<std::string, std::string, uint64_t>> sized_listing(const GitRepo& repo) {
  std::vector<std::tuple<std::string, std::string, uint64_t>> rows;
  std::istringstream lines(repo.git("ls-tree -r -l HEAD"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line.substr(0, line.find('\t')));
    std::string mode, type, id, size;
    fields >> mode >> type >> id >> size;
    if (type == "blob" && mode != "120000" && size != "BAD")
      rows.emplace_back(repo / line.substr(line.find('\t') + 1), id, std::stoull(size));
  }
  return rows;
}

}  // namespace tavolin::testing
