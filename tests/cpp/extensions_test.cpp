// The extension sets: sizes, the members that tell families apart, and the
// disjoint parts of the code set.
#include <gtest/gtest.h>

#include "languages/extensions.hpp"

namespace tavolin::languages {
namespace {

TEST(ExtensionSets, HaveTheirSizes) {
  // The sizes pinned here for parts of the code set come to 14 + 8 + 5 + 4 + 29 = 60, so the seven
  // parts without a pinned size must supply the other 24.
  EXPECT_EQ(CODE_EXTENSIONS->size(), 84u);
  EXPECT_EQ(C_FAMILY_EXTENSIONS->size(), 14u);
  EXPECT_EQ(JS_TS_EXTENSIONS->size(), 8u);
  EXPECT_EQ(JVM_EXTENSIONS->size(), 5u);
  EXPECT_EQ(DOTNET_EXTENSIONS->size(), 4u);
  EXPECT_EQ(OTHER_CODE_EXTENSIONS->size(), 29u);
}

TEST(ExtensionSets, CodeIsTheDisjointUnionOfItsParts) {
  // An extension put into a second part raises this sum but not the size of the code set, so the
  // comparison after the loop fails.
  size_t sum = 0;
  for (const auto* part : {&PYTHON_EXTENSIONS, &JS_TS_EXTENSIONS, &GO_EXTENSIONS, &RUST_EXTENSIONS, &JVM_EXTENSIONS,
                           &C_FAMILY_EXTENSIONS, &DOTNET_EXTENSIONS, &RUBY_EXTENSIONS, &PHP_EXTENSIONS,
                           &SHELL_EXTENSIONS, &SWIFT_EXTENSIONS, &OTHER_CODE_EXTENSIONS}) {
    sum += (*part)->size();
    for (std::string_view ext : **part) EXPECT_TRUE(CODE_EXTENSIONS->contains(ext)) << ext;
  }
  EXPECT_EQ(sum, CODE_EXTENSIONS->size());
  // The search starts at index 1 to pass over the leading dot. A compound entry such as ".d.ts"
  // would fail here.
  for (std::string_view ext : *CODE_EXTENSIONS) EXPECT_EQ(ext.find('.', 1), std::string_view::npos) << ext;
}

TEST(ExtensionSets, MembersThatTellFamiliesApart) {
  EXPECT_TRUE(C_EXTENSIONS->contains(".h"));
  EXPECT_TRUE(C_FAMILY_EXTENSIONS->contains(".h"));
  EXPECT_FALSE(CPP_EXTENSIONS->contains(".h"));
  // These two belong to the family but to neither language set, so testing C and C++ separately
  // does not cover the family.
  for (std::string_view ext : {".m", ".mm"}) {
    EXPECT_TRUE(C_FAMILY_EXTENSIONS->contains(ext));
    EXPECT_FALSE(C_EXTENSIONS->contains(ext));
    EXPECT_FALSE(CPP_EXTENSIONS->contains(ext));
    EXPECT_TRUE(CODE_EXTENSIONS->contains(ext));
  }
  for (std::string_view ext : {".vue", ".svelte", ".dart"}) EXPECT_TRUE(OTHER_CODE_EXTENSIONS->contains(ext));
  for (std::string_view ext : {".sql", ".proto", ".tf", ".hcl", ".graphql", ".nix", ".cljs", ".lhs", ".hrl", ".scss"}) {
    EXPECT_FALSE(CODE_EXTENSIONS->contains(ext)) << ext;
  }
  for (std::string_view ext : {".json", ".yaml", ".xml"}) {
    EXPECT_TRUE(CONFIG_EXTENSIONS->contains(ext));
    EXPECT_FALSE(CODE_EXTENSIONS->contains(ext));
  }
  EXPECT_TRUE(DOC_EXTENSIONS->contains(".txt"));
  EXPECT_FALSE(CONFIG_EXTENSIONS->contains(".txt"));
  // Lookup is case-sensitive, so a caller must lower-case an extension before asking.
  EXPECT_FALSE(PYTHON_EXTENSIONS->contains(".PY"));
  EXPECT_TRUE(PYTHON_EXTENSIONS->contains(".py"));
  // An empty extension is not a member, so a name without one does not count as code.
  EXPECT_FALSE(CODE_EXTENSIONS->contains(""));
}

TEST(ExtensionSets, ABuiltSetDoesNotChangeItsParts) {
  // The build runs before the sizes are read, so members merged into the C or C++ set by mistake
  // would show as more than 2 or 10.
  EXPECT_EQ(build_c_family_extensions().size(), 14u);
  EXPECT_EQ(C_EXTENSIONS->size(), 2u);
  EXPECT_EQ(CPP_EXTENSIONS->size(), 10u);
}

}  // namespace
}  // namespace tavolin::languages
