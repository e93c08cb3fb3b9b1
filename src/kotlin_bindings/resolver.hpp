// KotlinResolver: the state of one Kotlin analysis. It holds the repository
// root, the run's source reader and the caches that make every file read and
// parsed at most once per analysis (at the analysed state and at any other
// revision); and the symbol of a located declaration with its qualified name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "facts/kotlin/facts.hpp"
#include "git/watched_command.hpp"
#include "source/source_reader.hpp"

namespace tavolin::kotlin_bindings {

// A type found by resolution; the empty path stands for a type known only by name.
struct KotlinTypeRef {
  std::string path;
  std::string name;
  std::vector<std::string> owners;  // enclosing types, outermost first
  bool operator==(const KotlinTypeRef&) const = default;
};

// A declaration located in the repository.
struct KotlinSymbol {
  facts::kotlin::KotlinDeclaration declaration;
  std::string path;
  std::optional<std::string> package;
};

using DeclarationIndex = std::unordered_map<std::string, std::vector<std::string>>;

// What the resolvers of one analysis on several threads read once for all:
// the facts of a path, the build files and the declaration index answer the
// same whichever resolver asks first, since all read the same analysed state.
struct KotlinSharedReads {
  std::mutex mutex;  // guards the facts and the build files
  std::unordered_map<std::string, facts::kotlin::SharedKotlinFacts> facts_by_path;
  std::unordered_map<std::string, std::optional<std::string>> build_files;  // missing ones too
  std::mutex index_mutex;  // held through the search, which reads no facts
  std::optional<DeclarationIndex> declaration_index;
};

// Single-owner: one analysis on one thread; resolvers of one analysis on
// other threads may share their reads through `shared`. No cache is bounded
// or emptied; the resolver's lifetime bounds them. Absent answers are cached
// too (null).
struct KotlinResolver {
  KotlinResolver(std::string root_dir, source::ReaderHandle reader,
                 std::shared_ptr<KotlinSharedReads> shared_reads = nullptr)
      : root(std::move(root_dir)), source(std::move(reader)), shared(std::move(shared_reads)) {}

  std::string root;
  source::ReaderHandle source;  // none: the working tree
  std::unordered_map<std::string, facts::kotlin::SharedKotlinFacts> facts_by_path;
  std::map<std::pair<std::string, std::string>, facts::kotlin::SharedKotlinFacts> facts_by_revision;
  std::unique_ptr<git::WatchedCommand> batch_reader;  // made on the first revision read
  DeclarationIndex declaration_index;  // empty: not built yet
  // Keyed by the directory's component-wise comparison key.
  std::unordered_map<std::string, std::optional<std::string>> module_roots;
  std::unordered_map<std::string, std::vector<std::string>> project_dependencies;
  uint32_t inference_depth = 0;
  std::shared_ptr<KotlinSharedReads> shared;  // none: this resolver reads alone
};

// The facts of a repository-relative path at the analysed state; none for a
// missing, unreadable, non-UTF-8 or unparsable file (remembered as such).
facts::kotlin::SharedKotlinFacts facts_for_path(KotlinResolver& resolver, const std::string& path);

// Fills the shared reads with the facts of these paths at the analysed
// state, as facts_for_path would read them one by one, but with git
// answering them in a row (the working tree's files are read over the pool);
// nothing without shared reads.
void read_facts_ahead(KotlinResolver& resolver, std::span<const std::string> paths);

// The facts of the path at `revision`, read through the batch reader, else
// through "git show"; none when neither yields the object.
facts::kotlin::SharedKotlinFacts facts_at_revision(KotlinResolver& resolver, const std::string& revision,
                                                   const std::string& path);

// The innermost declaration named `name` whose lines hold the 1-based `line`.
std::optional<KotlinSymbol> resolve_name_at(KotlinResolver& resolver, const std::string& path,
                                            const std::string& name, uint32_t line);

// Package, owners and name joined with ".".
std::string qualified_name(const KotlinSymbol& symbol);

// The type that directly encloses the declaration; none at top level.
std::optional<KotlinTypeRef> owner_of(const KotlinSymbol& symbol);

// The repository file's bytes through the run's reader; none when it is
// missing or unreadable, and for a path that is absolute or climbs out of
// the root (paths built from file text stay inside the repository).
std::optional<std::string> read_repository_file(const KotlinResolver& resolver, std::string_view path);

}  // namespace tavolin::kotlin_bindings
