// The pre-tokeniser's fast roads against its general matcher, and the piece
// cache of the counter against counting every piece afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tokens/bpe.hpp"
#include "tokens/pretokenize.hpp"
#include "tokens/tokens.hpp"

extern "C" const char tavolin_o200k_blob[];
extern "C" const char tavolin_o200k_blob_end[];

namespace tavolin::tokens {
namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02x", c);
    out += buf;
  }
  return out;
}

// Pieces that exercise every alternative of the pattern and every class of
// character: ASCII words with contractions, numbers, punctuation with its
// tail, whitespace runs, letters, marks, numbers and spaces beyond ASCII, and
// bytes that are not UTF-8.
const std::vector<std::string>& atoms() {
  static const std::vector<std::string> list = {
      "a", "Z", "q", "The", "ing", "self", "HTTPServer", "x", "0", "7", "123", "4567", " ", "  ", "    ",
      "        ", "\t", "\n", "\r\n", "\r", "\n\n", "\x0b", "\x0c", "\x1c", std::string(1, '\0'), "\x7f", ".", ",",
      "(", ")", "=", "==", "/", "//", "#", "'", "\"", "'s", "'T", "'re", "'LL", "'ve", "'d", "'m", "-", "_", "*",
      "\\", "`", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789", "=================",
      "\xc3\xa9", "\xc3\x89", "\xc5\xbf", "\xcc\x81", "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8", "\xc2\x85",
      "\xe6\x97\xa5\xe6\x9c\xac", "\xd9\xa3", "\xe2\x85\xab", "\xc7\x85", "\xca\xb0", "\xf0\x9f\x98\x80",
      "\xe2\x86\x92", "\xc3\x9f", "\xff", "\xfe", "\xc3", "\xe2\x82", "\xf0\x9f", "\xc0\x80", "\xed\xa0\x80",
      "\x80", "\xc5"};
  return list;
}

