// The rule that turns a caller-given path into the absolute path that is read.
#pragma once

#include <string>
#include <string_view>

namespace tavolin::pipeline {

// An absolute path canonicalised; a relative one joined to `base` first. When
// canonicalisation fails, the (joined) path unchanged.
std::string resolve_path(std::string_view path, std::string_view base);

}  // namespace tavolin::pipeline
