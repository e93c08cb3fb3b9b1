/*
 * Pins the exact text that JSON numbers, strings and whole documents must come out as, by
 * comparing the output with literals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/json_writer.hpp"

namespace tavolin::util {
namespace {

TEST(JsonF64, EngineNumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep a ".0", so 60.0 never reads as an integer. 1e15 is still written out in full
  // while 1e16 takes an exponent; at the small end 0.00001 stays plain and 1e-6 does not. NaN and
  // both infinities become null, since JSON has no form for them.
  for (const Case& c : {Case{60.0, "60.0"}, Case{2.5, "2.5"}, Case{0.0001, "0.0001"}, Case{0.25, "0.25"},
                        Case{1e16, "1e+16"}, Case{1.5e-7, "1.5e-7"}, Case{1e-6, "1e-6"}, Case{0.00001, "0.00001"},
                        Case{1e20, "1e+20"}, Case{0.0, "0.0"}, Case{-0.0, "-0.0"}, Case{-2.5, "-2.5"},
                        Case{1e15, "1000000000000000.0"}, Case{123456.789, "123456.789"}, Case{0.1, "0.1"},
                        Case{0.3, "0.3"}, Case{1.0 / 3.0, "0.3333333333333333"},
                        Case{std::nan(""), "null"}, Case{INFINITY, "null"}, Case{-INFINITY, "null"}}) {
    EXPECT_EQ(format_json_f64(c.value), c.text) << c.text;
  }
}

TEST(JsonString, Escapes) {
  std::string out;
  append_json_string(out, "q\"b\\t\tn\nc\x01\x7f/é");
  EXPECT_EQ(out, "\"q\\\"b\\\\t\\tn\\nc\\u0001\x7f/é\"");
}

TEST(JsonWriter, CompactAndIndented) {
  // The ordered object keeps insertion order, so b comes before a.
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["b"] = uint64_t{20};
  v["a"] = 60.0;
  v["list"] = nlohmann::ordered_json::array({1, "x"});
  v["empty"] = nlohmann::ordered_json::array();
  std::string compact;
  JsonWriter(compact).value(v);
  EXPECT_EQ(compact, "{\"b\":20,\"a\":60.0,\"list\":[1,\"x\"],\"empty\":[]}");
  std::string pretty;
  JsonWriter(pretty, 2).value(v);
  EXPECT_EQ(pretty, "{\n  \"b\": 20,\n  \"a\": 60.0,\n  \"list\": [\n    1,\n    \"x\"\n  ],\n  \"empty\": []\n}");
}

}  // namespace
}  // namespace tavolin::util
