// The IEEE totalOrder of doubles as a signed integer key, so that sorts and
// ties over scores are total on every value, NaNs and signed zeros included.
#pragma once

#include <bit>
#include <cstdint>

namespace tavolin::util {

// The totalOrder key of a score: its bit pattern as a signed integer, all bits
// but the sign flipped when negative. -NaN < -inf < ... < -0.0 < +0.0 < ... < +NaN.
constexpr int64_t total_order_key(double value) {
  int64_t bits = std::bit_cast<int64_t>(value);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// Ascending totalOrder: the strict less-than of a sort.
constexpr bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

}  // namespace tavolin::util
