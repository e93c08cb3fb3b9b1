// The byte layout that the records kept between requests share: numbers as
// little-endian base-128 digits, texts as their size then their bytes, and
// the reader that checks every read against the bytes left, so that a
// record cut short or made by something else reads as a failure, never past
// its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolin::resource {

// Appends `n` as base-128 digits, low first, the high bit set on all but the last.
void put_number(std::string& out, uint64_t n);
// Appends the text's size, then its bytes.
void put_text(std::string& out, std::string_view text);

// Reads a record's fields in order; the first read that fails leaves the
// cursor failed for good, and every later read gives 0 or the empty text.
class RecordCursor {
 public:
  explicit RecordCursor(std::string_view bytes) : rest_(bytes) {}
  bool ok() const { return ok_; }
  // Every byte read, none failed.
  bool at_end() const { return ok_ && rest_.empty(); }
  size_t left() const { return rest_.size(); }

  uint64_t number();
  // A number within u32; a larger one fails.
  uint32_t number32();
  std::string_view text();
  // Consumes `expected` when the bytes begin with it, else fails.
  bool literal(std::string_view expected);

 private:
  uint64_t fail();
  std::string_view rest_;
  bool ok_ = true;
};

}  // namespace tavolin::resource
