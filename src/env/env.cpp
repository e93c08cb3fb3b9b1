/*
 * Reads environment variables in layers: raw_value copies the bytes, usable_value drops text that
 * is not UTF-8, the parsers accept a whole text or nothing, and the numeric readers replace a
 * failure with the caller's fallback. To their callers a malformed value therefore looks the same
 * as an unset one.
 */
#include "env/env.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/utf8.hpp"

namespace tavolin::env {

std::optional<std::string> raw_value(const char* name) {
  // The pointer from getenv may be invalidated by later environment changes, hence the copy. A
  // variable set to nothing gives an empty string, not nullopt.
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> usable_value(const char* name) {
  auto value = raw_value(name);
  if (!value || !util::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit for overflow without computing it. At 1844674407370955161 a next
    // digit 5 passes and gives the 64-bit maximum, while 6 is rejected.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// The second text must already be lower case, as only the first is folded.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// Checks the decimal grammar; from_chars alone would accept hex forms.
bool is_decimal_float(std::string_view text) {
  size_t i = 0, n = text.size();
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++frac_digits;
  }
  // Digits on one side of the point are enough: ".5" and "5." pass, "." does not.
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  // from_chars takes no leading "+", so the sign is removed here and applied to the result at the
  // end.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    value = INFINITY;
  } else if (equals_ignoring_case(text, "nan")) {
    value = NAN;
  } else {
    if (!is_decimal_float(text)) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) value = HUGE_VAL;  // overflow reads as infinite
    else if (ec != std::errc()) return std::nullopt;
  }
  return negative ? -value : value;
}

double read_f64(const char* name, double fallback) {
  auto value = usable_value(name);
  if (!value) return fallback;
  auto parsed = parse_float(*value);
  // NaN and infinity parse but are not usable settings, so "1e999" gives the fallback just as "-1"
  // does. The fallback itself is returned unchecked.
  if (!parsed || !std::isfinite(*parsed) || *parsed < 0.0) return fallback;
  return *parsed;
}

double read_unit_f64(const char* name, double fallback) {
  // "1.5" becomes 1, but "-0.5" is rejected earlier and gives the fallback, not 0.
  return std::clamp(read_f64(name, fallback), 0.0, 1.0);
}

double read_open_unit_f64(const char* name, double fallback) {
  return std::clamp(read_f64(name, fallback), 0.0001, 0.9999);
}

uint64_t read_usize(const char* name, uint64_t fallback) {
  auto value = usable_value(name);
  if (!value) return fallback;
  return parse_unsigned(*value).value_or(fallback);
}

}  // namespace tavolin::env
