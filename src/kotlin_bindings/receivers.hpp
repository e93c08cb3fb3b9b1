// The type of what stands before a Kotlin member use, inferred from facts
// alone: the enclosing classes at a position, locals and properties with a
// declared type or an initialising call, functions with a declared return
// type, and types named directly. Absent means nothing was inferred.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "facts/kotlin/facts.hpp"
#include "kotlin_bindings/resolver.hpp"

namespace tavolin::kotlin_bindings {

// Property inference through a member call on a receiver nests at most this deep.
inline constexpr uint32_t kMaxInferenceDepth = 4;

// The types enclosing `position`, innermost first; outer ones follow only
// through inner classes.
std::vector<KotlinTypeRef> implicit_receivers(const std::string& path,
                                              std::span<const facts::kotlin::KotlinDeclaration> declarations,
                                              uint64_t position);

// The innermost of them; none outside every type.
std::optional<KotlinTypeRef> first_implicit_receiver(const std::string& path,
                                                     std::span<const facts::kotlin::KotlinDeclaration> declarations,
                                                     uint64_t position);

// The type of the reference's receiver.
std::optional<KotlinTypeRef> type_of_receiver(KotlinResolver& resolver, const std::string& path,
                                              const facts::kotlin::KotlinFacts& facts, uint64_t position,
                                              const facts::kotlin::KotlinReference& reference);

// The type of a simple name: a local, a member of an enclosing type, a
// top-level property, or a type named directly.
std::optional<KotlinTypeRef> type_of_name(KotlinResolver& resolver, const std::string& path,
                                          const facts::kotlin::KotlinFacts& facts, const std::string& name,
                                          uint64_t position);

// The type a call of `name` returns (a capitalised name is a constructor call).
std::optional<KotlinTypeRef> type_of_call(KotlinResolver& resolver, const std::string& path,
                                          const facts::kotlin::KotlinFacts& facts, const std::string& name,
                                          uint64_t position);

// The type of a property or local from its declared type, else its initialising call.
std::optional<KotlinTypeRef> type_of_property(KotlinResolver& resolver, const std::string& path,
                                              const facts::kotlin::KotlinFacts& facts,
                                              const std::optional<std::string>& declared_type,
                                              const std::optional<facts::kotlin::KotlinInitCall>& initializer,
                                              uint64_t position);

// The type of the property member `name` of `owner` (or of its supertypes).
std::optional<KotlinTypeRef> type_of_member(KotlinResolver& resolver, const KotlinTypeRef& owner,
                                            const std::string& name);

}  // namespace tavolin::kotlin_bindings
