// Readers that turn TAVOLIN_* environment variables into settings. A value
// that is unset, not valid UTF-8 or not a number of the reader's form gives
// the reader's default; no reader ever fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin::env {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> usable_value(const char* name);
// The variable's bytes when it is set, unchecked.
std::optional<std::string> raw_value(const char* name);

// Whole-text parsers (no trimming). Unsigned: optional "+", then digits, fitting
// 64 bits. Float: optional sign, digits with an optional point (not both sides
// empty), optional exponent; inf, infinity and nan in any case.
std::optional<uint64_t> parse_unsigned(std::string_view text);
std::optional<double> parse_float(std::string_view text);

// Finite and not negative (negative zero passes), else the default.
double read_f64(const char* name, double fallback);
// As read_f64, then clamped to [0, 1] (the default too).
double read_unit_f64(const char* name, double fallback);
// As read_f64, then clamped to [0.0001, 0.9999] (the default too).
double read_open_unit_f64(const char* name, double fallback);
// An unsigned number; 0 is a valid value.
uint64_t read_usize(const char* name, uint64_t fallback);

}  // namespace tavolin::env
