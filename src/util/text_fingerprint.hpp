// A fast 64-bit fingerprint of a whole text, for process-local caches keyed
// by content: every parsed file's text is hashed once, so it reads sixteen
// bytes a step with one wide multiply instead of SipHash's rounds. It is no
// identity kept anywhere, and no keyed hash.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavolin::util {

uint64_t text_fingerprint(std::string_view text, uint64_t seed = 0);

}  // namespace tavolin::util
