// The line iterator of repository texts: a text is cut after every "\n"; the
// "\n" and a "\r" right before it are not part of the line; a last line
// without "\n" counts, and a final "\n" starts no further line. Also the plain
// split at every "\n" that keeps every byte.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavolin::util {

// Calls on_line(line) for each line in order; a callback that returns bool
// stops the walk early by returning false.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  auto go_on = [&](std::string_view line) {
    if constexpr (std::is_void_v<decltype(on_line(line))>) {
      on_line(line);
      return true;
    } else {
      return static_cast<bool>(on_line(line));
    }
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      go_on(text.substr(start));
      return;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!go_on(line)) return;
    start = end + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text);

// The number of lines: line feeds, plus one when text follows the last one.
size_t line_count(std::string_view text);

// The pieces between "\n"s, "\r" kept; "a\n" gives "a" and "".
std::vector<std::string_view> split_at_newlines(std::string_view text);

}  // namespace tavolin::util
