// Unicode white-space tests and trimming of UTF-8 texts (the White_Space
// property), as git output and caller-given texts are trimmed; splitting into
// words at white space; quote trimming; the alphabetic, alphabetic-or-numeric
// and upper-case tests of characters; and the quoted form of a text for
// messages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::util {

bool is_white_space(char32_t cp);
// The Alphabetic property, or a general category of numbers (Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t cp);
// The Uppercase property (ASCII A-Z and every Unicode upper-case letter).
bool is_uppercase(char32_t cp);
// Whether the text's first code point is upper case (false for an empty text).
bool starts_with_uppercase(std::string_view text);
// The Alphabetic property alone.
bool is_alphabetic(char32_t cp);
// The text between double quotes with backslash escapes for quotes,
// backslashes, control characters and other characters that do not print.
std::string quoted(std::string_view text);

std::string_view trim_white(std::string_view text);
std::string_view trim_white_start(std::string_view text);
std::string_view trim_white_end(std::string_view text);

// Whether the text equals one of the words.
bool is_one_of(std::string_view text, std::span<const std::string_view> words);

// The runs of non-white-space characters, in order (no empty pieces).
std::vector<std::string_view> split_white(std::string_view text);

// Those runs joined by single spaces.
std::string collapse_white(std::string_view text);

// The text with every "\r" that stands before a "\n" taken out.
std::string lf_line_ends(std::string text);

// Calls `each` with every piece of a comma-separated list, untrimmed and in
// order, empty pieces included ("a,,b" gives "a", "", "b").
template <class Each>
void for_each_comma_piece(std::string_view list, Each&& each) {
  while (true) {
    const size_t comma = list.find(',');
    each(list.substr(0, comma));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Without the leading and trailing quote characters (double quote, apostrophe).
std::string_view trim_quotes(std::string_view text);

// The fewest decimal digits that read back as the same value, never with an
// exponent and without a trailing ".0" (1e20 is a 1 and twenty zeros); NaN,
// inf and -inf for the values that have no digits.
std::string plain_decimal(double value);

}  // namespace tavolin::util
