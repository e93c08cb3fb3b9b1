/*
 * Pins the identity of a fragment, meaning its hash, its range and its sort order, and the mapping
 * between fragment kinds and their names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::types {
namespace {

TEST(FragmentId, HashesAndRaisesEnd) {
  EXPECT_EQ(fragment_id(make_shared_text("a.py"), 1, 2).hash, 0x0c56c9467fa3460dull);
  EXPECT_EQ(fragment_id(make_shared_text("src/main.rs"), 10, 20).hash, 0x8e5fb55eec96a76full);
  // An end before the start is raised to the start, so 20-10 becomes 20-20 and no range is
  // reversed.
  FragmentId raised = fragment_id(make_shared_text("src/main.rs"), 20, 10);
  EXPECT_EQ(raised.start, 20u);
  EXPECT_EQ(raised.end, 20u);
  EXPECT_EQ(raised.hash, 0x23c07a81017485a0ull);
}

TEST(FragmentId, NaturalOrder) {
  auto id = [](const char* p, uint32_t s, uint32_t e) { return fragment_id(make_shared_text(p), s, e); };
  // Paths compare by byte: "." sorts before "/", so a.py precedes a/b. Line numbers compare as
  // numbers, which puts 9 before 10.
  std::vector<FragmentId> ids = {id("a/b/c", 1, 1), id("a/b", 1, 1), id("a.py", 10, 12), id("a.py", 9, 9),
                                 id("B.py", 1, 1), id("a.py", 10, 11)};
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> order;
  for (const auto& i : ids) order.push_back(std::string(i.path_view()) + ":" + std::to_string(i.start) + "-" + std::to_string(i.end));
  EXPECT_EQ(order, (std::vector<std::string>{"B.py:1-1", "a.py:9-9", "a.py:10-11", "a.py:10-12", "a/b:1-1", "a/b/c:1-1"}));
  EXPECT_EQ(id("x", 1, 2), id("x", 1, 2));
  EXPECT_NE(id("x", 1, 2), id("x", 1, 3));
}

TEST(FragmentKind, NamesRoundTrip) {
  // The codes 0 to 21 must each be a kind with a distinct name, or the way back would give another
  // one.
  for (int code = 0; code < 22; ++code) {
    auto kind = static_cast<FragmentKind>(code);
    EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
  }
  // Names match in exact case, and an unknown or empty name becomes Chunk rather than an error.
  EXPECT_EQ(kind_from_name("Function"), FragmentKind::Chunk);
  EXPECT_EQ(kind_from_name("method"), FragmentKind::Chunk);
  EXPECT_EQ(kind_from_name(""), FragmentKind::Chunk);
  EXPECT_EQ(kind_from_name("enum_signature"), FragmentKind::EnumSignature);
  EXPECT_EQ(kind_variant_name(FragmentKind::FunctionSignature), "FunctionSignature");
}

}  // namespace
}  // namespace tavolin::types
