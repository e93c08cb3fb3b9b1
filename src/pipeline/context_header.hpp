// The header of a diff-context document: what a road knows of its change
// (the changed files and their classes, the deleted, renamed, lock-file and
// ignored changes, the files withheld by policy, the commit texts) made into
// the renderer's ContextHeader in one place. Every road renders through it,
// so render::render_diff_context alone writes the document's header fields:
// a new field is one member here, one in ContextHeader and one line of the
// renderer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "change_class/classify.hpp"
#include "render/diff_context.hpp"
#include "types/fragment.hpp"

namespace tavolin::pipeline {

struct ScoredState;

// The record of the ignored changes and the files withheld by policy.
struct ExcludedChanges {
  std::vector<std::string> ignored_changes;
  uint64_t policy_excluded_count = 0;
};

// What a road collected of its change.
struct ChangeFacts {
  std::vector<std::string> changed_files;                // as collected, under the root
  std::vector<change_class::ChangeClassEntry> classes;   // one per changed file, same order
  std::vector<std::string> deleted_files;                // relative
  std::vector<render::RenamedPair> renamed_files;        // relative
  std::vector<std::string> lockfile_changes;
  ExcludedChanges excluded;
  std::optional<std::string> commit_message;
  std::vector<std::string> commit_messages;
  uint64_t commit_count = 0;
};

// How the header lists the changed files: their root-relative texts (a road
// that parsed them), or the paths their classes carry (a road that renders
// no fragment). A closed set: every use names both.
enum class FileListing { Relative, ByClass };

// The header of a document of `change`; `fragments` are the run's fragments,
// against which the changed files without any are found.
render::ContextHeader context_header(const std::string& root, ChangeFacts change, FileListing listing,
                                     const std::vector<types::Fragment>& fragments);

// The change of a scored state, with `commit_messages` as the answer shows them.
ChangeFacts change_facts(const ScoredState& state, std::vector<std::string> commit_messages);

std::vector<std::string> relative_paths(const std::vector<std::string>& paths, const std::string& root);

}  // namespace tavolin::pipeline
