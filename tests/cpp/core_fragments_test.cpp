/*
 * Checks how changed line ranges are turned into the ids of the fragments they touch. Most tests
 * build a fragment list with frag, pass one range or none to core_fragments, and compare the
 * result with ids. The last test takes changed_lines alone, which gives the first and last line of
 * a range, including the single line that stands in for a pure deletion.
 */
#include <gtest/gtest.h>

#include "core/core_fragments.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::core {
namespace {

using scoring::testing::frag;
using scoring::testing::range;
using types::FragmentKind;

types::FragmentIdSet ids(std::initializer_list<types::FragmentId> list) { return types::FragmentIdSet(list); }

TEST(CoreFragments, MethodInsideClassGivesMethodAndClass) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 50, FragmentKind::Class), frag("a.py", 10, 20)};
  EXPECT_EQ(core_fragments(std::vector{range("a.py", 12, 1)}, f), ids({f[0].id, f[1].id}));
}

TEST(CoreFragments, DefinitionKindsBeatChunksOnTheSameLines) {
  std::vector<types::Fragment> f = {frag("a.py", 5, 9, FragmentKind::Chunk), frag("a.py", 1, 20),
                                    frag("a.py", 5, 9, FragmentKind::Excerpt)};
  EXPECT_EQ(core_fragments(std::vector{range("a.py", 6, 1)}, f), ids({f[1].id}));
  std::vector<types::Fragment> same = {frag("b.py", 1, 9, FragmentKind::Chunk), frag("b.py", 1, 9)};
  EXPECT_EQ(core_fragments(std::vector{range("b.py", 3, 2)}, same), ids({same[1].id}));
}

TEST(CoreFragments, SpanningChangeTakesEveryOverlappedFragment) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 10), frag("a.py", 11, 20), frag("a.py", 30, 40)};
  EXPECT_EQ(core_fragments(std::vector{range("a.py", 8, 6)}, f), ids({f[0].id, f[1].id}));
}

TEST(CoreFragments, ChangeBetweenFragmentsTakesBothNeighbours) {
  // After the gap two fragments start at 20, and the one ending sooner, 20-25, is taken. 40-50
  // starts later and stays out.
  std::vector<types::Fragment> f = {frag("a.py", 1, 10), frag("a.py", 3, 10), frag("a.py", 20, 30),
                                    frag("a.py", 20, 25), frag("a.py", 40, 50)};
  // Deleted text at line 15: the one ending last before (ties: larger start), the one starting first after.
  EXPECT_EQ(core_fragments(std::vector{range("a.py", 15, 0, 15, 2)}, f), ids({f[1].id, f[3].id}));
  // At the top of a file a deletion stands for line 1.
  std::vector<types::Fragment> top = {frag("b.py", 1, 5), frag("b.py", 6, 9)};
  EXPECT_EQ(core_fragments(std::vector{range("b.py", 0, 0, 1, 3)}, top), ids({top[0].id}));
}

TEST(CoreFragments, UnparsedFileAndWholeFileModule) {
  std::vector<types::Fragment> f = {frag("m.py", 1, 100, FragmentKind::Module)};
  EXPECT_TRUE(core_fragments(std::vector{range("other.py", 1, 1)}, f).empty());
  EXPECT_EQ(core_fragments(std::vector{range("m.py", 40, 2)}, f), ids({f[0].id}));
  EXPECT_TRUE(core_fragments({}, f).empty());
}

TEST(CoreFragments, OnlyClassesStructsAndInterfacesEnclose) {
  std::vector<types::Fragment> f = {frag("a.rs", 1, 50, FragmentKind::Enum), frag("a.rs", 1, 60, FragmentKind::Impl),
                                    frag("a.rs", 1, 70, FragmentKind::Struct), frag("a.rs", 1, 80, FragmentKind::Interface),
                                    frag("a.rs", 10, 20), frag("b.rs", 1, 90, FragmentKind::Class)};
  EXPECT_EQ(core_fragments(std::vector{range("a.rs", 15, 1)}, f), ids({f[4].id, f[2].id, f[3].id}));
}

TEST(ChangedLines, DeletionsAnchorOneLine) {
  EXPECT_EQ(changed_lines(range("a", 0, 0, 1, 3)).first, 1u);
  EXPECT_EQ(changed_lines(range("a", 7, 0, 8, 2)).first, 7u);
  EXPECT_EQ(changed_lines(range("a", 7, 0, 8, 2)).last, 7u);
  EXPECT_EQ(changed_lines(range("a", 10, 5)).last, 14u);
}

}  // namespace
}  // namespace tavolin::core
