// The engine's one JSON writer: key order as written, unsigned, signed and
// float numbers kept apart, non-finite floats as null, floats in the engine's
// shortest round-trip form ("60.0", "0.00001", "1e-6", "1e+20"), compact or
// indented by two spaces. Also writes in-memory ordered values.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::util {

// A JSON string with quotes; ", \ and control bytes escaped, all else as is.
void append_json_string(std::string& out, std::string_view text);
// A float: null when not finite, else the shortest digits that read back the same.
void append_json_f64(std::string& out, double value);
std::string format_json_f64(double value);
// The same digits with a positive exponent written bare ("2.5e16", not "2.5e+16").
void append_compact_json_f64(std::string& out, double value);
// A float as an in-memory value: null when not finite.
nlohmann::ordered_json json_f64_value(double value);

class JsonWriter {
 public:
  // indent < 0: compact; otherwise spaces per level (members on their own lines).
  explicit JsonWriter(std::string& out, int indent = -1) : out_(out), indent_(indent) {}

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& u64(uint64_t value);
  JsonWriter& i64(int64_t value);
  JsonWriter& f64(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Text that is already JSON.
  JsonWriter& raw(std::string_view json);
  // An in-memory ordered value.
  JsonWriter& value(const nlohmann::ordered_json& value);

 private:
  struct Level {
    bool has_members = false;
  };
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  void before_value();
  void newline_and_indent(size_t depth);

  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace tavolin::util
