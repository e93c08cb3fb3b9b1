// Unicode white-space tests and trimming of UTF-8 texts (the White_Space
// property), as git output and caller-given texts are trimmed, and the
// alphabetic-or-numeric test of word characters; and the line reader that
// git output and repository texts are read with.
#pragma once

#include <string_view>

namespace tavolin::util {

bool is_white_space(char32_t cp);
// The Alphabetic property, or a general category of numbers (Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t cp);

std::string_view trim_white(std::string_view text);
std::string_view trim_white_start(std::string_view text);
std::string_view trim_white_end(std::string_view text);

// Calls `on_line(line)` for each line: lines end at "\n" (a "\r" right before
// it is dropped too) and a last line without one counts.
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

}  // namespace tavolin::util
