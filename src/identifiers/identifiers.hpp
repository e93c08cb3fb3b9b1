// Identifier extraction: the identifier-like words of a text, as a set (the
// identifiers of every fragment) or as a list in text order (term counts).
// Both run the one shared pattern `types::IDENTIFIER_RE`; lengths are bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resource/limits.hpp"
#include "types/identifier_set.hpp"
#include "types/identifiers.hpp"

namespace tavolin::identifiers {

// The minimum the parsers pass for a fragment's identifier set.
inline constexpr size_t FRAGMENT_MIN_LEN = resource::kMinLengthSettings.term_min_len;

// Calls on_word(view) for every match of at least `min_len` bytes, in text
// order, without copying: the walk behind the set, the term counts and the
// lexical terms.
template <class OnWord>
void for_each_identifier(std::string_view text, size_t min_len, OnWord&& on_word) {
  types::IDENTIFIER_RE.for_each_match(text, [&](std::string_view word) {
    if (word.size() >= min_len) on_word(word);
  });
}

// The distinct matches of at least `min_len` bytes.
types::IdentifierSet identifier_set(std::string_view text, size_t min_len);

// Every match of at least `min_len` bytes, in text order, repeats kept.
std::vector<std::string> identifier_list(std::string_view text, size_t min_len);

// The consumers that compare names whatever their case read the words
// lower-cased (full Unicode lower-casing); the set and the list above keep
// them as written.

// identifier_list with every word lower-cased.
std::vector<std::string> lowered_identifier_list(std::string_view text, size_t min_len);

// Whether every word is lower case already (plain ASCII without A-Z).
bool is_lower_case(const types::IdentifierSet& words);

// The distinct lower-cased forms of the words ("Foo" and "foo" give one).
types::IdentifierSet lowered_set(const types::IdentifierSet& words);

// The distinct lower-cased forms of the words of every set, in first-seen order.
types::IdentifierSet lowered_union(std::span<const types::IdentifierSet* const> sets);

// Whether some word lower-cases to `lower_word`.
bool holds_lowered(const types::IdentifierSet& words, std::string_view lower_word);

// The next match at or after `from` that is at least `min_len` bytes long;
// `from` moves past it. Nothing once the text is exhausted.
std::optional<std::string> keep_long_match(std::string_view text, size_t& from, size_t min_len);

}  // namespace tavolin::identifiers
