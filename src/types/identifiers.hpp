// The identifier pattern shared by the fragment identifier sets and the term
// extraction of later stages, and the minimum lengths those users apply.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tavolin::types {

// Fixed minimum lengths in UTF-8 bytes: identifiers kept in a fragment's set,
// and terms of the token corpus, lexical similarity and scoring.
struct MinLengthSettings {
  size_t identifier_min_len = 2;
  size_t term_min_len = 3;
};
inline constexpr MinLengthSettings MIN_LENGTH_SETTINGS{};
inline constexpr size_t MIN_IDENTIFIER_LEN = MIN_LENGTH_SETTINGS.identifier_min_len;

// `[A-Za-z_]\w*` with Unicode word characters: the first character is an ASCII
// letter or "_", the rest may be any letter, mark, decimal digit or connector.
// Compiled once per process on first use; safe to use from any thread.
class IdentifierPattern {
 public:
  // Calls `on_match` with every match, left to right, not overlapping, each as
  // long as possible. Invalid UTF-8 never matches.
  void for_each_match(std::string_view text, const std::function<void(std::string_view)>& on_match) const;
};
inline constexpr IdentifierPattern IDENTIFIER_RE{};

// The distinct identifiers of `text` that are at least `min_len` bytes long.
std::unordered_set<std::string> identifier_set(std::string_view text, size_t min_len = MIN_IDENTIFIER_LEN);

}  // namespace tavolin::types
