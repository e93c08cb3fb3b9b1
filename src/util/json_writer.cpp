/*
 * Appends JSON text straight to a caller's string, with the string and number formatters usable on
 * their own. In JsonWriter, before_value runs ahead of each key, value and opening bracket and
 * decides on the comma, line break and indentation from the innermost open level. A key leaves
 * after_key_ set, so the value that follows skips that step. Callers must pair each opening with
 * its closing and give a key before each object value.
 */
#include "util/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tavolin::util {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        // `c` is unsigned, so bytes from 0x80 up, as in UTF-8 text, don't count as control bytes
        // and pass through unchanged.
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace {

// Shortest round-trip digits: plain decimal for exponents -5..15, else
// scientific with the exponent's sign written only when asked for "+".
void append_shortest_f64(std::string& out, double value, bool plus_exponent) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Written ahead of the zero test, so negative zero comes out as "-0.0".
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "d.ddde±x".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // stoi takes the sign and leading zero that to_chars writes, as in "+01" or "-06".
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  if (exponent >= -5 && exponent <= 15) {
    // 0.00001 has digits "1" and exponent -5: "0.", four zeros, then "1".
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (digits.size() > static_cast<size_t>(exponent) + 1) {
      // 12.5 has digits "125" and exponent 1, so the point goes after two digits.
      out.append(digits, 0, static_cast<size_t>(exponent) + 1);
      out += '.';
      out.append(digits, static_cast<size_t>(exponent) + 1);
    } else {
      // 60 has digits "6" and exponent 1: one zero is added, and ".0" keeps the number
      // recognisable as a float.
      out += digits;
      out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
      out += ".0";
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  if (exponent < 0) out += '-';
  else if (plus_exponent) out += '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

}  // namespace

void append_json_f64(std::string& out, double value) { append_shortest_f64(out, value, true); }

void append_compact_json_f64(std::string& out, double value) { append_shortest_f64(out, value, false); }

std::string format_json_f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

nlohmann::ordered_json json_f64_value(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

void JsonWriter::newline_and_indent(size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_members) out_ += ',';
  level.has_members = true;
  if (indent_ >= 0) newline_and_indent(levels_.size());
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += indent_ >= 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::open(char bracket) {
  // Runs before the new level is pushed, so that the comma and has_members belong to the enclosing
  // one.
  before_value();
  out_ += bracket;
  levels_.push_back({});
  return *this;
}

// Needs an open level. It is popped before the line break, which puts the bracket at the parent's
// indentation; an empty container stays on one line, as "{}".
JsonWriter& JsonWriter::close(char bracket) {
  bool had_members = levels_.back().has_members;
  levels_.pop_back();
  if (indent_ >= 0 && had_members) newline_and_indent(levels_.size());
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::u64(uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::i64(int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::f64(double value) {
  before_value();
  append_json_f64(out_, value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

// Inserted as it stands, so line breaks inside keep their own indentation whatever the current
// depth.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

// Recurses through this writer, so nested containers get the same layout and floats the same
// digits as direct calls. A type with no case here, such as binary, becomes null.
JsonWriter& JsonWriter::value(const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::object:
      begin_object();
      for (const auto& [k, member] : v.items()) key(k).value(member);
      return end_object();
    case T::array:
      begin_array();
      for (const auto& element : v) value(element);
      return end_array();
    case T::string: return string(v.get_ref<const std::string&>());
    case T::boolean: return boolean(v.get<bool>());
    case T::number_unsigned: return u64(v.get<uint64_t>());
    case T::number_integer: return i64(v.get<int64_t>());
    case T::number_float: return f64(v.get<double>());
    default: return null();
  }
}

}  // namespace tavolin::util
