// The identifier pattern shared by the fragment identifier sets and the term
// extraction of later stages (identifiers/ runs it).
#pragma once

#include <cstddef>
#include <string_view>

#include "resource/limits.hpp"
#include "util/regex.hpp"

namespace tavolin::types {

// Minimum length in UTF-8 bytes of an identifier kept in a fragment's set.
inline constexpr size_t MIN_IDENTIFIER_LEN = resource::kMinLengthSettings.identifier_min_len;

// `[A-Za-z_]\w*` with Unicode word characters: the first character is an ASCII
// letter or "_", the rest may be any letter, mark, decimal digit or connector.
// Compiled once per process on first use, then shared read-only.
class IdentifierPattern {
 public:
  const util::Regex& regex() const;

  // Every match, left to right, not overlapping, each as long as possible.
  template <class OnMatch>
  void for_each_match(std::string_view text, OnMatch&& on_match) const {
    regex().for_each_match(text, [&](const util::RegexMatch& m) { on_match(m.text(text)); });
  }
};
inline constexpr IdentifierPattern IDENTIFIER_RE{};

}  // namespace tavolin::types
