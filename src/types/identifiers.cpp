#include "types/identifiers.hpp"

#include <optional>

namespace tavolin::types {

const util::Regex& IdentifierPattern::regex() const {
  // `\w` spelled out in its Unicode sense (alphabetic, marks, decimal digits,
  // connector punctuation, joiners): the library's Unicode `\w` leaves marks
  // and connectors other than "_" out.
  static const util::Regex compiled("[A-Za-z_][\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]*");
  return compiled;
}

size_t IdentifierPattern::pattern_match_end(std::string_view text, size_t start) const {
  std::optional<util::RegexMatch> m = regex().find(text, start);
  return m ? m->end : 0;
}

}  // namespace tavolin::types
