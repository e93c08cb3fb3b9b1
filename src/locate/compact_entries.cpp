#include "locate/compact_entries.hpp"

#include "util/json_writer.hpp"

namespace tavolin::locate {

void write_key(MapWriter& map, std::string_view key) {
  if (map.state == 2) map.out += ',';
  util::append_json_string(map.out, key);
  map.out += ':';
  map.state = 2;
}

void append_compact_f64(std::string& out, double value) { util::append_compact_json_f64(out, value); }

void json_entry_opt_str(MapWriter& map, std::string_view key, const std::optional<std::string>& value) {
  write_key(map, key);
  if (value) util::append_json_string(map.out, *value);
  else map.out += "null";
}

void json_entry_str_list(MapWriter& map, std::string_view key, const std::vector<std::string>& values) {
  write_key(map, key);
  map.out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) map.out += ',';
    util::append_json_string(map.out, values[i]);
  }
  map.out += ']';
}

void write_limit_reasons(MapWriter& map, std::string_view key, const std::vector<resource::LimitReason>& reasons) {
  write_key(map, key);
  map.out += '[';
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) map.out += ',';
    resource::as_str(reasons[i], map.out);
  }
  map.out += ']';
}

namespace {

// {"path":..,"language":..,"reason":..,"lines":[..]} with the optional parts left out.
void write_one_status(std::string& out, const impact::FileParseStatus& status) {
  MapWriter object{out};
  out += '{';
  write_key(object, "path");
  util::append_json_string(out, status.path);
  if (status.language) {
    write_key(object, "language");
    util::append_json_string(out, *status.language);
  }
  write_key(object, "reason");
  util::append_json_string(out, status.reason);
  if (!status.lines.empty()) {
    write_key(object, "lines");
    out += '[';
    for (size_t i = 0; i < status.lines.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(status.lines[i]);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

void write_file_status(MapWriter& map, std::string_view key, const std::vector<impact::FileParseStatus>& statuses) {
  write_key(map, key);
  map.out += '[';
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (i > 0) map.out += ',';
    write_one_status(map.out, statuses[i]);
  }
  map.out += ']';
}

}  // namespace tavolin::locate
