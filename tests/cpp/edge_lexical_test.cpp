/*
 * Checks how fragments become similarity links: the path gives a file class, the class decides
 * which words are dropped, the remaining terms are compared, and the languages of both files scale
 * the similarity to a weight. The first tests call these steps one at a time with plain values,
 * and the builder tests run the whole path on small sets. Those sets are padded to a chosen size,
 * because whether a shared term links two fragments depends on how many fragments there are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "edge_test_support.hpp"
#include "edges/similarity/lexical.hpp"

namespace tavolin::edges::similarity::lexical {
namespace {

using edges::testing::fid;
using types::Fragment;

Fragment text_fragment(const std::string& path, std::string content) {
  return edges::testing::fragment(path, 1, 1, 1, types::FragmentKind::Chunk, std::move(content));
}

// Fragments whose only identifier is their own: they count towards N but never pair.
void add_fillers(std::vector<Fragment>& fs, size_t count) {
  for (size_t i = 0; i < count; ++i)
    fs.push_back(text_fragment("filler/f" + std::to_string(i) + ".py", "filler_word_" + std::to_string(i)));
}

TEST(FileClass, FromThePathAlone) {
  // A docs extension wins over a legal name, so license.txt is docs while EULA.pdf is legal.
  // Extensions match in any case, and a bare .env counts as a name without extension, unlike
  // settings.env.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"src/main.rs", "code"},       {"LICENSE", "legal"},       {"license.txt", "docs"},
      {"COPYING", "generic"},        {"privacy-terms.pdf", "legal"}, {"POLICY.md", "docs"},
      {"README.MD", "docs"},         {"conf/settings.env", "data"}, {".env", "generic"},
      {"data/rows.jsonl", "data"},   {"EULA.pdf", "legal"},      {"docs/paper.tex", "docs"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(file_class(path), expected) << path;
}

TEST(Terms, StopWordsOfTheFileClassCaseKeptRepeatsKept) {
  EXPECT_EQ(ENGLISH_STOP_WORDS->size(), 107u);
  std::vector<Fragment> fs = {
      text_fragment("guide.md", "Example of widgets"),
      text_fragment("rows.csv", "Example,widgets"),
      text_fragment("a.py", "foo_bar Foo_bar foo_bar = self.xy + 12 init"),
      text_fragment("b.py", ".. 42 ++"),
  };
  std::vector<std::vector<std::string>> terms = extract_terms(fs);
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_EQ(terms[0], (std::vector<std::string>{"widgets"}));
  EXPECT_EQ(terms[1], (std::vector<std::string>{"Example", "widgets"}));
  // Dropped here are self, xy, 12 and init; the repeated foo_bar stays twice and Foo_bar remains a
  // separate term.
  EXPECT_EQ(terms[2], (std::vector<std::string>{"foo_bar", "Foo_bar", "foo_bar"}));
  EXPECT_TRUE(terms[3].empty());
  // With a minimum length of 3, ab and the empty string fall out in each class, as does the
  // all-digit 12345. Data and Zone show the classes differing: code drops both, docs only Data,
  // data neither.
  std::vector<std::string_view> ids = {"ab", "", "12345", "Data", "Zone", "Widget"};
  EXPECT_EQ(filter_stop_words(ids, 3, "code"), (std::vector<std::string>{"Widget"}));
  EXPECT_EQ(filter_stop_words(ids, 3, "docs"), (std::vector<std::string>{"Zone", "Widget"}));
  EXPECT_EQ(filter_stop_words(ids, 3, "data"), (std::vector<std::string>{"Data", "Zone", "Widget"}));
}

TEST(ScoreToWeight, LanguageBoundsScaleTheSimilarity) {
  EXPECT_DOUBLE_EQ(score_to_weight("a.py", "b.py", 1.0), 0.2);
  // 0.65 lies halfway between 0.3 and 1.0. Swapping the two files must not change the weight.
  EXPECT_DOUBLE_EQ(score_to_weight("a.py", "b.rs", 0.65), 0.15);
  EXPECT_DOUBLE_EQ(score_to_weight("b.rs", "a.py", 0.65), 0.15);
  EXPECT_DOUBLE_EQ(score_to_weight("a.py", "b.py", 0.3), 0.1);
  // Just below 0.3 the weight falls to zero instead of continuing down from 0.1.
  EXPECT_EQ(score_to_weight("a.py", "b.py", 0.29), 0.0);
  EXPECT_DOUBLE_EQ(score_to_weight("Makefile", "x.unknownext", 1.0), 0.15);  // default bounds 0.08 and 0.15
  EXPECT_DOUBLE_EQ(file_profile("run.sh").similarity_ceiling, 0.18);        // bash counts as shell
  EXPECT_DOUBLE_EQ(file_profile("notes").similarity_floor, 0.08);
}

TEST(LexicalBuilder, UnderFourteenFragmentsNothingIsShared) {
  std::vector<Fragment> fs = {text_fragment("a.py", "alpha_one beta_two"), text_fragment("b.py", "alpha_one beta_two")};
  // Two plus eleven makes 13 fragments; the next test adds one more filler to the same pair and
  // gets links.
  add_fillers(fs, 11);
  EXPECT_TRUE(LexicalEdgeBuilder().build(fs, std::nullopt).empty());
  EXPECT_TRUE(LexicalEdgeBuilder().build({}, std::nullopt).empty());
}

TEST(LexicalBuilder, IdenticalPythonFragmentsLinkFullyForwardHalfBack) {
  std::vector<Fragment> fs = {text_fragment("a.py", "alpha_one beta_two"), text_fragment("b.py", "alpha_one beta_two")};
  add_fillers(fs, 12);
  EdgeMap map = LexicalEdgeBuilder().build(fs, std::nullopt);
  ASSERT_EQ(map.size(), 2u);
  // Equal texts have similarity 1, which gives the full Python weight of 0.2 from the earlier
  // fragment to the later and half of it back.
  EXPECT_NEAR(map.weight(fid("a.py"), fid("b.py")).value(), 0.2, 1e-6);
  EXPECT_NEAR(map.weight(fid("b.py"), fid("a.py")).value(), 0.1, 1e-6);
}

TEST(LexicalBuilder, AtMostFiveOutLinksTheEarlierWinsTies) {
  // The hub shares one rare term with each of eight fragments: similarity 1/sqrt(8) each.
  std::string hub;
  std::vector<Fragment> fs = {text_fragment("hub.py", "")};
  for (int i = 0; i < 8; ++i) {
    std::string term = "shared_term_" + std::to_string(i);
    hub += term + " ";
    fs.push_back(text_fragment("s" + std::to_string(i) + ".py", term));
  }
  // The hub's text is known only after the loop, so its placeholder is replaced in position,
  // keeping it ahead of the fragments it ties with.
  fs[0] = text_fragment("hub.py", hub);
  add_fillers(fs, 7);
  EdgeMap map = LexicalEdgeBuilder().build(fs, std::nullopt);
  size_t hub_out = 0;
  map.for_each([&](const types::FragmentId& source, const types::FragmentId& target, double) {
    if (source != fid("hub.py")) return;
    ++hub_out;
    // All eight similarities are equal, so only the tie rule selects: s0 to s4 stay and s5 to s7
    // are cut.
    EXPECT_LT(target.path_view(), "s5.py");
  });
  EXPECT_EQ(hub_out, 5u);
  EXPECT_EQ(map.size(), 5u + 8u);  // every other fragment links back
  // The hub has no link to s7, yet s7 still links back at half the weight, because the limit
  // counts each source's own links.
  EXPECT_NEAR(map.weight(fid("s7.py"), fid("hub.py")).value(), 0.5 * score_to_weight("s7.py", "hub.py", 1 / std::sqrt(8.0)),
              1e-6);
}

}  // namespace
}  // namespace tavolin::edges::similarity::lexical
