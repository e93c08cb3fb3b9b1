// Splits text into the pieces of the o200k_base pre-tokenisation pattern:
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//  |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//  |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
// written out by hand (same leftmost-first, backtracking semantics) because a
// general regex engine is several times slower on this hot path.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavolin::tokens {

// Returns the end (byte offset) of the piece that starts at `pos`; pos < text.size().
// Bytes that are not valid UTF-8 count as single punctuation-like characters.
size_t next_piece_end(std::string_view text, size_t pos);

// The same without the ASCII fast path that next_piece_end tries first: the
// pattern matched character by character; kept apart so tests can hold the
// two to the same pieces.
size_t next_piece_end_general(std::string_view text, size_t pos);

// The pieces of one text, faster than next_piece_end one by one: the bytes
// ahead of the piece are classified 64 at a time into bit masks, from which
// the starts of the window's pieces of ASCII characters are all worked out at
// once; a piece is then one bit scan. A piece that the starts do not settle is
// found from the masks alone, and any other goes to next_piece_end. Pieces may
// be asked for in any order.
class PieceWalker {
 public:
  explicit PieceWalker(std::string_view text) : text_(text) {}

  // The end of the piece that starts at `pos`; pos < text size.
  size_t next_end(size_t pos) {
    size_t off = pos - base_;
    if (pos < base_ || off >= kLookahead) {
      classify(pos);
      off = 0;
    }
    if ((starts_ >> off) & 1) {  // the piece from a known start ends at the next one
      uint64_t later = starts_ & (~uint64_t{1} << off);
      if (later) {
        size_t next = static_cast<size_t>(std::countr_zero(later));
        if (next < settled_) return base_ + next;
      }
    }
    if (size_t end = window_end(off)) return base_ + end;
    return next_piece_end(text_, pos);
  }

 private:
  // A piece is looked for only this close to the window's start, so that the
  // window holds at least 16 bytes of it; one that reaches the window's end
  // goes to next_piece_end.
  static constexpr size_t kLookahead = 48;

  // Bit i: the class of the byte at base_ + i (bytes past the text are high).
  struct Masks {
    uint64_t upper = 0, lower = 0, digit = 0;  // A-Z, a-z, 0-9
    uint64_t space = 0;                        // \t \n \v \f \r and ' '
    uint64_t blank = 0;                        // ' '
    uint64_t newline = 0;                      // \r \n
    uint64_t tail = 0;                         // \r \n /
    uint64_t apostrophe = 0;                   // '
    uint64_t high = 0;                         // 0x80 and above
  };

  // Classifies the 64 bytes from `base` (a piece start) and works out their starts.
  void classify(size_t base);
  void find_starts();
  // The end (window offset) of the piece at window offset `off`, or 0 when it
  // needs more than the masks tell.
  size_t window_end(size_t off) const;

  std::string_view text_;
  size_t base_ = SIZE_MAX;  // no window yet
  Masks masks_;
  // Bit i: a piece starts at base_ + i, for every i below settled_ (the
  // window's start is one); past settled_ the bits tell nothing.
  uint64_t starts_ = 0;
  size_t settled_ = 0;
};

template <class OnPiece>
void for_each_piece(std::string_view text, OnPiece&& on_piece) {
  PieceWalker walker(text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = walker.next_end(pos);
    on_piece(text.substr(pos, end - pos));
    pos = end;
  }
}

}  // namespace tavolin::tokens
