// Cutting texts into lines, in the two ways the engine counts them: the line
// iterator (a "\r" before "\n" dropped, no empty line after a final "\n") and
// the plain split at every "\n" (bytes kept, a final empty piece kept).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavolin::util {

// Calls `on_line` with each line of the line iterator, in order.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The line iterator's lines; none for the empty text.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces between "\n"s, "\r" kept; "a\n" gives "a" and "".
std::vector<std::string_view> split_at_newlines(std::string_view text);

}  // namespace tavolin::util
