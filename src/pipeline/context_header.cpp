/*
 * Builds the renderer's header in two steps: change_facts copies what a scored state holds about
 * its change into a ChangeFacts, and context_header moves those facts into the ContextHeader. A
 * caller without a scored state can fill the ChangeFacts itself and start at the second step.
 */
#include "pipeline/context_header.hpp"

#include "pipeline/assembly.hpp"
#include "pipeline/scored_state.hpp"

namespace tavolin::pipeline {
namespace {

std::vector<std::string> listed_files(const std::string& root, const ChangeFacts& change, FileListing listing) {
  switch (listing) {
    case FileListing::Relative:
      return relative_paths(change.changed_files, root);
    case FileListing::ByClass: {
      std::vector<std::string> paths;
      for (const change_class::ChangeClassEntry& c : change.classes) paths.push_back(c.path);
      return paths;
    }
  }
  // Reached only by a value outside the enum, as both listings return from the switch.
  return {};
}

}  // namespace

render::ContextHeader context_header(const std::string& root, ChangeFacts change, FileListing listing,
                                     const std::vector<types::Fragment>& fragments) {
  render::ContextHeader h;
  // This and the next call read change.classes and change.changed_files, so they must stay ahead
  // of the moves: with FileListing::ByClass, moving the classes first would leave the list empty.
  h.changed_files = listed_files(root, change, listing);
  h.no_fragment_files = changed_files_without_fragments(root, change.changed_files, fragments);
  h.changes = std::move(change.classes);
  h.deleted_files = std::move(change.deleted_files);
  h.renamed_files = std::move(change.renamed_files);
  h.lockfile_changes = std::move(change.lockfile_changes);
  h.ignored_changes = std::move(change.excluded.ignored_changes);
  h.policy_excluded_count = change.excluded.policy_excluded_count;
  h.commit_message = std::move(change.commit_message);
  h.commit_messages = std::move(change.commit_messages);
  h.commit_count = change.commit_count;
  return h;
}

// The state is only copied from and stays whole for later use; the commit messages come from the
// argument, not from the state.
ChangeFacts change_facts(const ScoredState& state, std::vector<std::string> commit_messages) {
  ChangeFacts change;
  change.changed_files = state.changed_files;
  change.classes = state.change_classes;
  change.deleted_files = state.deleted_files;
  change.renamed_files.assign(state.renamed_files.begin(), state.renamed_files.end());
  change.lockfile_changes = state.lockfile_changes;
  // Filled by position, so the order must match the members of ExcludedChanges.
  change.excluded = {state.ignored_changes, state.policy_excluded_count};
  change.commit_message = state.commit_message;
  change.commit_messages = std::move(commit_messages);
  change.commit_count = state.commit_count;
  return change;
}

// Gives one text per path in the same order, duplicates included.
std::vector<std::string> relative_paths(const std::vector<std::string>& paths, const std::string& root) {
  std::vector<std::string> out;
  for (const std::string& p : paths) out.push_back(relative_text(root, p));
  return out;
}

}  // namespace tavolin::pipeline
