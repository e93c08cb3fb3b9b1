#include "sanitize/redaction.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "util/regex.hpp"

namespace tavolin::sanitize {
namespace {

// The PEM private-key rule, matched by hand so that a block of any length is
// found in linear time: "-----BEGIN [A-Z ]*PRIVATE KEY-----", then the shortest
// stretch up to the first such END line, or to the end of the text.
class PrivateKeyBlocks {
 public:
  static std::optional<std::pair<size_t, size_t>> find(std::string_view text, size_t from) {
    for (size_t at = text.find("-----BEGIN ", from); at != std::string_view::npos;
         at = text.find("-----BEGIN ", at + 1)) {
      size_t line_end = armour_end(text, at + 11);
      if (line_end == std::string_view::npos) continue;
      for (size_t end = text.find("-----END ", line_end); end != std::string_view::npos;
           end = text.find("-----END ", end + 1)) {
        size_t close = armour_end(text, end + 9);
        if (close != std::string_view::npos) return std::make_pair(at, close);
      }
      return std::make_pair(at, text.size());
    }
    return std::nullopt;
  }

 private:
  // After "BEGIN " or "END ": a run of [A-Z ] ending in "PRIVATE KEY", then
  // five dashes. Returns the end of the dashes, or npos.
  static size_t armour_end(std::string_view text, size_t i) {
    size_t j = i;
    while (j < text.size() && ((text[j] >= 'A' && text[j] <= 'Z') || text[j] == ' ')) ++j;
    std::string_view run = text.substr(i, j - i);
    constexpr std::string_view kTail = "PRIVATE KEY";
    if (run.size() < kTail.size() || run.substr(run.size() - kTail.size()) != kTail) return std::string_view::npos;
    if (text.substr(j, 5) != "-----") return std::string_view::npos;
    return j + 5;
  }
};

struct TokenRule {
  const char* category;
  const char* pattern;
};

constexpr std::array<TokenRule, 7> kTokenRules = {{
    {"aws_access_key", R"(\bAKIA[0-9A-Z]{16}\b)"},
    {"github_token", R"(\b(?:gh[pousr]_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{22,})\b)"},
    {"slack_token", R"(\bxox[baprs]-[A-Za-z0-9-]{10,}\b)"},
    {"stripe_key", R"(\b[sr]k_(?:live|test)_[A-Za-z0-9]{16,}\b)"},
    {"google_api_key", R"(\bAIza[0-9A-Za-z_-]{35}\b)"},
    {"jwt", R"(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)"},
    {"openai_key", R"(\bsk-(?:proj-)?[A-Za-z0-9_-]{32,}\b)"},
}};

// Each rule's expression, compiled on its first use.
const util::Regex& token_regex(size_t i) {
  static std::array<std::once_flag, kTokenRules.size()> once;
  static std::array<std::unique_ptr<util::Regex>, kTokenRules.size()> compiled;
  std::call_once(once[i], [i] { compiled[i] = std::make_unique<util::Regex>(kTokenRules[i].pattern); });
  return *compiled[i];
}

std::string marker(std::string_view category) { return "[REDACTED:" + std::string(category) + "]"; }

size_t replace_private_keys(std::string& text) {
  std::string out;
  size_t last = 0, count = 0, from = 0;
  while (auto block = PrivateKeyBlocks::find(text, from)) {
    out.append(text, last, block->first - last);
    out += marker("private_key");
    last = from = block->second;
    ++count;
  }
  if (count == 0) return 0;
  out.append(text, last, std::string::npos);
  text = std::move(out);
  return count;
}

bool any_rule_matches(std::string_view text) {
  if (PrivateKeyBlocks::find(text, 0)) return true;
  for (size_t i = 0; i < kTokenRules.size(); ++i)
    if (token_regex(i).matches_anywhere(text)) return true;
  return false;
}

}  // namespace

RedactedText redact_text(std::string_view input) {
  RedactedText out{std::string(input), {}};
  if (size_t n = replace_private_keys(out.text)) {
    out.summary.count += n;
    out.summary.categories.push_back("private_key");
  }
  for (size_t i = 0; i < kTokenRules.size(); ++i) {
    if (size_t n = token_regex(i).replace_all(out.text, marker(kTokenRules[i].category))) {
      out.summary.count += n;
      out.summary.categories.push_back(kTokenRules[i].category);
    }
  }
  return out;
}

RedactionSummary redact_if_needed(std::string& text) {
  if (!any_rule_matches(text)) return {};
  RedactedText redacted = redact_text(text);
  text = std::move(redacted.text);
  return std::move(redacted.summary);
}

}  // namespace tavolin::sanitize
