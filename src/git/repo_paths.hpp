// Path tests of git access: the lexical check that a relative path stays
// inside the repository, and the component-wise test that a path lies under
// a root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavolin::git {

// No root component, "." ignored, and the depth (one per name, minus one per
// "..") never below zero: a/../b and a/.. stay inside, ../a and a/../../b do not.
bool stays_inside(std::string_view relative);

// The components of `path` after those of `root`, joined with "/", when the
// root's components are a prefix of the path's (separators collapse, a
// trailing "/" is ignored, a non-leading "." is dropped, ".." is kept).
std::optional<std::string> relative_under(std::string_view path, std::string_view root);

// The same components joined with "/" ("/" first for a rooted path): equal
// keys for paths that are equal component by component.
std::string component_key(std::string_view path);

}  // namespace tavolin::git
