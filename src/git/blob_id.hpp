// The object id git gives a blob: SHA-1 over "blob <size>\0" and the bytes.
// It tells, without asking git, whether a file's bytes are exactly a blob's.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavolin::git {

// The 40 lower-case hexadecimal digits of the SHA-1 blob id of `content`,
// hashed by the CPU's SHA instructions when it has them.
std::string blob_object_id(std::string_view content);

namespace detail {

// The block compressions the hash can run on.
enum class Sha1Engine { portable, hardware };

// Whether this CPU runs Sha1Engine::hardware.
bool hardware_sha1_supported();

// The blob id of the concatenation of `pieces`, fed to `engine` one piece per
// update; `engine` must be supported.
std::string blob_object_id_of_pieces(std::span<const std::string_view> pieces, Sha1Engine engine);

}  // namespace detail
}  // namespace tavolin::git
