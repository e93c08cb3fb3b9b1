// Path questions the graph's users ask: a path's display form relative to the
// project root, and whether a path names a test file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavolin::graph {

// The path's components after the root's, joined with "/", when the root's
// components are a prefix of the path's (empty for the root itself).
std::optional<std::string> relative_below(std::string_view path, std::string_view root);

// relative_below, or the path unchanged when it does not lie under the root.
std::string relative_display_path(std::string_view path, std::string_view root);

// True for a file in a test directory (__tests__, test, tests, spec, specs), a
// stem with a test word (test, tests, spec, specs, selftest, selftests between
// "-", "." or "_"), or a CamelCase Test/Tests/Spec/Specs suffix, or such a
// prefix followed by an upper-case letter. Case-sensitive throughout.
bool is_test_path(std::string_view path);

}  // namespace tavolin::graph
