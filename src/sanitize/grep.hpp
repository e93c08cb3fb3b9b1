// Text searches through git's grep subcommand: the lines that hold any of
// several fixed strings, and the files that hold a whole word. Every search
// drops the paths the system withholds (secret or ignored) and lists them
// beside its result, so a caller can say something was left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/error.hpp"
#include "git/ignore.hpp"
#include "util/result.hpp"

namespace tavolin::sanitize {

struct GrepHit {
  std::string path;  // relative to the root, as git printed it, without a revision prefix
  uint32_t line = 0;
  std::string text;
};

struct GrepResult {
  std::vector<GrepHit> hits;          // git's order, withheld paths dropped
  std::vector<std::string> withheld;  // sorted, unique
};

// The pattern arguments of a fixed-string search and the list file behind
// them, deleted when the value goes.
struct PatternArgs {
  std::vector<std::string> args;
  std::optional<git::TempListFile> file;
};

struct GrepFiles {
  std::vector<std::string> files;  // joined to the root, git's order
  std::vector<std::string> withheld;
};

// The lines holding any of `words` (empty words ignored), in the working tree
// or in the tree `rev`; no words runs nothing.
Result<GrepResult, git::GitError> grep_fixed_strings(const std::string& root, const std::vector<std::string>& words,
                                                     const std::optional<std::string>& rev);
// "-f" and a list file of the non-empty words, else "-e" and each word.
PatternArgs grep_pattern_args(const std::vector<std::string>& words);
// Runs "git grep" with `args` (which must ask for "-n -z" output) and reads its hits.
Result<GrepResult, git::GitError> run_grep(const std::string& root, const std::vector<std::string>& args,
                                           const std::optional<std::string>& rev);
// The files, tracked or not, that "git grep -l" with `extra` lists, below `paths`.
Result<GrepFiles, git::GitError> grep_files(const std::string& root, const std::vector<std::string>& extra,
                                            const std::vector<std::string>& paths);
// The files that hold `word` as a whole word (a fixed string).
Result<GrepFiles, git::GitError> grep_word_args(const std::string& root, const std::string& word,
                                                const std::vector<std::string>& paths);

}  // namespace tavolin::sanitize
