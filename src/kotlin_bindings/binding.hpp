// Whether the names used on some lines of a Kotlin file refer to one target
// declaration: each use is judged on Kotlin's rules as far as the facts allow
// (locals hide, visibility, imports and aliases, packages across Gradle
// modules, wildcard imports, receivers' types with subtypes, companions and
// overriding, extensions, overloads) and the verdicts fold into one evidence
// record. What the facts cannot settle is unresolved with its reason.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "facts/kotlin/facts.hpp"
#include "kotlin_bindings/resolver.hpp"

namespace tavolin::kotlin_bindings {

inline constexpr std::string_view kWildcardImport = "wildcard_import";
inline constexpr std::string_view kReceiverUnresolved = "receiver_unresolved";
inline constexpr std::string_view kDispatch = "dispatch";
inline constexpr std::string_view kOverloaded = "overloaded";

// The names the target can be used under in a file with these imports: its
// own, its class's for a constructor, and the aliases of imports of it.
std::vector<std::string> reference_names(std::span<const facts::kotlin::KotlinImport> imports,
                                         const KotlinSymbol& target);

// The folded verdicts of the uses of the target's names on lines
// [first_line, last_line] (1-based, inclusive) of the file; verdict none when
// the file has no facts or no use gives a verdict. Rejections never enter.
bindings::BindingEvidence bind_references(KotlinResolver& resolver, const std::string& path, uint32_t first_line,
                                          uint32_t last_line, const KotlinSymbol& target);

// The verdict of one use in the file `path` with `facts`.
bindings::BindingVerdict resolve_reference(KotlinResolver& resolver, const std::string& path,
                                           const facts::kotlin::KotlinFacts& facts,
                                           const facts::kotlin::KotlinReference& reference,
                                           const KotlinSymbol& target);

// Whether a bare `name` in the file means the target, by explicit imports,
// the file itself, its own declarations, packages and wildcard imports.
bindings::BindingVerdict name_visibility(KotlinResolver& resolver, const std::string& path,
                                         const facts::kotlin::KotlinFacts& facts, const std::string& name,
                                         const KotlinSymbol& target);

}  // namespace tavolin::kotlin_bindings
