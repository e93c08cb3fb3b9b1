/*
 * Cuts texts into lines that are views into the caller's buffer, so the text must outlive them.
 * split_lines and MarkedLines drop a "\r" before a "\n", while split_at_newlines keeps it. The
 * iterator holds the unread rest and moves to the next kept line on construction and on increment.
 */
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
  // "a\nb" has one feed and an unfinished line, so 2; "a\n" gives 1.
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

MarkedLines::Iterator::Iterator(std::string_view text, Rule rule, char marker)
    : rest_(text), rule_(rule), marker_(marker), done_(false) {
  advance();
}

MarkedLines::Iterator& MarkedLines::Iterator::operator++() {
  advance();
  return *this;
}

MarkedLines::Iterator MarkedLines::Iterator::operator++(int) {
  Iterator was = *this;
  advance();
  return was;
}

bool MarkedLines::Iterator::operator==(const Iterator& other) const {
  // Compares positions, not contents; finished iterators are equal whatever their text, which is
  // how a walk meets the default-made end().
  return done_ == other.done_ && (done_ || line_.data() == other.line_.data());
}

// The next kept line, cut as for_each_line cuts it.
void MarkedLines::Iterator::advance() {
  while (!rest_.empty()) {
    const size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      rest_ = {};
    } else {
      if (line.ends_with('\r')) line.remove_suffix(1);
      rest_.remove_prefix(end + 1);
    }
    if (rule_(line, marker_)) {
      // The rule must refuse empty lines, as substr(1) throws on one.
      line_ = line.substr(1);
      return;
    }
  }
  line_ = {};
  done_ = true;
}

}  // namespace tavolin::util
