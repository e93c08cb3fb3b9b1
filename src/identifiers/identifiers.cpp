#include "identifiers/identifiers.hpp"

#include "types/identifiers.hpp"

namespace tavolin::identifiers {

std::unordered_set<std::string> identifier_set(std::string_view text, size_t min_len) {
  std::unordered_set<std::string> out;
  for_each_identifier(text, min_len, [&](std::string_view word) { out.emplace(word); });
  return out;
}

std::optional<std::string> keep_long_match(std::string_view text, size_t& from, size_t min_len) {
  const util::Regex& pattern = types::IDENTIFIER_RE.regex();
  while (from <= text.size()) {
    std::optional<util::RegexMatch> m = pattern.find(text, from);
    if (!m) break;
    // A match is never empty: it starts with an ASCII letter or "_".
    from = m->end;
    if (m->end - m->start >= min_len) return std::string(m->text(text));
  }
  from = text.size() + 1;
  return std::nullopt;
}

std::vector<std::string> identifier_list(std::string_view text, size_t min_len) {
  std::vector<std::string> out;
  size_t from = 0;
  while (std::optional<std::string> word = keep_long_match(text, from, min_len)) out.push_back(std::move(*word));
  return out;
}

}  // namespace tavolin::identifiers
