/*
 * Turns record fields into bytes and back. Writers append to a caller's string, while the cursor
 * cuts the front off a view as it reads, so fields must be read in the order they were written.
 */
#include "resource/record_bytes.hpp"

namespace tavolin::resource {

void put_number(std::string& out, uint64_t n) {
  do {
    const auto low = static_cast<uint8_t>(n & 0x7F);
    n >>= 7;
    // With n = 300 the first byte is 0x2C | 0x80 = 0xAC and the second 0x02; zero still takes one
    // byte.
    out.push_back(static_cast<char>(n != 0 ? low | 0x80 : low));
  } while (n != 0);
}

void put_text(std::string& out, std::string_view text) {
  put_number(out, text.size());
  out.append(text);
}

uint64_t RecordCursor::number() {
  uint64_t n = 0;
  for (unsigned shift = 0; ok_; shift += 7) {
    // Shifts 0 to 63 allow ten bytes, so an eleventh fails.
    if (rest_.empty() || shift > 63) return fail();
    const auto byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    n |= uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return n;
  }
  return 0;
}

uint32_t RecordCursor::number32() {
  const uint64_t n = number();
  return n <= UINT32_MAX ? static_cast<uint32_t>(n) : static_cast<uint32_t>(fail());
}

std::string_view RecordCursor::text() {
  const uint64_t size = number();
  // Checked before the cut; the view returned points into the record's own bytes, which must
  // outlive it.
  if (!ok_ || size > rest_.size()) return fail(), std::string_view();
  const std::string_view out = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return out;
}

bool RecordCursor::literal(std::string_view expected) {
  if (!ok_ || !rest_.starts_with(expected)) return fail(), false;
  rest_.remove_prefix(expected.size());
  return true;
}

uint64_t RecordCursor::fail() {
  ok_ = false;
  return 0;
}

}  // namespace tavolin::resource
