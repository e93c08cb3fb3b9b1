#include "scoring/mode.hpp"

namespace tavolin::scoring {

const std::array<std::string_view, 5>& scoring_mode_names() {
  static constexpr std::array<std::string_view, 5> names = {"ppr", "ego", "bm25", "rrf", "pit"};
  return names;
}

}  // namespace tavolin::scoring
