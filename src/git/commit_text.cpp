/*
 * Splits log output at each 0x1E byte, trims the pieces and keeps the non-blank ones in order,
 * shortening the long ones.
 */
#include "git/commit_text.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

// Byte length of the first `count` characters, or npos when the text has no more than `count`.
size_t prefix_bytes(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++seen) {
    // The test comes before the next character is read, so a text of exactly `count` characters
    // leaves the loop and is not cut.
    if (seen == count) return i;
    util::next_code_point(text, i);
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> scan_commit_text(std::string_view text, size_t limit) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\x1e', start);
    // The last piece may lack its separator; `start` then becomes size + 1, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = util::trim_white(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const size_t cut = prefix_bytes(piece, limit);
    if (cut == std::string_view::npos) {
      messages.emplace_back(piece);
    } else {
      messages.push_back(std::string(util::trim_white_end(piece.substr(0, cut))) + "\xE2\x80\xA6");
    }
  }
  return messages;
}

}  // namespace tavolin::git
