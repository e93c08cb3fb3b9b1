// The written form of a KotlinFacts record, which the parse records keep
// beside a Kotlin file's fragments so that a repeat request builds no tree
// for the resolver. Decoding gives back the facts field for field, or
// nothing when the bytes are not a whole record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "facts/kotlin/facts.hpp"

namespace tavolin::facts::kotlin {

// Appends the facts' fields in a fixed order.
void encode_kotlin_facts(std::string& out, const KotlinFacts& facts);

// The facts `bytes` hold; nothing when a field does not read, a declaration
// kind is unknown, or bytes are left over.
std::optional<KotlinFacts> decode_kotlin_facts(std::string_view bytes);

}  // namespace tavolin::facts::kotlin
