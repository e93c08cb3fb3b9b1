/*
 * Maps the three accepted names to their levels by exact comparison and returns any other text,
 * the empty one included, inside an error message.
 */
#include "analytics/quotient_level.hpp"

namespace tavolin::analytics {

Result<QuotientLevel, QuotientLevelError> parse_quotient_level(std::string_view text) {
  if (text == "fragment") return QuotientLevel::Fragment;
  if (text == "file") return QuotientLevel::File;
  if (text == "directory") return QuotientLevel::Directory;
  return make_err(QuotientLevelError{"unknown quotient level: " + std::string(text)});
}

}  // namespace tavolin::analytics
