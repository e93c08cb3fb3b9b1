// Callers of definitions the change deleted. A removed definition has no
// fragment left, so the graph cannot lead to its users; one whole-word
// git grep for every removed name finds the lines that still name one, and
// each language's visibility and import rules decide which of them refer to
// the removed definition rather than to another of the same name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/context.hpp"
#include "impact/analysis_context.hpp"
#include "impact/report.hpp"

namespace tavolin::impact {

// A removed definition with its callers, and its "removed_api" contract when it was public.
struct RemovedEntry {
  ChangedDefinition definition;
  std::optional<ContractChange> contract;
};

// A ".kt" or ".kts" file (any letter case): Kotlin removals have their own pass.
bool is_kotlin_path(std::string_view path);

// A name whose hits exceed this is too common to trace.
inline constexpr size_t kMaxNameHits = 500;

// One entry per definition that the changed non-Kotlin code files lost
// between the base revision and now, with the lines of `search_revision`
// (none: the working tree) that still refer to it. Never fails: failures go
// to the run's ledger, and a stopped run returns what was made so far.
std::vector<RemovedEntry> search_references(AnalysisContext& context,
                                            const std::optional<std::string>& search_revision);

// P's imports bring N from the file R (by name, through a namespace used as
// "A.N" in the line T, or by a wildcard import).
bool imports_name_from(bindings::BindingContext& context, const std::string& importer, std::string_view line,
                       std::string_view name, const std::string& target);

// The specifier, written in `importer`, resolves to the file `target`.
bool imports_module(bindings::BindingContext& context, const std::string& importer, const std::string& specifier,
                    const std::string& target);

// The line qualifies `name` with the stem of `path`'s file ("stem::name" or "stem.name").
bool text_names_module(std::string_view name, std::string_view line, std::string_view path);

}  // namespace tavolin::impact
