// Splits text into the pieces of the o200k_base pre-tokenisation pattern:
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//  |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//  |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
// written out by hand (same leftmost-first, backtracking semantics) because a
// general regex engine is several times slower on this hot path.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavolin::tokens {

// Returns the end (byte offset) of the piece that starts at `pos`; pos < text.size().
// Bytes that are not valid UTF-8 count as single punctuation-like characters.
size_t next_piece_end(std::string_view text, size_t pos);

template <class OnPiece>
void for_each_piece(std::string_view text, OnPiece&& on_piece) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = next_piece_end(text, pos);
    on_piece(text.substr(pos, end - pos));
    pos = end;
  }
}

}  // namespace tavolin::tokens
