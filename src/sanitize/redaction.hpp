// Redaction of credential-shaped text: private-key blocks and well-known
// access-token formats are replaced by "[REDACTED:<category>]".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::sanitize {

struct RedactionSummary {
  uint64_t count = 0;
  std::vector<std::string> categories;  // categories that matched, in rule order
};

struct RedactedText {
  std::string text;
  RedactionSummary summary;
};

RedactedText redact_text(std::string_view text);

// Redacts in place only when some rule matches; otherwise the text is untouched.
RedactionSummary redact_if_needed(std::string& text);

}  // namespace tavolin::sanitize
