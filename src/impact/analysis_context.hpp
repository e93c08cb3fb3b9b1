// The indexes one impact analysis builds from its scored run before it looks
// at any changed definition: fragments by id, file and name, the changed
// lines, the revisions to compare against, the tests attached to files, the
// repository's paths, package roots and module aliases, and the resolvers of
// name binding. Built once per call, read by every later phase, dropped with
// the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bindings/context.hpp"
#include "bindings/reference.hpp"
#include "git/error.hpp"
#include "go_bindings/facts.hpp"
#include "impact/link_memo.hpp"
#include "kotlin_bindings/resolver.hpp"
#include "pipeline/scored_state.hpp"
#include "platform/clock.hpp"
#include "types/fragment.hpp"
#include "types/identifier_set.hpp"
#include "util/result.hpp"

namespace tavolin::impact {

// New-side lines of one hunk; first > last for a pure deletion (between two lines).
struct LineSpan {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const LineSpan&) const = default;
};

// The revisions commit counts run between.
struct CommitRange {
  std::string base;
  std::string head;
  bool operator==(const CommitRange&) const = default;
};

// One file's fragments of the run, in run order.
using FileFragments = bindings::FileFragments;

// (language name or "", lower-cased symbol).
using DefinitionKey = std::pair<std::string, std::string>;

// A pair of texts hashed by both.
struct TextPairHash {
  size_t operator()(const std::pair<std::string, std::string>& key) const {
    const size_t first = std::hash<std::string>{}(key.first);
    return first ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
  }
};

// Name binding's resolvers for one analysis; kept behind pointers so the
// references handed out stay valid while the context moves.
struct BindingResolvers {
  std::unique_ptr<kotlin_bindings::KotlinResolver> kotlin;
  std::unique_ptr<go_bindings::GoResolver> go;
  std::unique_ptr<bindings::BindingContext> imports;
};

struct AnalysisContext {
  const pipeline::ScoredState* state = nullptr;
  std::optional<std::string> range_text;  // the run's recorded range, else the argument
  std::optional<std::string> symbol;      // the symbol query, if any
  platform::Instant deadline{};           // bounds only the commit counts

  // Fragment map: on a repeated id a signature entry gives way to another kind.
  types::FragmentIdMap<const types::Fragment*> fragments;
  std::unordered_set<std::string> changed_paths;  // the run's changed files, as stored
  std::unordered_map<std::string, std::vector<LineSpan>> changed_line_spans;  // relative hunk path -> spans

  // Keyed by the path as the fragments store it; run order kept. They point
  // into the run's fragments, which outlive the context.
  std::unordered_map<std::string, FileFragments> file_fragments;
  std::unordered_map<std::string, types::IdentifierSet> file_identifiers;  // lower-cased
  std::unordered_map<DefinitionKey, uint32_t, TextPairHash> definition_counts;
  std::unordered_set<std::pair<std::string, std::string>, TextPairHash> definition_paths;  // (symbol, path)

  std::string base_revision = "HEAD";
  std::optional<CommitRange> commit_range;

  std::unordered_map<std::string, std::string> test_links;  // non-test path -> first test path
  std::vector<const types::Fragment*> test_fragments;       // run order
  std::set<std::string> package_roots;                      // relative directories, "" the root

  BindingResolvers resolvers;
  // Behind a pointer so that readers holding the context const still fill it.
  std::unique_ptr<LinkMemo> links = std::make_unique<LinkMemo>();
};

// The fragment map of the run's fragments.
types::FragmentIdMap<const types::Fragment*> fragment_map(const std::vector<types::Fragment>& fragments);

// The run's changed-file paths that are valid UTF-8.
std::unordered_set<std::string> changed_path_set(const pipeline::ScoredState& state);

// Each hunk path's new-side spans, in hunk order.
std::unordered_map<std::string, std::vector<LineSpan>> line_spans(const std::vector<change_class::ChangeRun>& hunks);

// file_fragments, file_identifiers, definition_counts and definition_paths in one pass.
void index_files(AnalysisContext& context, const std::vector<types::Fragment>& fragments);

// Commit counts' range: none without a range text, for "HEAD", under 2 commits,
// or for "A.." without a head; a single revision X gives (X, "HEAD").
std::optional<CommitRange> commit_range(const std::optional<std::string>& range_text, uint64_t commit_count);

// The base side of a split range, else the whole text, else "HEAD".
std::string base_revision(const std::optional<std::string>& range_text);

// Whether the path names a test file, tested below the root so that a
// repository kept under a "test" directory does not make everything a test.
bool is_test_below(const std::string& root, std::string_view path);

// Non-test file -> its first test over the graph's test edges in index order
// (paths tested below the root); polls the budget before each test edge and
// makes no link once it stopped.
std::unordered_map<std::string, std::string> test_links(const pipeline::ScoredState& state);

// The run's fragments in test files (tested below the root), run order.
std::vector<const types::Fragment*> test_fragments(const std::string& root,
                                                   const std::vector<types::Fragment>& fragments);

// A failed git call of the analysis: "read_failed", unless it failed because
// the run was cancelled or ran out of time, which the budget's poll records.
void record_git_failure(resource::RunBudget& budget, const git::GitError& error);

// Tracked paths, relative with '/': the reader's revision tree when one is
// installed, else git's tracked and not-ignored untracked files.
Result<std::vector<std::string>, git::GitError> tracked_files(const source::ReaderHandle& reader,
                                                             const std::string& root);

// Tracked paths plus every fragment's path (relative when under the root);
// a failed listing records "read_failed" and keeps the fragment paths.
std::set<std::string> known_files(const pipeline::ScoredState& state);

// Directories holding a manifest file name of a package.
std::set<std::string> package_roots(const std::set<std::string>& known);

// Known files plus the run's deleted paths and renamed-from paths.
std::set<std::string> path_universe(std::set<std::string> known, const pipeline::ScoredState& state);

// The tsconfig*/jsconfig* ".json" paths, each "tsconfig.json" first, then bytewise.
std::vector<std::string> find_tsconfig(const std::set<std::string>& universe);

// Directory -> merged module settings of its configurations, first file wins per pattern.
std::map<std::string, bindings::TsConfigPaths> module_aliases(const source::ReaderHandle& reader,
                                                              const std::string& root,
                                                              const std::set<std::string>& universe);

// Resolvers over the root, the run's reader, the path universe and the aliases.
BindingResolvers binding_resolvers(const std::string& root, const source::ReaderHandle& reader,
                                   std::set<std::string> universe,
                                   std::map<std::string, bindings::TsConfigPaths> aliases);

// The reference binder's view of the context; valid while the context lives.
bindings::BindContext bind_context(AnalysisContext& context);

// Package roots and resolvers from the known files, the path universe and the
// module aliases, made in that order; the resolvers keep the only copy of the
// paths, which nothing else reads afterwards.
void build_repository_context(AnalysisContext& context);

}  // namespace tavolin::impact
