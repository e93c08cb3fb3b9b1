// The fixed tables of the parse stage: the directory names and file-name
// suffixes that mark generated files, the extensions of binary files that are
// never read, and the two sniffing limits. Built once, then only read.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_set>

#include "util/lazy.hpp"

namespace tavolin::fragmentation {

using TextSet = std::unordered_set<std::string_view>;

// Compared with each lower-cased path component.
extern const util::Lazy<TextSet> GENERATED_DIRS;
// Compared, case-sensitively, with the end of the file name.
extern const util::Lazy<TextSet> GENERATED_SUFFIXES;
// Lower case, each with its dot.
extern const util::Lazy<TextSet> BINARY_EXTENSIONS;

struct SniffLimits {
  size_t nul_bytes;     // leading bytes searched for a NUL
  size_t header_lines;  // leading lines searched for generated-file markers
};
inline constexpr SniffLimits SNIFF_LIMITS{8192, 10};

// The name ends with one of the generated-file suffixes.
bool has_generated_suffix(std::string_view file_name);

// The path's file name has an extension (after its last ".", a leading "."
// not counting) that, lower-cased, is a binary one.
bool has_binary_extension(std::string_view path);

}  // namespace tavolin::fragmentation
