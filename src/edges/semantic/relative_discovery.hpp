// The discover step of builders whose files load each other by relative
// path: every import of a changed file is tried, from that file's directory
// and then from the root, against the candidate files.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic {

using ImportsOf = std::function<NameSet(std::string_view text)>;

// For each changed file that passes the test (text from the cache, else read
// below the root) and each of its imports in sorted order: the first path
// `base::join_relative` forms with the suffixes that names a candidate picks
// it; a pick that is a changed file is dropped. Each candidate once, in the
// order picked.
std::vector<CandidateEntry> discover_relative_imports(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache, const base::PathTest& is_file,
                                                      const ImportsOf& imports_of,
                                                      std::span<const std::string_view> suffixes);

}  // namespace tavolin::edges::semantic
