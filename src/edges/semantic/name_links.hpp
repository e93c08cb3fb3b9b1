// The steps the regex-based language builders share: linking a source to
// every fragment a name index holds under a key, and reading the texts of the
// changed files their discover step looks at.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edges/base.hpp"
#include "edges/builder.hpp"
#include "edges/name_index.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic {

using NameSet = std::unordered_set<std::string>;
// Links the source to every fragment filed under the lower-cased key, except itself.
void link_indexed(EdgeMap& map, const types::FragmentId& source, const base::NameIndex& index, std::string_view key,
                  double weight, double reverse_factor);

// Exact name -> the fragments defining it, in fragment order (case kept).
using ExactIndex = std::unordered_map<std::string, std::vector<types::FragmentId>>;
// Links the source to every fragment filed under the exact name, except itself.
void link_exact(EdgeMap& map, const types::FragmentId& source, const ExactIndex& index, const std::string& name,
                double weight, double reverse_factor);
// Group 1 of the pattern's matches, without the skipped words and the fragment's own names.
NameSet used_names(const util::Regex& pattern, std::string_view text, const std::unordered_set<std::string_view>& skip,
                   const NameSet& own);

// Links the fragment's identifiers to the fragments that define them, except
// identifiers the fragment defines itself (exact text) or that `skip` names.
void link_identifiers(EdgeMap& map, const types::Fragment& fragment, const NameSet& own_definitions,
                      const base::NameIndex& index, double weight, double reverse_factor,
                      const std::unordered_set<std::string_view>* skip = nullptr);

// The same over the identifiers lower-cased: the own-definition test compares
// the lower-cased identifier with the definitions as written, so a fragment
// defining `Area` still links a mention of it to other fragments defining
// `area`. `skip` is tested against the identifier as written: a word list is
// case-sensitive, so `Count` passes a list holding `count`.
void link_lowered_identifiers(EdgeMap& map, const types::Fragment& fragment, const NameSet& own_definitions,
                              const base::NameIndex& index, double weight, double reverse_factor,
                              const std::unordered_set<std::string_view>* skip = nullptr);

// The texts of the changed files that pass the test: from the cache, else
// read for the current run below the root; files without text are skipped.
std::vector<std::string> changed_texts(std::span<const CandidateEntry> changed, const base::PathTest& is_file, Root root,
                                       ContentCache& cache);

// A kind of name a regex builder reads from a fragment's text, and the weight
// of the edges its names make.
struct NameKind {
  NameSet (*names)(std::string_view text);
  double weight;
};

// The road of the builders that index every selected fragment's definitions
// first and then link each fragment in order: the `by_path` names through the
// file index, each `by_definition` kind through the definitions, then the type
// references that are not the fragment's own definitions.
struct DefinitionRoad {
  NameSet (*definitions)(std::string_view text);
  NameKind by_path;
  NameKind by_definition[2];
  NameKind type_references;
  double reverse_factor;
};
EdgeMap link_along(std::span<const types::Fragment> fragments, const std::vector<const types::Fragment*>& selected,
                   Root root, const DefinitionRoad& road);

// Links from one source fragment; a target equal to the source is skipped.
struct Linker {
  EdgeMap& map;
  const types::FragmentId& source;
  double reverse_factor;

  // False when the target is the source itself.
  bool link(const types::FragmentId& target, double weight) const;
  void link_all(const std::vector<types::FragmentId>* targets, double weight) const;
};
// The path without its last "/" component ("" at the top level).
std::string_view directory_of(std::string_view path);
// The tail under the directory: the tail alone when the directory is empty or
// the tail starts with "/", else one "/" between them; nothing is normalised.
std::string join_under(std::string_view directory, std::string_view tail);

// A path whose lower-cased extension is one of `extensions` (each with its dot).
bool has_extension(std::string_view path, std::span<const std::string_view> extensions);

// The text after the last ".", the whole text when it has none.
std::string_view last_dot_segment(std::string_view name);

}  // namespace tavolin::edges::semantic
