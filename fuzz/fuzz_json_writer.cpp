// The JSON writer: whatever strings and numbers it is given, a UTF-8 input
// gives a document that a JSON parser reads back to the same strings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  double number = 0;
  std::memcpy(&number, data, std::min(size, sizeof number));
  std::string out;
  tavolin::util::JsonWriter writer(out, static_cast<int>(size % 3) - 1);
  writer.begin_array().begin_object().key(text).string(text).end_object().f64(number);
  writer.i64(static_cast<int64_t>(size) - 7).u64(size).boolean(size % 2).null().end_array();
  if (!tavolin::util::is_valid_utf8(text)) return 0;
  const auto parsed = nlohmann::ordered_json::parse(out, nullptr, false);
  if (parsed.is_discarded()) __builtin_trap();
  if (parsed.at(0).at(std::string(text)).get<std::string>() != text) __builtin_trap();
  return 0;
}
