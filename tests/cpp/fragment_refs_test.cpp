/*
 * Checks a round trip from fragments to a list of pointers, which can be filtered cheaply, and
 * back to owned copies that share the original texts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "types/fragment_refs.hpp"

namespace tavolin::types {
namespace {

// Enough fragments to spread the copy over several pool blocks.
std::vector<Fragment> numbered_fragments(uint32_t count) {
  std::vector<Fragment> fragments(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Line numbers start at 1 while the index and the token count start at 0.
    fragments[i].id = fragment_id(make_shared_text("f.py"), i + 1, i + 1);
    fragments[i].content = make_shared_text("line " + std::to_string(i));
    fragments[i].token_count = i;
  }
  return fragments;
}

TEST(FragmentRefs, CopiesFollowTheReferencesOrderAndShareTheTexts) {
  const std::vector<Fragment> fragments = numbered_fragments(3000);
  FragmentRefs refs = refs_of(fragments);
  ASSERT_EQ(refs.size(), fragments.size());
  EXPECT_EQ(refs.front(), &fragments.front());
  // Keeps the counts 0, 3, 6 up to 2997, which is 1000 of 3000, so copy i must have the count 3 *
  // i.
  std::erase_if(refs, [](const Fragment* f) { return f->token_count % 3 != 0; });

  const std::vector<Fragment> copies = copies_of(refs);
  ASSERT_EQ(copies.size(), 1000u);
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].id, refs[i]->id);
    EXPECT_EQ(copies[i].token_count, 3 * i);
    // Comparing pointers shows that the text is shared; equal content would not prove it.
    EXPECT_EQ(copies[i].content.get(), refs[i]->content.get());
  }
  EXPECT_TRUE(copies_of({}).empty());
}

}  // namespace
}  // namespace tavolin::types
