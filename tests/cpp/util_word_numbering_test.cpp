#include "util/word_numbering.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace tavolin::util {
namespace {

uint32_t add(WordNumbering& table, std::string_view word) {
  const WordKey key = WordKey::of(word);
  return table.add(word, key, key.hash()).first;
}

uint32_t find(const WordNumbering& table, std::string_view word) {
  const WordKey key = WordKey::of(word);
  return table.find(key, key.hash(), [&](std::string_view numbered) { return numbered == word; });
}

// Words whose keys agree where a key leaves bytes out: past 16 bytes only the
// first and last eight count, so these differ in the middle alone; and words
// that are prefixes of one another, whose keys differ only in length.
const std::vector<std::string> kWords = {
    "",
    "a",
    "ab",
    "abcdefgh",
    std::string("abcdefgh\0", 9),
    std::string("a\0", 2),
    "abcdefghi",
    "abcdefghijklmnop",
    "abcdefghijklmnopq",
    "abcdefgh_middle_ijklmnop",
    "abcdefgh_MIDDLE_ijklmnop",
    "abcdefgh_middle!ijklmnop",
    "abcdefgh_middle_ijklmnop",  // a repeat
    "ab",                        // a repeat
};

TEST(WordNumbering, NumbersAsAPlainMapOfTheWholeWords) {
  WordNumbering table;
  std::unordered_map<std::string, uint32_t> plain;
  for (const std::string& word : kWords) {
    const auto [at, fresh] = plain.try_emplace(word, static_cast<uint32_t>(plain.size()));
    const WordKey key = WordKey::of(word);
    const auto [number, added] = table.add(word, key, key.hash());
    EXPECT_EQ(number, at->second) << word;
    EXPECT_EQ(added, fresh) << word;
  }
  EXPECT_EQ(table.size(), plain.size());
  for (const auto& [word, number] : plain) EXPECT_EQ(find(table, word), number) << word;
  EXPECT_EQ(find(table, "abcdefgh_middlE_ijklmnop"), WordNumbering::kNone);
  EXPECT_EQ(find(table, "zz"), WordNumbering::kNone);
  EXPECT_EQ(find(WordNumbering(), "ab"), WordNumbering::kNone);
}

TEST(WordNumbering, KeepsItsNumbersAcrossGrowth) {
  WordNumbering table;
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back("name_" + std::to_string(i * 7919) + "_of_a_longer_word");
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(add(table, words[i]), i);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(find(table, words[i]), i);
}

}  // namespace
}  // namespace tavolin::util
