/*
 * Checks NameSet::mark_held against a plain std::search for each name, first on hand-picked texts
 * and then on random ones. Both helpers return one flag per name in the order of the names, so
 * their vectors can be compared directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "impact/name_set.hpp"

namespace tavolin::impact {
namespace {

// The plain rule: a name is held when std::search finds it in the text.
std::vector<char> held_one_by_one(const std::vector<std::string>& names, std::string_view text) {
  std::vector<char> held;
  for (const std::string& name : names) {
    const std::boyer_moore_horspool_searcher searcher(name.begin(), name.end());
    // An empty name matches at text.begin(), so it is held in a non-empty text but not in an empty
    // one, where begin equals end.
    held.push_back(std::search(text.begin(), text.end(), searcher) != text.end());
  }
  return held;
}

std::vector<char> held_together(const std::vector<std::string>& names, std::string_view text) {
  const NameSet set(names);
  std::vector<char> held(names.size(), 0);
  set.mark_held(text, held);
  return held;
}

TEST(ImpactNameSet, OnePassFindsWhatASearchPerNameFinds) {
  const std::vector<std::string> names = {"Load", "Lo", "LoadAll", "x", "", "ad", "dA", "ll", "é", "\xc3", "zz"};
  const std::string texts[] = {"", "L", "Lo", "Load", "LoadAl", "func LoadAll() {}", "xLoad", "loaddA",
                               "caf\xc3\xa9", "ll", "a\nz", "zz at the end zz", "Loa", "d"};
  for (const std::string& text : texts) EXPECT_EQ(held_together(names, text), held_one_by_one(names, text)) << text;
}

TEST(ImpactNameSet, AgreesOnRandomTextsOverASmallAlphabet) {
  // The fixed seed repeats the same names and texts on each run, so a failing round can be
  // reproduced.
  std::mt19937 random(69);
  auto word = [&](size_t length) {
    std::string text;
    // Modulo 7 reaches the seven characters and not the closing null; 0xC3 never gets a
    // continuation byte here, so it is malformed UTF-8.
    for (size_t i = 0; i < length; ++i) text += "abAB_\n\xc3"[random() % 7];
    return text;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> names;
    // Lengths run from 0 to 4, so empty and repeated names can occur.
    for (int k = 0; k < 6; ++k) names.push_back(word(random() % 5));
    const std::string text = word(random() % 40);
    EXPECT_EQ(held_together(names, text), held_one_by_one(names, text)) << text;
  }
}

// A name held already stays held: one set marks a file's fragments in turn.
TEST(ImpactNameSet, MarksAccumulateOverTexts) {
  const NameSet set({"Load", "Save"});
  std::vector<char> held(2, 0);
  set.mark_held("Load()", held);
  set.mark_held("nothing", held);
  EXPECT_EQ(held, (std::vector<char>{1, 0}));
  set.mark_held("Save()", held);
  EXPECT_EQ(held, (std::vector<char>{1, 1}));
}

}  // namespace
}  // namespace tavolin::impact
