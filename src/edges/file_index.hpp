// The file index of one build call and the rules that resolve a file mention
// (a bare file name, a path-like reference, a reference relative to the
// mentioning file) to the representative fragments of repository files.
// Dozens of builders of one run ask for the same index: the run shares one,
// made on the first ask, instead of each lower-casing and splitting every
// path again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edges/builder.hpp"

namespace tavolin::edges::base {

struct FileEntry {
  std::string path;     // root-relative when below the root, "/" separators, lower-cased
  types::FragmentId id;  // the file's representative fragment
};

struct FileTables {
  std::vector<FileEntry> entries;  // one per path, in order of first appearance
  std::optional<std::string> root;
  // Lower-cased file name -> every fragment of every file of that name, in order.
  std::unordered_map<std::string, std::vector<types::FragmentId>> files_by_name;
  // Path component -> ascending numbers of the entries whose path holds it.
  std::unordered_map<std::string, std::vector<uint32_t>> entries_by_component;
};

// The tables, read only and shared: a copy is a handle to the same ones.
class FileIndex {
 public:
  FileIndex() : FileIndex(std::make_shared<const FileTables>()) {}  // of no file
  explicit FileIndex(std::shared_ptr<const FileTables> tables)
      : tables_(std::move(tables)),
        entries(tables_->entries),
        root(tables_->root),
        files_by_name(tables_->files_by_name),
        entries_by_component(tables_->entries_by_component) {}

 private:
  std::shared_ptr<const FileTables> tables_;  // first: the views below read it

 public:
  const std::vector<FileEntry>& entries;
  const std::optional<std::string>& root;
  const std::unordered_map<std::string, std::vector<types::FragmentId>>& files_by_name;
  const std::unordered_map<std::string, std::vector<uint32_t>>& entries_by_component;
};

// The index of one run's fragment list and root, made once on the first ask
// from any thread (the others wait for it) and then only read. While it
// lives, build_file_index of exactly that list and root answers it.
class SharedFileIndex {
 public:
  SharedFileIndex(std::span<const types::Fragment> fragments, Root root);
  ~SharedFileIndex();
  SharedFileIndex(const SharedFileIndex&) = delete;
  SharedFileIndex& operator=(const SharedFileIndex&) = delete;
  FileIndex get() const;

  struct State;
  // Takes the index out of build_file_index's reach at once and hands back
  // its tables, for the caller to free where it likes (the run's end: tens
  // of megabytes). get() is not asked after.
  std::shared_ptr<State> withdraw();

  // What a lookup holds: alive for as long as anyone holds it, so that a
  // builder that found it never outlives it, even when two runs over one
  // list end in either order.
  struct State {
    std::span<const types::Fragment> fragments;
    std::optional<std::string> root;
    std::once_flag once;
    std::shared_ptr<const FileTables> tables;
    bool covers(std::span<const types::Fragment> list, Root other) const;
    FileIndex get();
  };

 private:
  std::shared_ptr<State> state_;
};

// The shared index of these fragments and root while one lives, else one made here.
FileIndex build_file_index(std::span<const types::Fragment> fragments, Root root);

// Over the entries `list` names, in its order: the ids of those whose path is
// `name` or ends with "/" + name.
std::vector<types::FragmentId> find_entry_by_name(const FileIndex& index, std::span<const uint32_t> list,
                                                  std::string_view name);
// ... whose path is the reference, ends with "/" + it, starts with it + "/",
// or holds "/" + it + "/".
std::vector<types::FragmentId> find_entry_by_path(const FileIndex& index, std::span<const uint32_t> list,
                                                  std::string_view reference);

// Links the source to the files a bare name resolves to (at most 8).
void link_by_name(const types::FragmentId& source, std::string_view name, const FileIndex& index, EdgeMap& map,
                  double weight, double reverse_factor);
// Links the source to the files a path reference resolves to (1 to 8).
void link_by_path(const types::FragmentId& source, std::string_view reference, const FileIndex& index, EdgeMap& map,
                  double weight, double reverse_factor);
// Links the source to the file a relative reference names; true when such a
// file is indexed, even when it is the source's own file (then no edge).
bool link_relative_path(const types::FragmentId& source, std::string_view reference,
                        std::span<const std::string_view> suffixes, const FileIndex& index, EdgeMap& map,
                        double weight, double reverse_factor);

// Candidate paths of a reference from a file: relative to the file's
// directory, then to the root, each with every suffix; no duplicates.
std::vector<std::string> join_relative(std::string_view base_path, std::string_view reference,
                                       std::span<const std::string_view> suffixes);

}  // namespace tavolin::edges::base
