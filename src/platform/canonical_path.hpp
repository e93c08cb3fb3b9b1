// The canonical form of a path that exists: absolute, with every link, "."
// and ".." resolved. Roots and file paths are made canonical before they are
// compared with paths git prints or paths joined from relative names.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "util/result.hpp"

namespace tavolin::platform {

// realpath(3)'s answer, found by one walk of the kernel where it can tell the
// name; the system's error when the path cannot be resolved (it does not
// exist, a component is not a directory, access is denied). Creates nothing.
Result<std::string, std::error_code> canonicalize_without_verbatim_prefix(std::string_view path);

}  // namespace tavolin::platform
