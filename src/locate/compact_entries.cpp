/*
 * Appends JSON members to a shared string, with write_key as the one place that decides about
 * commas. Each entry function calls write_key first and then appends exactly one value. Arrays and
 * nested objects do their own separating, so the outer map's state changes only once per member.
 */
#include "locate/compact_entries.hpp"

#include "util/json_writer.hpp"

namespace tavolin::locate {

void write_key(MapWriter& map, std::string_view key) {
  // Writing a=1 and then b=2 goes from state 1 to 2 at the first key, so the comma comes only
  // before the second: "a":1,"b":2. A key must be followed by its value before the next key, or
  // the text is not valid JSON.
  if (map.state == 2) map.out += ',';
  util::append_json_string(map.out, key);
  map.out += ':';
  map.state = 2;
}

void append_compact_f64(std::string& out, double value) { util::append_compact_json_f64(out, value); }

void json_entry_str(MapWriter& map, std::string_view key, std::string_view text) {
  write_key(map, key);
  util::append_json_string(map.out, text);
}

void json_entry_u64(MapWriter& map, std::string_view key, uint64_t value) {
  write_key(map, key);
  map.out += std::to_string(value);
}

// A value that is not finite still keeps its key and is written as null.
void json_entry_f64(MapWriter& map, std::string_view key, double value) {
  write_key(map, key);
  append_compact_f64(map.out, value);
}

void json_entry_bool(MapWriter& map, std::string_view key, bool value) {
  write_key(map, key);
  map.out += value ? "true" : "false";
}

void json_entry_opt_str(MapWriter& map, std::string_view key, const std::optional<std::string>& value) {
  write_key(map, key);
  if (value) util::append_json_string(map.out, *value);
  else map.out += "null";
}

void json_entry_str_list(MapWriter& map, std::string_view key, const std::vector<std::string>& values) {
  write_key(map, key);
  // Elements are appended straight to the buffer without write_key, since array members have no
  // key and json_array places the commas.
  json_array(map.out, values, [&](const std::string& value) { util::append_json_string(map.out, value); });
}

void write_limit_reasons(MapWriter& map, std::string_view key, const std::vector<resource::LimitReason>& reasons) {
  write_key(map, key);
  json_array(map.out, reasons, [&](resource::LimitReason reason) { resource::as_str(reason, map.out); });
}

namespace {

// {"path":..,"language":..,"reason":..,"lines":[..]} with the optional parts left out.
void write_one_status(std::string& out, const FileParseStatus& status) {
  json_object(out, [&](MapWriter& object) {
    json_entry_str(object, "path", status.path);
    if (status.language) json_entry_str(object, "language", *status.language);
    json_entry_str(object, "reason", status.reason);
    // This leaves only the body lambda; json_object still appends the closing brace.
    if (status.lines.empty()) return;
    write_key(object, "lines");
    // out and object.out are the same string, so the array lands right after the key just written.
    json_array(out, status.lines, [&](uint32_t line) { out += std::to_string(line); });
  });
}

}  // namespace

void write_file_status(MapWriter& map, std::string_view key, const std::vector<FileParseStatus>& statuses) {
  write_key(map, key);
  json_array(map.out, statuses, [&](const FileParseStatus& status) { write_one_status(map.out, status); });
}

}  // namespace tavolin::locate
