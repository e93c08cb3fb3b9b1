// Lockfiles: the package managers' lock files, recognised by their exact
// file name, which change lists and raw patches leave out.
#pragma once

#include <string_view>

namespace tavolin::pipeline {

// True when the last component is an ordinary UTF-8 name in the lockfile list.
bool is_lockfile(std::string_view path);

}  // namespace tavolin::pipeline
