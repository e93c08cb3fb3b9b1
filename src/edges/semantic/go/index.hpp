// The Go build's index: every Go fragment's file, package, imports and
// declared names, numbered once so that the linking compares and looks up
// numbers; declared names filed over the pool in shards, each fragment's uses
// resolved to those numbers. The numbering never depends on the threads.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edges/base.hpp"
#include "edges/builder.hpp"
#include "edges/semantic/go/scanners.hpp"
#include "util/hashed_numbering.hpp"

namespace tavolin::edges::semantic::go {

// Names declared in more files than this are too ambiguous to resolve.
constexpr size_t kMaxDeclaringFiles = 8;
// Names used from more files than this link only within reach of the user.
constexpr size_t kMaxOpenUsers = 64;

template <class Value>
using Table = std::unordered_map<std::string, Value>;
// Indexes into the build's Go fragments, in fragment order.
using FragmentRefs = std::vector<uint32_t>;
constexpr uint32_t kNone = UINT32_MAX;

// Declared names are filed over the pool: each falls in one of a fixed number
// of shards by its hash, and a name's number is its shard's offset plus its
// place in the shard, so the numbering does not depend on the threads.
constexpr size_t kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;

struct NameEntry;

// Lower-cased declared names numbered shard by shard.
class NameNumbering {
 public:
  // The entry of the key in its shard, a fresh one when the key is new.
  NameEntry& add(size_t shard, std::string&& key);
  // Gives every name its final number and moves the entries, in number order, into `entries`.
  void close(std::vector<NameEntry>& entries);
  // Frees the names' texts over the pool; nothing is found after it.
  void release();
  // The name's final number, or kNone.
  uint32_t find(std::string_view key) const;

 private:
  // One shard's names -> their places in it, found by the low half of each
  // name's word hash.
  using NameTable = util::HashedNumbering<std::string, uint32_t>;
  std::array<NameTable, kShards> numbers_;
  std::array<std::vector<NameEntry>, kShards> entries_;
  std::array<uint32_t, kShards> offsets_{};
};

// One file (one path text), whatever the number of its fragments.
struct GoFile {
  uint32_t package = kNone;  // lower-cased, of its last fragment with a package clause
  bool declares_init = false;
  std::vector<uint32_t> imports;                   // the numbers of its import texts, each once, sorted
  std::unordered_set<uint32_t> imported_packages;  // the last segment of each import, lower-cased
};

// One import text, whichever files write it, resolved once for all of them.
struct ImportEntry {
  uint32_t package = kNone;  // its last segment, lower-cased, in the packages' numbering
  // The representatives of each directory the import names, in the order the
  // directories are met segment by segment (a directory met twice is listed twice).
  std::vector<const FragmentRefs*> directories;
};

// A set of file numbers filled in fragment order, where a file's fragments
// mostly come in a row: the file added last is not looked up again.
class FileSet {
 public:
  void insert(uint32_t file) {
    if (file == last_) return;
    files_.insert(file);
    last_ = file;
  }
  size_t size() const { return files_.size(); }

 private:
  std::unordered_set<uint32_t> files_;
  uint32_t last_ = UINT32_MAX;
};

struct PackageEntry {
  FileSet files;                   // the files whose package clause names it
  FragmentRefs representatives;    // their representative fragments
};

struct NameEntry {
  FileSet files;  // the files that declare it
  FragmentRefs types;
  FragmentRefs functions;
  FileSet users;  // the files that use it, at most one past the open limit
};

// Everything one build knows about the Go files before it links.
struct GoIndex {
  std::span<const types::Fragment* const> go;
  std::vector<uint32_t> file_of;     // per fragment
  std::vector<uint32_t> identity_of;  // per fragment: its number in the build's map, shared by equal identities
  std::vector<bool> representative;  // per fragment: its file's representative
  std::vector<GoFile> files;
  bool any_package = false;
  util::TextNumbering packages;  // lower-cased package names and last segments of imports
  std::vector<PackageEntry> package_entries;
  NameNumbering names;  // declared type and function names
  std::vector<NameEntry> name_entries;
  util::TextNumbering imports;  // import texts as written
  std::vector<ImportEntry> import_entries;
  Table<FragmentRefs> directory_fragments;  // a directory's representatives, by its path below the root

  const GoFile& file_of_fragment(uint32_t fragment) const { return files[file_of[fragment]]; }
  const PackageEntry* package(uint32_t number) const {
    return number < package_entries.size() ? &package_entries[number] : nullptr;
  }
};

// What the index reads of one fragment's text: read over the pool, then filed
// on one thread in fragment order, so every table is filled as one pass
// over the fragments would fill it.
struct FragmentFacts {
  Declarations declared;
  // The file's directory below the root, on the first fragment of each run
  // of one path text only: the fragments of a run share it.
  std::optional<std::string> directory;
};

// A fragment's uses of names as the linking asks for them: declared names
// only (no other name links anything), each lower-cased and numbered once.
struct ResolvedReferences {
  std::vector<uint32_t> exported_names;
  std::vector<uint32_t> calls;
  std::vector<uint32_t> selector_calls;
  std::vector<std::pair<uint32_t, uint32_t>> qualified;  // (package, name or kNone), known packages only
};

// The files, and the identities in the build's map, numbered while the pool
// reads every fragment's facts; cut short by a stopped run.
std::vector<FragmentFacts> facts_numbering_files(GoIndex& index, EdgeMap& map, Root root, const base::StopCheck& stop);
// Files the facts' packages, directories, initialisers, imports and names.
// False when the run stopped, the index then half filled.
bool index_fragments(GoIndex& index, std::vector<FragmentFacts>& facts, const base::StopCheck& stop);
// Every import text resolved to its package and directories, and each file's imported packages.
void index_files(GoIndex& index);
// Every fragment's uses numbered, the spent facts freed meanwhile; cut short by a stopped run.
std::vector<ResolvedReferences> resolve_references(const GoIndex& index, std::vector<FragmentFacts>& facts,
                                                   const base::StopCheck& stop);
// Each declared name's using files, at most one past kMaxOpenUsers.
void count_users(GoIndex& index, const std::vector<ResolvedReferences>& refs, const base::StopCheck& stop);
// The per-name and per-file tables and the uses, freed over the pool.
void release_tables(GoIndex& index, std::vector<ResolvedReferences>& refs);

}  // namespace tavolin::edges::semantic::go
