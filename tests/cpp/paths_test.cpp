#include <gtest/gtest.h>

#include <vector>

#include "graph/paths.hpp"
#include "pathutil/pathutil.hpp"

namespace tavolin {
namespace {

TEST(PathUtil, ForwardSlashes) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"src\\a\\b.rs", "src/a/b.rs"}, Case{"src/a.rs", "src/a.rs"},
                        Case{"./x/../y", "./x/../y"}, Case{"D:\\repo\\a.rs", "D:/repo/a.rs"}, Case{"", ""},
                        Case{"a\\\\b\\", "a//b/"}})
    EXPECT_EQ(pathutil::to_forward_slashes(c.in), c.out) << c.in;
}

TEST(PathUtil, JoinsOntoTheRootNatively) {
  EXPECT_EQ(pathutil::to_backslashes("/repo", "src/a.rs"), "/repo/src/a.rs");
  EXPECT_EQ(pathutil::to_backslashes("/repo/", "src/a.rs"), "/repo/src/a.rs");
  EXPECT_EQ(pathutil::to_backslashes("", "a.rs"), "a.rs");
  EXPECT_EQ(pathutil::to_backslashes("/repo", "/etc/x"), "/etc/x");  // an absolute part replaces the root
}

TEST(PathUtil, ComponentsStemsAndExtensions) {
  using K = pathutil::ComponentKind;
  EXPECT_EQ(pathutil::components("/a//b\\./c/"),
            (std::vector<pathutil::Component>{{K::Root, "/"}, {K::Normal, "a"}, {K::Normal, "b"}, {K::Normal, "c"}}));
  EXPECT_EQ(pathutil::components("./x/../y"),
            (std::vector<pathutil::Component>{{K::CurDir, "."}, {K::Normal, "x"}, {K::ParentDir, ".."}, {K::Normal, "y"}}));
  EXPECT_EQ(pathutil::file_name("a/b/.."), std::nullopt);
  EXPECT_EQ(pathutil::file_name("/"), std::nullopt);
  EXPECT_EQ(pathutil::file_name("a/b.c/"), "b.c");
  struct Case {
    const char* name;
    const char* stem;
    std::optional<std::string_view> extension;
  };
  for (const Case& c : {Case{"foo_test.go", "foo_test", "go"}, Case{"a.b.c", "a.b", "c"},
                        Case{".bashrc", ".bashrc", std::nullopt}, Case{"foo.", "foo", ""},
                        Case{"Makefile", "Makefile", std::nullopt}}) {
    EXPECT_EQ(pathutil::file_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(pathutil::file_extension(c.name), c.extension) << c.name;
  }
}

TEST(PathUtil, FileNameIsTheLastComponentWhenItIsAName) {
  for (const char* path : {"", "/", "//", ".", "./", "/.", "..", "a/..", "a", "a/b", "/a/b/", "a/./", "a/.//.",
                           "./x", "a\\b", "a\\b\\", "/./x/.", "x/../y", "a/b/c.d", ".hidden/", "\\"}) {
    const std::vector<pathutil::Component> parts = pathutil::components(path);
    const std::optional<std::string_view> expected =
        !parts.empty() && parts.back().kind == pathutil::ComponentKind::Normal
            ? std::optional<std::string_view>(parts.back().text)
            : std::nullopt;
    EXPECT_EQ(pathutil::file_name(path), expected) << path;
  }
}

TEST(PathUtil, ComponentOrderPutsAPrefixFirst) {
  EXPECT_TRUE(pathutil::component_order_less("a/b.py", "a.py"));  // the component a before a.py
  EXPECT_TRUE(pathutil::component_order_less("a/b.ts", "a-b.ts"));
  EXPECT_TRUE(pathutil::component_order_less("a", "a/b"));
  EXPECT_FALSE(pathutil::component_order_less("a//b/", "a/./b"));
  EXPECT_FALSE(pathutil::component_order_less("a/b", "a/b"));
}

TEST(PathUtil, ComponentOrderOfEveryPair) {
  // In order; paths of one group are the same path.
  const std::vector<std::vector<const char*>> groups = {
      {"/"}, {"/a", "\\a\\"}, {"//a/b/"}, {".", "./"}, {"./.."}, {"./a"}, {".."}, {"../a"}, {"A"}, {"a", "a/."},
      {"a/./b", "a//b/", "a\\b"}, {"a\\b\\c"}, {"a/b.txt"}, {"a-b"}, {"b"}, {"b/..", "b/../"}};
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = 0; j < groups.size(); ++j) {
      for (const char* a : groups[i]) {
        for (const char* b : groups[j]) {
          EXPECT_EQ(pathutil::component_order_less(a, b), i < j) << a << " < " << b;
          EXPECT_EQ(pathutil::comparison_key(a) == pathutil::comparison_key(b), i == j) << a << " = " << b;
        }
      }
    }
  }
}

