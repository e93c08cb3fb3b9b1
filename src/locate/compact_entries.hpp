// Compact JSON entries ("key":value, no whitespace) written straight into a
// byte buffer, shared by the locate document and the impact report so that
// both write optional texts, text lists, limit reasons and file statuses alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locate/file_parse_status.hpp"
#include "resource/limit_reason.hpp"

namespace tavolin::locate {

// The object being written: the shared output buffer and whether a member is
// already in it (1 before the first member, 2 after).
struct MapWriter {
  std::string& out;
  uint8_t state = 1;
};

// Writes "," when a member came before, then the key as a JSON string and ":".
void write_key(MapWriter& map, std::string_view key);

// A float in the compact form: shortest round-trip, plain decimal with a digit
// after the point for magnitudes in [1e-5, 1e16), else "1e-7" / "2.5e16"; null when not finite.
void append_compact_f64(std::string& out, double value);

// "key":"text".
void json_entry_str(MapWriter& map, std::string_view key, std::string_view text);
// "key":N.
void json_entry_u64(MapWriter& map, std::string_view key, uint64_t value);
// "key":float in the compact form.
void json_entry_f64(MapWriter& map, std::string_view key, double value);
// "key":true or "key":false.
void json_entry_bool(MapWriter& map, std::string_view key, bool value);

// [a,b,...] with each value written by `element`.
template <class T, class Element>
void json_array(std::string& out, const std::vector<T>& values, Element&& element) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    element(values[i]);
  }
  out += ']';
}

// {...} as the value of the open key (or as an array element), its members
// written by `body` into a map of their own.
template <class Body>
void json_object(std::string& out, Body&& body) {
  MapWriter inner{out};
  out += '{';
  body(inner);
  out += '}';
}

// "key":"text", or "key":null when absent.
void json_entry_opt_str(MapWriter& map, std::string_view key, const std::optional<std::string>& value);
// "key":["a","b"] in list order; [] when empty.
void json_entry_str_list(MapWriter& map, std::string_view key, const std::vector<std::string>& values);
// "key":["deadline",...] in list order; the caller leaves the key out for an empty list.
void write_limit_reasons(MapWriter& map, std::string_view key, const std::vector<resource::LimitReason>& reasons);
// "key":[{"path","language"?,"reason","lines"?},...]; the caller leaves the key out for an empty list.
void write_file_status(MapWriter& map, std::string_view key, const std::vector<FileParseStatus>& statuses);

}  // namespace tavolin::locate
