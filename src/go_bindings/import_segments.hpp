// A quick and exact "no" to whether a Go file imports a directory's package,
// without parsing the file. An import's path is the text of its string
// literal with the quote characters at both ends trimmed, so a path holding
// no quote character (" or `) stands in the file between two consecutive
// quote characters. A file's segments between consecutive quote characters
// are kept as hashes: a module import path whose hash is not among them is
// the path of none of the file's imports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "go_bindings/facts.hpp"

namespace tavolin::go_bindings {

// The sorted, distinct hashes of the text's segments between consecutive quote characters.
std::vector<uint64_t> quoted_segments(std::string_view text);

// False only when no import of the file can designate directory `dir`
// through the directory's go.mod module path; true whenever that cannot be
// told without the file's facts (no go.mod above the directory, a module path
// holding a quote character) and when the facts are made already.
bool may_import_dir(GoResolver& resolver, const std::string& rel_path, const std::string& dir);

// The segments may_import_dir reads, for each path whose facts and segments
// are not known yet: the texts read in rounds, hashed side by side on the
// pool; a stop leaves the rest to may_import_dir.
void prefetch_segments(GoResolver& resolver, const std::vector<std::string>& rel_paths);

}  // namespace tavolin::go_bindings
