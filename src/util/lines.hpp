// The line iterator of repository texts: a text is cut after every "\n"; the
// "\n" and a "\r" right before it are not part of the line; a last line
// without "\n" counts, and a final "\n" starts no further line. Also the plain
// split at every "\n" that keeps every byte.
#pragma once

#include <cstddef>
#include <iterator>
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

// The lines of a patch text that a rule keeps, each without its first byte
// (the patch marker), cut as for_each_line cuts them. Read in place from the
// text, which outlives them: a large patch is never listed.
class MarkedLines {
 public:
  // True for a line to keep; `marker` is the one the lines were asked with.
  using Rule = bool (*)(std::string_view line, char marker);

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(std::string_view text, Rule rule, char marker);
    std::string_view operator*() const { return line_; }
    Iterator& operator++();
    Iterator operator++(int);
    bool operator==(const Iterator& other) const;

   private:
    void advance();

    std::string_view rest_;
    std::string_view line_;
    Rule rule_ = nullptr;
    char marker_ = 0;
    bool done_ = true;
  };

  MarkedLines() = default;
  MarkedLines(std::string_view text, Rule rule, char marker = 0) : text_(text), rule_(rule), marker_(marker) {}
  Iterator begin() const { return Iterator(text_, rule_, marker_); }
  Iterator end() const { return {}; }

 private:
  std::string_view text_;
  Rule rule_ = nullptr;
  char marker_ = 0;
};

}  // namespace tavolin::util
