// Whether a name written inside one fragment (the site) refers to one changed
// definition rather than to something else of the same name: the Kotlin
// resolver for Kotlin pairs, the Go facts and call verdicts for Go pairs, and
// for every other pair a scan of the site's masked lines for the name and the
// local names it is imported under, each occurrence judged by receiver
// resolution. The verdicts fold into one evidence record.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "bindings/context.hpp"
#include "bindings/fragment_context.hpp"
#include "go_bindings/facts.hpp"
#include "kotlin_bindings/resolver.hpp"
#include "types/fragment.hpp"

namespace tavolin::bindings {

// One analysis's resolvers and fragments; read-only apart from their caches.
struct BindContext {
  kotlin_bindings::KotlinResolver& kotlin;
  go_bindings::GoResolver& go;
  std::string repository;
  // A fragment path as its identifier spells it -> the run's fragments of that file, in run order.
  const std::unordered_map<std::string, FileFragments>& fragments_by_path;
  BindingContext& imports;
};

// The callers pass the definition's symbol up to its first "[" as `name`;
// the Kotlin and Go branches use their own target's name.
BindingEvidence bind_reference(BindContext& context, const types::Fragment& site, const types::Fragment& definition,
                               const std::string& name);

// The function of the definition's file that the definition is nested in:
// a use outside it never binds to the definition.
const types::Fragment* enclosing_function(std::span<const types::Fragment* const> file,
                                          const types::Fragment& definition);

// The path below the root, forward slashes; a path outside it kept whole.
std::string relative_path(std::string_view root, std::string_view path);

}  // namespace tavolin::bindings
