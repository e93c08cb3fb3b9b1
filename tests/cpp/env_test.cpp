/*
 * Checks how text becomes numbers: two strict parsers that take a whole string or give nothing,
 * and readers that look up an environment variable and return the caller's default when its value
 * cannot be used. The reader test drives one process-wide variable, so each step sets or unsets it
 * before reading, and the last line leaves it unset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "env/env.hpp"

namespace tavolin::env {
namespace {

TEST(ParseUnsigned, WholeTextOnly) {
  struct Case {
    const char* text;
    std::optional<uint64_t> expected;
  };
  // The largest 64-bit value parses and the next one gives nothing rather than wrapping to 0. A
  // single leading plus is accepted, a second is not.
  for (const Case& c : {Case{"12", 12}, Case{"+12", 12}, Case{"0", 0}, Case{"18446744073709551615", UINT64_MAX},
                        Case{"18446744073709551616", std::nullopt}, Case{" 12", std::nullopt},
                        Case{"12 ", std::nullopt}, Case{"-5", std::nullopt}, Case{"", std::nullopt},
                        Case{"+", std::nullopt}, Case{"1e3", std::nullopt}, Case{"++1", std::nullopt}}) {
    EXPECT_EQ(parse_unsigned(c.text), c.expected) << c.text;
  }
}

TEST(ParseFloat, DecimalGrammar) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  for (const Case& c : {Case{"5.", 5.0}, Case{".5", 0.5}, Case{"1e3", 1000.0}, Case{"-2.5E-1", -0.25},
                        Case{"+7", 7.0}, Case{".", std::nullopt}, Case{" 0.5", std::nullopt},
                        Case{"0x10", std::nullopt}, Case{"1e", std::nullopt}, Case{"1_000", std::nullopt},
                        Case{"", std::nullopt}}) {
    EXPECT_EQ(parse_float(c.text), c.expected) << c.text;
  }
  // These stay out of the table because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isinf(*parse_float("Infinity")));
  EXPECT_TRUE(std::isinf(*parse_float("-inf")));
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
}

TEST(Readers, FallBackAndClamp) {
  struct Case {
    const char* value;  // nullptr: unset
    double f64, unit, open_unit;
  };
  const char* name = "TAVOLIN_TEST_READER";
  // Out-of-range values are not all treated alike: "1.7" is lowered to 1.0, or to 0.9999 for the
  // open range, while "-0.3" is replaced by the default 0.6 instead of being raised to 0.
  for (const Case& c : {Case{nullptr, 0.6, 0.6, 0.6}, Case{"1", 1.0, 1.0, 0.9999}, Case{"0", 0.0, 0.0, 0.0001},
                        Case{"-0.3", 0.6, 0.6, 0.6}, Case{"nan", 0.6, 0.6, 0.6}, Case{"inf", 0.6, 0.6, 0.6},
                        Case{"1.7", 1.7, 1.0, 0.9999}, Case{"-0", 0.0, 0.0, 0.0001}, Case{"\xff", 0.6, 0.6, 0.6}}) {
    if (c.value) setenv(name, c.value, 1); else unsetenv(name);
    EXPECT_EQ(read_f64(name, 0.6), c.f64) << (c.value ? c.value : "unset");
    EXPECT_EQ(read_unit_f64(name, 0.6), c.unit) << (c.value ? c.value : "unset");
    EXPECT_EQ(read_open_unit_f64(name, 0.6), c.open_unit) << (c.value ? c.value : "unset");
  }
  setenv(name, "+7", 1);
  EXPECT_EQ(read_usize(name, 24), 7u);
  // Zero is a real value here and does not trigger the default of 24.
  setenv(name, "0", 1);
  EXPECT_EQ(read_usize(name, 24), 0u);
  setenv(name, "x", 1);
  EXPECT_EQ(read_usize(name, 24), 24u);
  unsetenv(name);
}

}  // namespace
}  // namespace tavolin::env
