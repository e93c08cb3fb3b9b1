// Change classification: one class and a fixed reason per changed file, from
// what earlier steps produced (zero-context hunks, changed-line runs, the
// changed files' fragments), so that a substantive edit can be told from a
// generated file, a layout-only edit and a one-line version bump.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "change_class/runs.hpp"
#include "git/diff.hpp"
#include "types/fragment.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::change_class {

enum class ChangeClass : uint8_t { Content = 0, Unknown = 1, Mechanical = 2, Generated = 3, Layout = 4 };

// "content", "unknown", "mechanical", "generated", "layout".
std::string_view class_name(ChangeClass change_class);

struct ChangeClassEntry {
  std::string path;  // relative to the root, "/" separators
  ChangeClass change_class;
  std::string_view reason;  // one of the seven fixed reasons
};

// A line that edits a version, tag, digest or similar identifier.
extern const util::Lazy<util::Regex> MECHANICAL_LINE;

// The generated-file test of a path and the text of its first fragment.
using GeneratedTest = std::function<bool(std::string_view path, std::string_view content)>;

// One entry per changed path, in order. Runs are matched by the root-relative
// path, hunks and fragments by the path text as given; the generated test gets
// the root-relative path.
std::vector<ChangeClassEntry> classify_changed_files(const std::string& root, const std::vector<std::string>& changed,
                                                     const std::vector<git::DiffHunk>& hunks,
                                                     const std::vector<ChangeRun>& runs,
                                                     const std::vector<types::Fragment>& fragments,
                                                     const GeneratedTest& is_generated);

}  // namespace tavolin::change_class
