#include "scoring/mode.hpp"

namespace tavolin::scoring {

const std::array<std::string_view, 5>& scoring_mode_names() {
  static constexpr std::array<std::string_view, 5> names = {"ppr", "ego", "bm25", "rrf", "pit"};
  return names;
}

Result<ScoringMode, std::string> parse_scoring_mode(std::string_view text) {
  const auto& names = scoring_mode_names();
  for (size_t code = 0; code < names.size(); ++code)
    if (names[code] == text) return static_cast<ScoringMode>(code);
  std::string message = "unknown scoring_mode '";
  message.append(text).append("': expected one of ");
  for (size_t code = 0; code < names.size(); ++code) {
    if (code > 0) message += '|';
    message.append(names[code]);
  }
  return make_err(std::move(message));
}

}  // namespace tavolin::scoring
