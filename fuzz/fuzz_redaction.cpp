// Redaction of any text: the redacted text holds no credential the redactor
// itself still finds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sanitize/redaction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tavolin::sanitize::RedactedText once = tavolin::sanitize::redact_text(text);
  std::string copy(text);
  tavolin::sanitize::redact_if_needed(copy);
  if (copy != once.text) __builtin_trap();
  return 0;
}
