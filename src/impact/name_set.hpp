// Which of several names a text holds as a substring, told in one pass over
// the text for all of them: the Go caller search asks every Go file of the
// run whether it may name each changed definition, and a pass per name cost
// the repository's Go code once per definition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::impact {

class NameSet {
 public:
  explicit NameSet(std::vector<std::string> names);

  const std::vector<std::string>& names() const { return names_; }

  // Sets held[i] for each name i the text holds, as std::search finds it (the
  // empty name in any non-empty text); `held` has one entry per name.
  void mark_held(std::string_view text, std::vector<char>& held) const;

 private:
  // A text position is compared with the names that begin with its two bytes only.
  static uint32_t pair_at(std::string_view text, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[at])) << 8 |
           static_cast<unsigned char>(text[at + 1]);
  }
  bool pair_begins_a_name(uint32_t pair) const { return (pair_bits_[pair >> 6] >> (pair & 63)) & 1; }

  std::vector<std::string> names_;
  std::vector<uint64_t> pair_bits_;                   // 65,536 bits: a name of two bytes or more begins so
  std::vector<std::vector<uint32_t>> names_by_pair_;  // by the first two bytes, names of two bytes or more
  std::vector<uint32_t> short_names_;                 // of fewer than two bytes
};

}  // namespace tavolin::impact