TEST(PathUtil, LexicalCollapse) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"src/app/../lib/x", "src/lib/x"}, Case{"./a/./b", "a/b"}, Case{"../a", "../a"},
                        Case{"a/../../b", "../b"}, Case{"/../x", "/x"}, Case{"/r/a/..", "/r"}, Case{"a/..", ""},
                        Case{"src\\x\\..\\y", "src/y"}})
    EXPECT_EQ(pathutil::lexically_collapsed(c.in), c.out) << c.in;
}

TEST(PathUtil, Ancestors) {
  EXPECT_EQ(pathutil::ancestor("pkg/sub/mod.py", 1), "pkg/sub");
  EXPECT_EQ(pathutil::ancestor("pkg/sub/mod.py", 3), "");
  EXPECT_EQ(pathutil::ancestor("pkg/sub/mod.py", 4), std::nullopt);
  EXPECT_EQ(pathutil::ancestor("/r/a.py", 2), "/");
  EXPECT_EQ(pathutil::ancestor("/r/a.py", 3), std::nullopt);
  EXPECT_EQ(pathutil::ancestor("./a.ts", 1), ".");
  EXPECT_EQ(pathutil::ancestor("a.ts", 0), "a.ts");
}

TEST(PathUtil, PathSetKeepsTheFirstTextAndSortsByComponents) {
  pathutil::PathSet set;
  EXPECT_TRUE(set.insert("src/./a.py"));
  EXPECT_FALSE(set.insert("src//a.py"));
  EXPECT_TRUE(set.contains("src/a.py/"));
  EXPECT_FALSE(set.contains("./src/a.py"));  // a leading "." counts
  EXPECT_TRUE(set.insert("src/a/b.py"));
  EXPECT_TRUE(set.insert("src/../x.py"));  // ".." is an ordinary component
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.sorted(), (std::vector<std::string>{"src/../x.py", "src/a/b.py", "src/./a.py"}));
}

TEST(RelativeDisplayPath, ComparesComponentWise) {
  struct Case {
    const char* path;
    const char* root;
    const char* out;
  };
  for (const Case& c : {Case{"D:\\repo\\src\\a.rs", "D:\\repo", "src/a.rs"}, Case{"D:\\repo", "D:\\repo", ""},
                        Case{"src/a.rs", "D:\\repo", "src/a.rs"},
                        Case{"D:\\repository\\a.rs", "D:\\repo", "D:\\repository\\a.rs"},
                        Case{"/repo//src/./a.rs", "/repo/", "src/a.rs"}, Case{"/other/a.rs", "/repo", "/other/a.rs"}})
    EXPECT_EQ(graph::relative_display_path(c.path, c.root), c.out) << c.path;
}

TEST(IsTestPath, RecognisesTestFiles) {
  for (const char* path :
       {"tests/helpers.py", "src/__tests__/x.js", "spec/models/user_spec.rb", "pkg/foo_test.go", "app.test.ts",
        "widget.spec.js", "test_main.py", "tests", "FooTest.java", "FooTests.cs", "TestFoo.java", "SpecHelper.rb",
        "ThingSpecs.kt", "selftest.sh", "run-selftests.py", "foo.test.tsx", "Test.java", "Spec.rb",
        "src\\tests\\a.c", "Test\xC3\x89t\xC3\xA9.java" /* TestÉté: a non-ASCII capital */})
    EXPECT_TRUE(graph::is_test_path(path)) << path;
}

TEST(IsTestPath, RejectsLookAlikes) {
  for (const char* path : {"src/testing/helpers.py", "Testing.java", "Contest.java", "latest.py", "MyTestHelper.java",
                           "Tests_foo.py", "TEST/x.py", "test.d/x", "a/b/..", "foo.tsx.test", "Tost.java", "Tes.py",
                           "", "/", "Test\xC3\xA9t\xC3\xA9.java" /* Testété */})
    EXPECT_FALSE(graph::is_test_path(path)) << path;
}

}  // namespace
}  // namespace tavolin
