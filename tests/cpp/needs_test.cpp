#include <gtest/gtest.h>

#include "utility/needs.hpp"

namespace tavolin::utility::needs {
namespace {

TEST(CommonWords, ExactMembership) {
  EXPECT_EQ(COMMON_WORDS.size(), 821u);
  for (const char* word : {"__enter__", "zone", "init", "__init__", "cidr_blocks", "size_t", "security_group", "cidr"})
    EXPECT_TRUE(COMMON_WORDS.contains(word)) << word;
  for (const char* word : {"Init", "ZONE", "cidr blocks", "", "parser"}) EXPECT_FALSE(COMMON_WORDS.contains(word)) << word;
}

TEST(DefinitionNeeds, OnePerNameWithFixedWeight) {
  EXPECT_TRUE(definition_needs({}).empty());
  auto needs = definition_needs({"alpha", "beta", "gamma"});
  ASSERT_EQ(needs.size(), 3u);
  for (const Need& n : needs) {
    EXPECT_EQ(n.kind, "definition");
    EXPECT_EQ(n.weight, 0.5);
    EXPECT_FALSE(n.source.has_value());
  }
}

}  // namespace
}  // namespace tavolin::utility::needs
