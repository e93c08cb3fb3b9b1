// The needs model: what a reader of a change must be shown to understand it
// (users of a changed definition, definitions the changed lines call, types
// they annotate with, names they assert, tests of changed definitions), derived
// from the core fragments and the changed lines of the diff. Also the words too
// common in code and configuration to say what a change needs.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "types/fragment.hpp"
#include "util/lazy.hpp"
#include "util/lines.hpp"

namespace tavolin::utility::needs {

// One need; (kind, name) is its identity. `name` is lower-cased.
struct Need {
  std::string kind;  // "impact", "definition", "signature", "invariant", "test" or "background"
  std::string name;
  SharedText path;   // set only for "impact" needs: the core fragment's path
  double weight = 0.0;
};

// The 821 common words (exact, case-sensitive membership; all lower case),
// built on first use.
struct CommonWords {
  const std::unordered_set<std::string_view>& words() const;
  bool contains(std::string_view word) const { return words().count(word) > 0; }
  size_t size() const { return words().size(); }
};
inline constexpr CommonWords COMMON_WORDS{};

// The 126 names of builtin functions, exception types and framework calls
// that say nothing about what a change needs (exact, lower case).
extern const util::Lazy<std::unordered_set<std::string_view>> BUILTIN_CALLS;

// One "definition" need of weight 0.5 per name, in the set's visiting order.
std::vector<Need> definition_needs(std::unordered_set<std::string> names);

// The needs being built: first insertion of a (kind, name) pair wins.
using NeedsMap = std::map<std::pair<std::string, std::string>, Need>;

// The needs of a change: impact needs of the core fragments, then calls and
// types, local imports, assertions, tests, Terraform references and background
// names of the changed lines of `diff_text`. Sorted by sort_needs. Never fails.
// Test files are judged by their path below `root` (the whole path without one).
std::vector<Need> extract_needs(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                std::string_view diff_text, std::string_view root = {});

// Weight descending (IEEE totalOrder), then kind, then name (bytes): the order
// in which a cap keeps needs.
void sort_needs(std::vector<Need>& needs);

// The names of an import list: split at ",", each piece trimmed and cut before
// " as ", trimmed again, lower-cased; empty names dropped.
std::unordered_set<std::string> split_import_names(std::string_view list);

// A "definition" need of the local-import weight per name of at least three
// bytes that is not a common word.
void add_local_import_needs(const std::unordered_set<std::string>& names, NeedsMap& needs);

// A "signature" need for the lower-cased type name unless it is external.
void add_signature_need(std::string_view type_name, const std::unordered_set<std::string>& external_names,
                        NeedsMap& needs);

// The changed lines of a unified diff: lines beginning with "+" or "-" but not
// "+++" or "---", without that first character, in diff order. Read in place
// from the text, which outlives the range: a large patch is never listed.
using DiffLines = util::MarkedLines;
DiffLines changed_lines(std::string_view diff_text);

// The lower-cased identifiers (at least three bytes) of the changed lines,
// without common words and builtin calls.
std::unordered_set<std::string> background_candidates(const DiffLines& changed_lines);

}  // namespace tavolin::utility::needs
