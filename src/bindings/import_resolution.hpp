// Whether a name or a dotted module path written in one file reaches a given
// definition in another once imports, module resolution, default exports,
// re-exports and wildcard re-exports are followed; the answers are binding
// verdicts (rejected: it reaches something else).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "bindings/context.hpp"
#include "bindings/import_tables.hpp"

namespace tavolin::bindings {

inline constexpr std::string_view IMPORT_UNRESOLVED = "import_unresolved";
inline constexpr std::string_view AMBIGUOUS_MODULE = "ambiguous_module";
inline constexpr std::string_view RECEIVER_UNRESOLVED = "receiver_unresolved";

// Re-export hops followed before giving up.
inline constexpr int MAX_REEXPORT_DEPTH = 3;

// The file's import table, built once per context (Python or script parser
// by the path's family; other files and unreadable ones get an empty table).
SharedImportBindings import_bindings(BindingContext& context, const std::string& path);

// Tables the import files among `paths` (relative) that have no table yet,
// their texts read in one batch: a walk that asks one file after another
// would wait on the reader for each. Only blobs the revision lists at a size
// a read accepts are asked, so no read here charges a limit that the walk's
// own reads would not; a path that reads as nothing is left to
// import_bindings. Nothing is read without a reader (the working tree) or
// once the run stopped.
void prefetch_import_tables(BindingContext& context, const std::vector<std::string>& paths);

// Whether the binding held by `file` reaches `target_name` defined in `target_path`.
BindingVerdict resolve_import(BindingContext& context, const std::string& file, const ImportBinding& binding,
                              const std::string& target_path, const std::string& target_name, int depth);

// Whether `name` used in `file` reaches the target.
BindingVerdict resolve_name_in_file(BindingContext& context, const std::string& file, const std::string& name,
                                    const std::string& target_path, const std::string& target_name);

// Whether `expression` (mod, pkg.mod) read as a path through an import of
// `file` leads to the target's file.
BindingVerdict resolve_module_member(BindingContext& context, const std::string& file, std::string_view expression,
                                     const std::string& target_path);

// Whether the file has an "export default" line naming `name` (after async,
// function, "*" and class).
bool default_export_matches(const BindingContext& context, const std::string& path, std::string_view name);

// The stronger of two verdicts, the first of equals.
BindingVerdict stronger(const BindingVerdict& kept, const BindingVerdict& next);

}  // namespace tavolin::bindings
