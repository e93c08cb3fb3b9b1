// The per-analysis state of name binding for Python, JavaScript and
// TypeScript: which files exist, the path aliases of each configured
// directory, and the caches (import tables, module answers, workspace
// packages) that keep one analysis from reading or resolving anything twice.
// The settings are fixed once built; the caches are filled under a lock, so
// the pool's threads may bind with one context.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/import_tables.hpp"
#include "source/source_reader.hpp"

namespace tavolin::bindings {

// A "paths" entry of a TypeScript configuration; the first "*" of the
// pattern is a wildcard, and each "*" of a target takes the capture.
struct PathAlias {
  std::string pattern;
  std::vector<std::string> targets;
  bool operator==(const PathAlias&) const = default;
};

// The module settings that govern one directory.
struct TsConfigPaths {
  std::vector<PathAlias> paths;
  std::optional<std::string> base_url;
  std::optional<std::string> paths_base;
  bool complete = true;  // every file read, every extended file found
  bool operator==(const TsConfigPaths&) const = default;
};

// A package of the repository with its own manifest.
struct WorkspacePackage {
  std::string dir;                   // "" for the root manifest
  std::vector<std::string> entries;  // relative to dir, leading "./" removed
  bool operator==(const WorkspacePackage&) const = default;
};

struct ModuleResolution {
  enum class Kind : uint8_t { Resolved = 0, Ambiguous = 1, External = 2, Unresolved = 3 };
  Kind kind = Kind::Unresolved;
  std::string path;                // Resolved
  std::vector<std::string> paths;  // Ambiguous, sorted bytewise

  static ModuleResolution resolved(std::string p) { return {Kind::Resolved, std::move(p), {}}; }
  static ModuleResolution ambiguous(std::vector<std::string> ps) { return {Kind::Ambiguous, {}, std::move(ps)}; }
  static ModuleResolution external() { return {Kind::External, {}, {}}; }
  static ModuleResolution unresolved() { return {Kind::Unresolved, {}, {}}; }
  bool operator==(const ModuleResolution&) const = default;
};

using SharedImportBindings = std::shared_ptr<const ImportBindings>;

struct BindingContext {
  std::string root;             // only to build the paths handed to the reader
  source::ReaderHandle reader;  // none: the working tree
  std::set<std::string> known_paths;                 // repository-relative, exact bytes
  std::map<std::string, TsConfigPaths> tsconfigs;    // directory ("" root) -> settings
  std::unordered_map<std::string, SharedImportBindings> import_tables;
  std::map<std::pair<std::string, std::string>, ModuleResolution> resolutions;  // (importer, specifier)
  std::optional<std::map<std::string, WorkspacePackage>> packages;               // built on first use
  // Known paths by last component, in the set's order; built on first use.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> paths_by_name;
  // The reader revision's blob sizes by relative path; built on the first read ahead.
  std::optional<std::unordered_map<std::string, uint64_t>> blob_sizes;
  std::mutex cache_lock;  // guards the five caches above; held only to look up, insert or build once

  bool exists(const std::string& path) const { return known_paths.contains(path); }
};

// The file's text through the context's reader: empty when nothing is read
// or the bytes are not UTF-8.
std::string read_text_or_empty(const BindingContext& context, const std::string& path);

}  // namespace tavolin::bindings
