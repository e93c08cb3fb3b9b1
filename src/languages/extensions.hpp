// The process-wide extension sets that tell which language family a file
// belongs to. Members are lower-case extensions with their leading dot; callers
// lower-case the file's extension first. Each set is built on first use (a
// built set forces the sets it is made from) and then only read.
#pragma once

#include <string_view>
#include <unordered_set>

#include "util/lazy.hpp"

namespace tavolin::languages {

using ExtensionSet = std::unordered_set<std::string_view>;

extern const util::Lazy<ExtensionSet> GO_EXTENSIONS;
extern const util::Lazy<ExtensionSet> RUST_EXTENSIONS;
extern const util::Lazy<ExtensionSet> PYTHON_EXTENSIONS;
extern const util::Lazy<ExtensionSet> JAVASCRIPT_EXTENSIONS;
extern const util::Lazy<ExtensionSet> TYPESCRIPT_EXTENSIONS;
extern const util::Lazy<ExtensionSet> JAVA_EXTENSIONS;
extern const util::Lazy<ExtensionSet> KOTLIN_EXTENSIONS;
extern const util::Lazy<ExtensionSet> SCALA_EXTENSIONS;
extern const util::Lazy<ExtensionSet> C_EXTENSIONS;
extern const util::Lazy<ExtensionSet> CPP_EXTENSIONS;
extern const util::Lazy<ExtensionSet> CSHARP_EXTENSIONS;
extern const util::Lazy<ExtensionSet> FSHARP_EXTENSIONS;
extern const util::Lazy<ExtensionSet> RUBY_EXTENSIONS;
extern const util::Lazy<ExtensionSet> PHP_EXTENSIONS;
extern const util::Lazy<ExtensionSet> SWIFT_EXTENSIONS;
extern const util::Lazy<ExtensionSet> SHELL_EXTENSIONS;
extern const util::Lazy<ExtensionSet> OTHER_CODE_EXTENSIONS;
extern const util::Lazy<ExtensionSet> CONFIG_EXTENSIONS;
extern const util::Lazy<ExtensionSet> DOC_EXTENSIONS;
// Files a builder reads that no language names (Helm helpers, R Markdown,
// Nim scripts, makefiles by extension): candidates all the same, cut into
// chunks by the generic parser.
extern const util::Lazy<ExtensionSet> BUILDER_ONLY_EXTENSIONS;

// C ∪ C++ ∪ {".m", ".mm"}.
ExtensionSet build_c_family_extensions();

extern const util::Lazy<ExtensionSet> C_FAMILY_EXTENSIONS;
extern const util::Lazy<ExtensionSet> DOTNET_EXTENSIONS;
extern const util::Lazy<ExtensionSet> JVM_EXTENSIONS;
extern const util::Lazy<ExtensionSet> JS_TS_EXTENSIONS;
// Every code extension: the disjoint union of the language sets above
// (configuration and documentation files are not code).
extern const util::Lazy<ExtensionSet> CODE_EXTENSIONS;

}  // namespace tavolin::languages
