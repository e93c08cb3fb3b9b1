// The identifier pattern shared by the fragment identifier sets and the term
// extraction of later stages (identifiers/ runs it).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "resource/limits.hpp"
#include "util/regex.hpp"

namespace tavolin::types {

// Minimum length in UTF-8 bytes of an identifier kept in a fragment's set.
inline constexpr size_t MIN_IDENTIFIER_LEN = resource::kMinLengthSettings.identifier_min_len;

// `[A-Za-z_]\w*` with Unicode word characters: the first character is an ASCII
// letter or "_", the rest may be any letter, mark, decimal digit or connector.
// Compiled once per process on first use, then shared read-only.
class IdentifierPattern {
 public:
  const util::Regex& regex() const;

  // Every match, left to right, not overlapping, each as long as possible.
  // The bytes are classed 64 at a time into bit masks and the words of a
  // block found by bit scans, without a branch per byte; a word that runs
  // into a non-ASCII byte is left to the pattern, which alone knows the
  // Unicode classes.
  template <class OnMatch>
  void for_each_match(std::string_view text, OnMatch&& on_match) const {
    size_t word = kNoWord;  // the start of a word that runs on past a block
    for (size_t block = 0; block < text.size();) {
      const BlockClasses classes = classify_block(text, block);
      size_t next_block = block + kBlockBytes;
      for (unsigned at = 0;;) {
        if (word == kNoWord) {
          const uint64_t starts = classes.start >> at << at;
          if (starts == 0) break;
          at = static_cast<unsigned>(std::countr_zero(starts));
          word = block + at;
        }
        const uint64_t ends = ~classes.word >> at << at;
        if (ends == 0) break;
        at = static_cast<unsigned>(std::countr_zero(ends));
        size_t end = block + at;
        const bool runs_into_non_ascii = end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80;
        if (runs_into_non_ascii && (end = pattern_match_end(text, word)) == 0) return;
        on_match(text.substr(word, end - word));
        word = kNoWord;
        if (runs_into_non_ascii) {
          next_block = end;
          break;
        }
      }
      block = next_block;
    }
    if (word != kNoWord) on_match(text.substr(word));
  }

 private:
  static constexpr size_t kNoWord = SIZE_MAX;
  static constexpr size_t kBlockBytes = 64;
  // Bit i stands for the block's byte i; bytes past the text's end are in no class.
  struct BlockClasses {
    uint64_t word;   // [A-Za-z0-9_]
    uint64_t start;  // [A-Za-z_]
  };
  static BlockClasses classify_block(std::string_view text, size_t from);
  // The end of the pattern's match at `start`, 0 when it gives none.
  size_t pattern_match_end(std::string_view text, size_t start) const;
};
inline constexpr IdentifierPattern IDENTIFIER_RE{};

}  // namespace tavolin::types
