// The declaration a changed definition fragment stands for in the Go and
// Kotlin resolvers, so that reference binding can judge uses against it.
#pragma once

#include <optional>
#include <string>

#include "go_bindings/visibility.hpp"
#include "kotlin_bindings/resolver.hpp"
#include "types/fragment.hpp"

namespace tavolin::bindings {

// The symbol up to its first "[" (type parameters dropped); none without a symbol.
std::optional<std::string> bare_symbol(const types::Fragment& definition);

// The name of the Go declaration a definition stands for: the bare symbol after its last ".".
std::optional<std::string> go_declaration_name(const types::Fragment& definition);

// The Go declaration of that name whose lines contain
// the definition's first line, else the first starting at or after it.
std::optional<go_bindings::GoTarget> definition_target(go_bindings::GoResolver& resolver, const std::string& root,
                                                       const types::Fragment& definition);

// The Kotlin declaration the resolver finds for the name at the definition's first line.
std::optional<kotlin_bindings::KotlinSymbol> jvm_definition_target(kotlin_bindings::KotlinResolver& resolver,
                                                                   const std::string& root,
                                                                   const types::Fragment& definition);

}  // namespace tavolin::bindings
