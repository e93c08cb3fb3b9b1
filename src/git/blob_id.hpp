// The object id git gives a blob: SHA-1 over "blob <size>\0" and the bytes.
// It tells, without asking git, whether a file's bytes are exactly a blob's.
#pragma once

#include <string>
#include <string_view>

namespace tavolin::git {

// The 40 lower-case hexadecimal digits of the SHA-1 blob id of `content`.
std::string blob_object_id(std::string_view content);

}  // namespace tavolin::git
