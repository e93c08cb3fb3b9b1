// The fuzz input split the way every harness needs it: a selector byte, then
// the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavolin::fuzz {

struct Input {
  uint8_t selector = 0;
  std::string_view text;
};

// The first byte (0 when the input is empty) and the rest as text.
inline Input split_input(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  return {data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace tavolin::fuzz
