// Which declaration a Kotlin type name means in a file: the file's own types,
// its explicit imports, its package and its wildcard imports, with candidate
// files narrowed by one text search per analysis (the declaration index) and
// every candidate confirmed through its parsed facts. Also the subtype test
// and member lookup through declared supertypes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "facts/kotlin/facts.hpp"
#include "kotlin_bindings/resolver.hpp"

namespace tavolin::kotlin_bindings {

// At most this many candidate files per simple name.
inline constexpr size_t kMaxDeclarationCandidates = 24;
// Supertype walks stop this many steps away.
inline constexpr int kMaxSupertypeDepth = 7;

// A member found in a type or one of its supertypes.
struct MemberHit {
  std::string path;
  facts::kotlin::KotlinDeclaration declaration;
};

// The simple names a line declares after "class", "object", "interface" or
// "typealias" (backticks removed), in order.
std::vector<std::string> declared_names(std::string_view line);

// Builds the declaration index with one "git grep" over the analysed tree; a
// failed search leaves only the entry of the empty name.
void grep_declarations(KotlinResolver& resolver);

// The declaration index of the resolver; one search for all resolvers that
// share their reads: the first to ask runs it under the lock while the
// others wait for its index.
void index_shared_declarations(KotlinResolver& resolver);

// The first candidate whose package (empty when absent) is `package` and that
// declares a type `name` enclosed by exactly `owners`.
std::optional<KotlinTypeRef> find_declaring_file(KotlinResolver& resolver, const std::vector<std::string>& candidates,
                                                 const std::string& package, const std::string& name,
                                                 const std::vector<std::string>& owners);

// The type a simple name means in the file `path` with `facts`.
std::optional<KotlinTypeRef> resolve_type_name(KotlinResolver& resolver, const std::string& path,
                                               const facts::kotlin::KotlinFacts& facts, const std::string& name);

// resolve_type_name, else the type known only by the text (empty path).
KotlinTypeRef type_from_text(KotlinResolver& resolver, const std::string& path,
                             const facts::kotlin::KotlinFacts& facts, const std::string& text);

// Whether `target` is reached from `type` through declared supertypes; a type
// is not its own subtype.
bool is_subtype(KotlinResolver& resolver, const KotlinTypeRef& type, const KotlinTypeRef& target);

// The non-type member `name` of `owner`, else of its supertypes, nearest first.
std::optional<MemberHit> resolve_member_in_supertypes(KotlinResolver& resolver, const KotlinTypeRef& owner,
                                                      const std::string& name);

// The supertype names of the first type entry named `name`; empty when none.
const std::vector<std::string>& supertypes_of(const facts::kotlin::KotlinFacts& facts, std::string_view name);

// First character A to Z or a non-ASCII upper-case letter.
bool begins_with_uppercase(std::string_view name);

// The segments joined with ".".
std::string dotted(std::span<const std::string> segments);
// The text after the last ".", the whole text without one.
std::string_view last_dotted_segment(std::string_view path);

// An import's visible name: its alias, else the last "."-separated segment.
std::string_view visible_name(const facts::kotlin::KotlinImport& import);

}  // namespace tavolin::kotlin_bindings
