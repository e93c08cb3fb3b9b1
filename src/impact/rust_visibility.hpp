// Whether a Rust file's "pub" items belong to its crate's public surface:
// every module from the crate root down to the file must itself be public.
// The crate's module files are found the way the compiler finds them (lib.rs,
// then name.rs or name/mod.rs per module), read through the run's reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavolin::source { struct SourceReader; }

namespace tavolin::impact {

// The components of a path split at "/" and backslash: names as written, "."
// and "..", a root as "\".
std::vector<std::string> path_component_texts(std::string_view path);

// True for every path not ending in ".rs"; for a Rust file, whether each
// module on the way from src/lib.rs is declared "pub mod" (or re-exported
// with "pub use"). Files are read with `reader` (the working tree under
// `root` when null); an unreadable module file below the crate root counts
// as public. `path` is absolute or relative to `root`.
bool rust_module_is_public(source::SourceReader* reader, const std::string& root, const std::string& path);

}  // namespace tavolin::impact