// Texts of 1 to 200 atoms, some only of the ASCII ones, and long runs of one
// atom (pieces longer than any window or cache key).
std::vector<std::string> varied_texts(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto& list = atoms();
  size_t ascii_atoms = 0;
  while (ascii_atoms < list.size() && static_cast<unsigned char>(list[ascii_atoms][0]) < 0x80) ++ascii_atoms;
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    if (i % 17 == 0) {
      const std::string& atom = list[rng() % list.size()];
      for (size_t n = 1 + rng() % 300; n > 0; --n) text += atom;
    } else {
      size_t n = 1 + rng() % (i % 5 == 0 ? 200 : 12);
      size_t pool = i % 3 == 0 ? ascii_atoms : list.size();
      for (; n > 0; --n) text += list[rng() % pool];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

const BpeEncoder& o200k() {
  static const BpeEncoder encoder =
      std::move(BpeEncoder::from_blob(std::string_view(tavolin_o200k_blob, tavolin_o200k_blob_end - tavolin_o200k_blob))
                    .value());
  return encoder;
}

// The count with no cache and no fast road: the general matcher's pieces,
// each counted afresh.
uint64_t uncached_count(const BpeEncoder& encoder, std::string_view text) {
  uint64_t total = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = next_piece_end_general(text, pos);
    total += encoder.count_piece(text.substr(pos, end - pos));
    pos = end;
  }
  return total;
}

TEST(PieceWalker, SplitsAsTheGeneralMatcherFromEveryPosition) {
  for (const std::string& text : varied_texts(4000, 1)) {
    PieceWalker in_order(text);
    for (size_t pos = 0; pos < text.size();) {  // piece after piece, as the counter walks
      size_t end = next_piece_end_general(text, pos);
      ASSERT_EQ(in_order.next_end(pos), end) << "at " << pos << " of " << escaped(text);
      pos = end;
    }
    PieceWalker every(text);
    for (size_t pos = 0; pos < text.size(); ++pos) {  // from every byte, pieces or not
      ASSERT_EQ(every.next_end(pos), next_piece_end_general(text, pos)) << "at " << pos << " of " << escaped(text);
      ASSERT_EQ(next_piece_end(text, pos), next_piece_end_general(text, pos)) << "at " << pos << " of " << escaped(text);
    }
    PieceWalker backwards(text);
    for (size_t pos = text.size(); pos-- > 0;)
      ASSERT_EQ(backwards.next_end(pos), next_piece_end_general(text, pos)) << "at " << pos << " of " << escaped(text);
  }
}

TEST(PieceWalker, SplitsDenseAsciiTextsAsTheGeneralMatcher) {
  // Few kinds of bytes, so that windows are full of the cases the starts of a
  // window work out at once: words and their prefixes, contractions, runs of
  // digits, punctuation with blanks before and newlines and slashes after,
  // whitespace runs with and without newlines.
  const std::vector<std::string> alphabets = {" \t\n\r'sStTrReEvVlLmMdD.,/=aZ09_", " \n'sStTrRelLdm./a09", "  \n\n\r/'.a0Zx",
                                              "a'sS tT\nr.", "0123456789 a\n.", " \t\x0b\x0c\n\r.x/'"};
  std::mt19937_64 rng(4);
  for (int i = 0; i < 40000; ++i) {
    const std::string& alphabet = alphabets[i % alphabets.size()];
    std::string text;
    for (size_t n = 1 + rng() % 150; n > 0; --n) text += alphabet[rng() % alphabet.size()];
    PieceWalker walker(text);
    for (size_t pos = 0; pos < text.size();) {
      size_t end = next_piece_end_general(text, pos);
      ASSERT_EQ(walker.next_end(pos), end) << "at " << pos << " of " << escaped(text);
      pos = end;
    }
  }
}

TEST(PieceWalker, SplitsEveryTwoByteTextAndShortTextsOfTheClassesAsTheGeneralMatcher) {
  for (int x = 0; x < 65536; ++x) {
    std::string text{static_cast<char>(x & 0xFF), static_cast<char>(x >> 8)};
    PieceWalker walker(text);
    for (size_t pos = 0; pos < 2; ++pos) ASSERT_EQ(walker.next_end(pos), next_piece_end_general(text, pos)) << escaped(text);
  }
  // Every 4-byte text over one or two bytes of each class, the ends of the
  // contractions and the starts of multi-byte characters.
  const std::string alphabet("aZ09 \t\n\r\x0b\x1c'sTrEvlL./=#\x7f\xc5\xbf\xc3\xa9\xcc\xc2\xa0\xff", 32);
  const size_t a = alphabet.size();
  for (size_t x = 0; x < a * a * a * a; ++x) {
    std::string text;
    for (size_t y = x, i = 0; i < 4; ++i, y /= a) text += alphabet[y % a];
    PieceWalker walker(text);
    for (size_t pos = 0; pos < text.size(); ++pos)
      ASSERT_EQ(walker.next_end(pos), next_piece_end_general(text, pos)) << "at " << pos << " of " << escaped(text);
  }
}

TEST(CountCache, CachedCountsEqualFreshCountsInAnyOrder) {
  const BpeEncoder& encoder = o200k();
  std::vector<std::string> texts = varied_texts(3000, 2);
  // Source-like text: the same short pieces over and over, in many slots.
  for (int i = 0; i < 300; ++i) {
    std::string line = std::string(4 * (i % 9), ' ') + "value_" + std::to_string(i % 37) + " = self.item" +
                       std::to_string(i) + "('key', " + std::to_string(i * 7919) + ")\n";
    texts.push_back(line + line + std::string(17 + i, ' ') + "x\n");
  }
  std::vector<uint64_t> fresh;
  for (const std::string& text : texts) fresh.push_back(uncached_count(encoder, text));
  for (int pass = 0; pass < 2; ++pass) {  // a cold and then a warm cache
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(encoder.count(texts[i]), fresh[i]) << escaped(texts[i]);
  }
  std::mt19937_64 rng(3);
  for (size_t k = 0; k < texts.size(); ++k) {  // in another order
    size_t i = rng() % texts.size();
    ASSERT_EQ(encoder.count(texts[i]), fresh[i]) << escaped(texts[i]);
  }
  std::string all;
  uint64_t all_fresh = 0;
  for (size_t i = texts.size(); i-- > 0;) all += texts[i] + "\n\nz";
  all_fresh = uncached_count(encoder, all);
  EXPECT_EQ(encoder.count(all), all_fresh);
  EXPECT_EQ(count_tokens(all).value(), all_fresh);
}

TEST(CountCache, RunsOfOneByteOfEveryLength) {
  const BpeEncoder& encoder = o200k();
  for (char c : std::string(" \t\n=-#x0\xff", 10)) {
    for (size_t n = 300; n > 0; n -= std::min<size_t>(n, 7)) {  // lengths that share cache slots
      for (size_t m : {n, n + 1, n + 128}) {
        std::string run(m, c);
        ASSERT_EQ(encoder.count(run), uncached_count(encoder, run)) << m << " x " << escaped(std::string(1, c));
        ASSERT_EQ(encoder.count("a" + run), uncached_count(encoder, "a" + run)) << m;
      }
    }
  }
}

TEST(CountCache, EachEncoderKeepsItsOwnCounts) {
  // A table of the 256 single bytes only: every byte is one token.
  std::string blob = "O2K1";
  auto put = [&](uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  put(256);
  for (uint32_t i = 0; i <= 256; ++i) put(i);
  for (int i = 0; i < 256; ++i) blob.push_back(static_cast<char>(i));
  const std::string text = "hello world, hello world";
  for (int round = 0; round < 3; ++round) {
    auto bytes_only = BpeEncoder::from_blob(blob);
    ASSERT_TRUE(bytes_only.ok());
    EXPECT_EQ(bytes_only.value().count(text), text.size());
    EXPECT_EQ(o200k().count(text), uncached_count(o200k(), text));
    EXPECT_EQ(bytes_only.value().count(text), text.size());
    EXPECT_LT(o200k().count(text), text.size());
  }
}

}  // namespace
}  // namespace tavolin::tokens
