// Candidate admission: whether one working-tree file may become a candidate
// (inside the repository, a regular file, of a known language, not excluded,
// within the per-file byte cap), and the path helpers it shares with others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "resource/run_budget.hpp"

namespace tavolin::candidate_files {

inline constexpr size_t kSniffBytes = 128;

// Full paths compared as paths (separators collapse, a trailing "/" and
// non-leading "." components do not count).
class ExcludedSet {
 public:
  ExcludedSet() = default;
  explicit ExcludedSet(const std::vector<std::string>& paths);
  bool contains(std::string_view path) const;

 private:
  std::unordered_set<std::string> keys_;
};

// A listing's root with its canonical form, resolved once for all its files
// (none: it cannot be resolved, and no file is admitted).
struct AdmissionRoot {
  explicit AdmissionRoot(std::string root);
  std::string root;
  std::optional<std::string> canonical;
};

// True when the file is admitted; only a file over the byte cap is recorded
// ("file_too_large" under its relative path).
bool admit_entry(const std::string& path, const AdmissionRoot& root, const ExcludedSet& excluded,
                 resource::RunBudget& budget);

// The path, unchanged, when its canonical form lies inside the root's; none
// otherwise or when either cannot be made canonical.
std::optional<std::string> file_metadata(const std::string& root, const std::string& path);

// The path relative to the root ("/" separators), or the whole path in that
// form when the root is not its prefix.
std::string relative_path(const std::string& root, const std::string& path);

// Whether the path alone admits the file: a language named by the path, or
// an extension that only a builder reads.
bool known_by_name(std::string_view path);

// Whether a file name has an extension (a "." anywhere but first).
bool has_extension(std::string_view path);

}  // namespace tavolin::candidate_files
