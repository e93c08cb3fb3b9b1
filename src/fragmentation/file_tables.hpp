// The parse stage's file tables: generated-file names and suffixes, the
// extensions of binary files that are never read, and the sniffing limits.
// Built once on first use, then only read.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "util/lazy.hpp"

namespace tavolin::fragmentation {

using NameSet = std::unordered_set<std::string_view>;

// Path-component names (compared lower-cased) of generated-code directories.
extern const util::Lazy<NameSet> GENERATED_DIRS;
// File-name endings of generated files, compared case-sensitively.
extern const util::Lazy<NameSet> GENERATED_SUFFIXES;
// Lower-case extensions with their dot whose files are never opened.
extern const util::Lazy<NameSet> BINARY_EXTENSIONS;

// Bytes searched for a NUL, and header lines searched for generated markers.
inline constexpr std::pair<size_t, size_t> SNIFF_LIMITS{8192, 10};

}  // namespace tavolin::fragmentation
