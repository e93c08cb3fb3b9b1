// The Python build's index: files, modules and defined names numbered once,
// so that the linking reads flat tables by number instead of hashing every
// name at every step; per fragment its scan (definitions, imports, renamed
// imports) and the numbered names it refers to. The per-fragment scans run
// over the pool; every number is given in input order, whatever the threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "edges/builder.hpp"
#include "edges/semantic/python/scanners.hpp"
#include "util/hashed_numbering.hpp"

namespace tavolin::edges::semantic::python {

using FragmentRefs = std::vector<const types::Fragment*>;

constexpr uint32_t kNone = UINT32_MAX;
// Names defined in more files than this are too common to link by name.
constexpr size_t kMaxDefinitionFiles = 8;
// Names referred to from more files than this link only through imports.
constexpr size_t kMaxReferringFiles = 64;

// A renamed from-import: local name -> member of a module.
struct Rename {
  std::string local;
  std::string module;
  std::string name;
};

// What the first scan finds in one fragment.
struct Scan {
  std::vector<std::string_view> defined;  // the names its def and class lines define, once each
  std::vector<uint64_t> defined_hashes;   // their util::text_hash, taken over the pool
  std::vector<uint32_t> modules;          // numbers of the imported modules (with prefixes) some file is
  std::vector<FromImport> from_imports;
  std::vector<Rename> renames;            // in no particular order; locals distinct
  bool ascii = false;                     // the text is plain ASCII
};

// A name a fragment refers to, with the largest weight of the sets it is in.
struct Reference {
  uint32_t name;
  double weight;
};

// The from-import names of a fragment that some fragment defines.
struct FromLink {
  uint32_t module;
  uint32_t name;
};

struct AliasTarget {
  uint32_t module;  // kNone: no file is that module
  uint32_t name;    // kNone: nothing defines it
};

// (file, local) or (module, name) as one key.
inline uint64_t pair_key(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

inline bool sorted_contains(std::span<const uint32_t> set, uint32_t value) {
  return std::binary_search(set.begin(), set.end(), value);
}

// The tables, filled by build_index and read-only after it.
struct PythonIndex {
  FragmentRefs py;
  Root root;
  std::vector<std::string_view> files;
  std::vector<uint32_t> file_of;               // fragment -> file
  std::vector<types::FragmentId> ids;          // fragment -> identity, side by side for the exports
  std::vector<uint32_t> by_file;               // fragments grouped by file, each file's in input order
  std::vector<uint32_t> file_start;            // file -> its run in by_file
  std::vector<uint32_t> file_module;           // file -> module number, kNone for none
  util::TextNumbering modules;
  util::TextNumbering names;
  std::vector<Scan> scans;
  std::vector<size_t> own_start;               // fragment -> its run in own_names
  std::vector<uint32_t> own_names;             // numbers of the names each fragment defines, each run sorted
  std::vector<uint32_t> definition_start;      // name -> its run in definitions
  std::vector<uint32_t> definitions;           // defining fragments, by name, in input order
  std::vector<uint32_t> definition_files;      // name -> files defining it (0: a local that no fragment defines)
  std::unordered_map<uint64_t, AliasTarget> aliases;  // (file, local) -> target
  std::vector<bool> has_aliases;
  std::vector<bool> keyword;                   // name -> one of PY_KEYWORDS
  std::vector<std::vector<uint32_t>> file_imports;  // file -> imported module numbers, sorted
  std::vector<std::vector<Reference>> refs;
  std::vector<std::vector<FromLink>> from_links;
  std::vector<uint32_t> referring_files;
  std::vector<uint32_t> module_files;              // module -> its first file's largest fragment
  std::unordered_map<uint64_t, uint32_t> exports;  // (module, name) -> narrowest defining fragment

  // The numbers of the names fragment i defines, sorted.
  std::span<const uint32_t> own(size_t i) const {
    return {own_names.data() + own_start[i], own_start[i + 1] - own_start[i]};
  }
  bool defined(uint32_t name) const { return name < definition_files.size() && definition_files[name] > 0; }
  // The narrowest fragment of `module` defining `name`, or kNone.
  uint32_t export_of(uint32_t module, uint32_t name) const {
    if (module == kNone || name == kNone) return kNone;
    auto it = exports.find(pair_key(module, name));
    return it == exports.end() ? kNone : it->second;
  }
  // Frees the scans, references and from-import links over the pool.
  void release_per_fragment_tables();
};

// The index of the Python fragments `py` (non-empty); nothing when the run
// stopped: no table stands half filled.
std::optional<PythonIndex> build_index(FragmentRefs py, Root root);

}  // namespace tavolin::edges::semantic::python
