/*
 * Checks how a fragment's surrounding definition and receiver are found among the fragments of its
 * file, and how text is masked before names are searched in it. The helpers build fragments that
 * all belong to one path, then a list of pointers to them, which is the form the lookups take.
 */
#include <gtest/gtest.h>

#include <memory>

#include "bindings/fragment_context.hpp"

namespace tavolin::bindings {
namespace {

using types::Fragment;
using types::FragmentKind;

Fragment fragment(uint32_t start, uint32_t end, std::string text, FragmentKind kind, std::string symbol = "") {
  Fragment f;
  f.id = types::fragment_id(std::make_shared<const std::string>("a.py"), start, end);
  f.content = std::make_shared<const std::string>(std::move(text));
  f.kind = kind;
  if (!symbol.empty()) f.symbol = symbol;
  return f;
}

// The result points into `fragments`, so the vector must outlive it and must not grow meanwhile.
FileFragments pointers(const std::vector<Fragment>& fragments) {
  FileFragments out;
  for (const Fragment& f : fragments) out.push_back(&f);
  return out;
}

TEST(FragmentContext, EnclosingDefinitionSmallestThenIndentation) {
  std::vector<Fragment> fragments = {fragment(1, 20, "class Outer:", FragmentKind::Class, "Outer"),
                                     fragment(2, 10, "  class Inner:", FragmentKind::Class, "Inner"),
                                     fragment(3, 4, "    def m(self):", FragmentKind::Function, "m"),
                                     fragment(30, 31, "class Cut:", FragmentKind::Class, "Cut"),
                                     fragment(40, 41, "@dec\n    def n(self):", FragmentKind::Function, "n"),
                                     fragment(50, 51, "def free():", FragmentKind::Function, "free")};
  const FileFragments file = pointers(fragments);
  EXPECT_EQ(enclosing_definition(fragments[2], file)->symbol, "Inner");
  EXPECT_EQ(enclosing_definition(fragments[4], file)->symbol, "Cut");
  EXPECT_EQ(enclosing_definition(fragments[5], file), nullptr);
  EXPECT_EQ(enclosing_definition(fragments[0], file), nullptr);
  EXPECT_TRUE(has_receiver(fragments[2], file));
  EXPECT_FALSE(has_receiver(fragments[5], file));
  EXPECT_TRUE(has_receiver(fragment(60, 61, "fun String.shout() = 1", FragmentKind::Function), file));
  // Only a dot in the declared name makes a receiver; the one in the parameter type does not
  // count.
  EXPECT_FALSE(has_receiver(fragment(60, 61, "fun shout(a: b.C) = 1", FragmentKind::Function), file));
}

TEST(FragmentContext, SharedNameMasksOrCopies) {
  // The literal (5 characters), the gap (2) and the comment (5) become 12 spaces, so offsets and
  // line ends stay as they were.
  EXPECT_EQ(*shared_name("a.py", "x = 'f()'  # f()\n"), "x = " + std::string(12, ' ') + "\n");
  EXPECT_EQ(*shared_name("notes.unknown", "f()"), "f()");
}

}  // namespace
}  // namespace tavolin::bindings
