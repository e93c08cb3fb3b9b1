// Repository paths compared component by component: repeated and trailing
// separators and a non-leading "." do not count, ".." does.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "git/repo_paths.hpp"

namespace tavolin::git {
namespace {

// Matching goes by whole components, so /repository is not under /repo although the text begins
// the same. A leading "." is a component too, which is why src/a is not under ".". An empty root
// turns /a into //a, so a caller must not expect the path back unchanged.
TEST(RepoPaths, RelativeUnderTheRoot) {
  const struct {
    const char* path;
    const char* root;
    std::optional<std::string> relative;
  } cases[] = {
      {"/repo/src/a.py", "/repo", "src/a.py"},   {"/repo//src/./a.py", "/repo/", "src/a.py"},
      {"/repo", "/repo", ""},                    {"/repository/a", "/repo", std::nullopt},
      {"/repo/../x", "/repo", "../x"},           {"/repo", "/repo/src", std::nullopt},
      {"./src/a", ".", "src/a"},                 {"src/a", ".", std::nullopt},
      {"/a", "", "//a"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_under(c.path, c.root), c.relative) << c.path << " under " << c.root;
}

TEST(RepoPaths, ComparableFormsAndStayingInside) {
  const struct {
    const char* path;
    const char* comparable;
  } forms[] = {{"/repo//src/./a.py", "/repo/src/a.py"}, {"./a//b/", "./a/b"}, {"a/./b", "a/b"},
               {"/", "/"},                               {"", ""},              {"a/../b", "a/../b"}};
  // ".." stays in place, because a/../b need not be b when a is a symbolic link.
  for (const auto& c : forms) EXPECT_EQ(comparable_path(c.path), c.comparable) << c.path;
  const struct {
    const char* path;
    bool inside;
  } depths[] = {{"a/../b", true},     {"a/..", true},  {"./a/./b", true}, {"", true},
                {"../a", false},      {"/a", false},   {"a/../../b", false}, {"a/./../..", false}};
  // The depth must not fall below zero at any point: a/../../b goes 1, 0, -1 and is outside.
  for (const auto& c : depths) EXPECT_EQ(stays_inside(c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace tavolin::git
