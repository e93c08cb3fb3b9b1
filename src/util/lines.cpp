#include "util/lines.hpp"

#include <algorithm>

namespace tavolin::util {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

size_t line_count(std::string_view text) {
  size_t feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::vector<std::string_view> split_at_newlines(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t end = text.find('\n');
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

}  // namespace tavolin::util
