/*
 * Files each name under its first two bytes, so a scan compares a text position only with names
 * sharing its pair; shorter names are searched separately.
 */
#include "impact/name_set.hpp"

#include <cstring>

namespace tavolin::impact {

NameSet::NameSet(std::vector<std::string> names)
    : names_(std::move(names)), pair_bits_(size_t{1} << 10, 0), names_by_pair_(size_t{1} << 16) {
  for (uint32_t i = 0; i < names_.size(); ++i) {
    if (names_[i].size() < 2) {
      short_names_.push_back(i);
      continue;
    }
    const uint32_t pair = pair_at(names_[i], 0);
    // "ab" gives pair 0x6162 (24930), so bit 34 of word 389.
    pair_bits_[pair >> 6] |= uint64_t{1} << (pair & 63);
    names_by_pair_[pair].push_back(i);
  }
}

void NameSet::mark_held(std::string_view text, std::vector<char>& held) const {
  if (text.empty()) return;
  for (uint32_t i : short_names_)
    if (names_[i].empty() || std::memchr(text.data(), names_[i][0], text.size()) != nullptr) held[i] = 1;
  for (size_t at = 0; at + 1 < text.size(); ++at) {
    const uint32_t pair = pair_at(text, at);
    if (!pair_begins_a_name(pair)) continue;
    for (uint32_t i : names_by_pair_[pair]) {
      const std::string& name = names_[i];
      // The length test keeps memcmp inside the text; entries already set are skipped and never
      // cleared here.
      if (!held[i] && text.size() - at >= name.size() && std::memcmp(text.data() + at, name.data(), name.size()) == 0)
        held[i] = 1;
    }
  }
}

}  // namespace tavolin::impact
