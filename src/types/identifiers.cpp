#include "types/identifiers.hpp"

namespace tavolin::types {

const util::Regex& IdentifierPattern::regex() const {
  // `\w` spelled out in its Unicode sense (alphabetic, marks, decimal digits,
  // connector punctuation, joiners): the library's Unicode `\w` leaves marks
  // and connectors other than "_" out.
  static const util::Regex compiled("[A-Za-z_][\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]*");
  return compiled;
}

std::unordered_set<std::string> identifier_set(std::string_view text, size_t min_len) {
  std::unordered_set<std::string> out;
  IDENTIFIER_RE.for_each_match(text, [&](std::string_view word) {
    if (word.size() >= min_len) out.emplace(word);
  });
  return out;
}

}  // namespace tavolin::types
