// Answers about paths and file pairs that the caller loop asks again for
// every caller and every test fragment: a path's form below the root, its
// runtime family, the modules an importer's imports resolve to, whether a
// file is reached by some test, each fragment's direct test, the parse
// check of a file naming a changed definition and the text of a file over
// the size cap that may name one, the Go files that may name one, the files
// in path order and the files with their identifiers as a list for the
// pool. Kept for one analysis, so a change of fifty files costs what its
// callers cost, not callers times the repository.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "impact/test_text_index.hpp"
#include "locate/file_parse_status.hpp"
#include "types/fragment.hpp"
#include "types/identifier_set.hpp"

namespace tavolin::impact {

using locate::FileParseStatus;

// An importer's module specifiers (sorted, unique) and the repository files
// the first `resolved` of them resolve to; the rest are resolved only when a
// question needs them, in order, as a walk from the first would.
struct ImportTargets {
  std::vector<std::string> specifiers;
  size_t resolved = 0;
  std::unordered_set<std::string> paths;
};

// A fragment's direct test; a repeated id may carry another kind or symbol.
struct DirectTest {
  types::FragmentKind kind{};
  std::optional<std::string> symbol;
  std::optional<std::string> test;
};

// A file of the run, visited in bytewise path order by the searches of every
// definition, with its lower-cased identifiers and those of its fragments the
// per-node cap cut (file order).
struct OrderedFile {
  const std::string* path = nullptr;
  const std::vector<const types::Fragment*>* fragments = nullptr;
  const types::IdentifierSet* identifiers = nullptr;
  std::vector<const types::Fragment*> capped;
};

// A file as the file-pair questions need it: the path as stored, its form
// below the root and runtime family (owned by the memo), and whether it is Go.
struct LinkedFile {
  std::string_view path;
  const std::string* relative = nullptr;
  const std::string* family = nullptr;
  bool go = false;
};

// The files of the analysis's test fragments, consecutive repeats folded, and
// how many test fragments they were taken from.
struct TestFiles {
  size_t fragments = 0;
  std::vector<LinkedFile> files;
};

// The files over the size cap that may name a changed definition, each read
// once for every name asked so far: which of those names it holds as a whole
// word (no letter, digit or "_" on either side). The loop asks its
// definitions' names before the first read; a name asked later has the files
// read again.
struct OversizedNames {
  std::unordered_set<std::string> asked;
  std::unordered_map<std::string, std::unordered_set<std::string>> named;  // limited path -> asked names it holds
};

// The names the Go caller searches look for in every Go file, asked by the
// loop before its first search and searched for together on it, and per name
// which files of the path order may name it.
// Per changed Go definition whose callers were looked for ahead of the loop,
// which files of the path order its walk visits (naming it and seeing its
// package); its search takes the answer out instead of asking again.
struct GoNaming {
  std::set<std::string> asked;
  std::unordered_map<std::string, std::vector<char>> files;
  std::unordered_map<const types::Fragment*, std::vector<char>> visited;
};

// One entry of the analysis's lower-cased identifiers by file.
using IdentifiedFile = const std::pair<const std::string, types::IdentifierSet>*;

struct LinkMemo {
  std::unordered_map<std::string, std::string> relative_paths;   // path as stored -> below the root
  std::unordered_map<std::string, std::string> runtime_families;  // path as stored -> family or ""
  std::unordered_map<std::string, ImportTargets> import_targets;  // relative importer -> its targets
  std::unordered_map<std::string, bool> tested_files;             // path as stored -> reached by a test
  std::optional<TestFiles> test_files;                            // asked by every tested-file search
  bool test_imports_read = false;                                 // the tests' import tables read ahead
  types::FragmentIdMap<std::vector<DirectTest>> direct_tests;     // fragment id -> answers by kind and symbol
  std::optional<TestTextIndex> test_texts;                        // over the analysis's test fragments
  std::unordered_map<std::string, std::optional<FileParseStatus>> caller_file_checks;  // path as stored -> status
  OversizedNames oversized;
  GoNaming go_naming;
  std::optional<std::vector<OrderedFile>> ordered_files;  // the analysis's file fragments by path
  std::optional<std::vector<IdentifiedFile>> identified_files;  // the identifier index's entries, its order
};

// The path below the root, computed once per path.
const std::string& memo_relative(LinkMemo& memo, std::string_view root, std::string_view path);

// The path's runtime family, computed once per path.
const std::string& memo_runtime_family(LinkMemo& memo, std::string_view path);

// Unknown families reach everything, as same_runtime_family has it.
bool families_meet(const std::string& a, const std::string& b);
bool memo_same_runtime_family(LinkMemo& memo, std::string_view a, std::string_view b);

}  // namespace tavolin::impact
