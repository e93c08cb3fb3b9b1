// The style-sheet builder: import, use and forward rules to files, and the
// candidates its discover step proposes.
#include <gtest/gtest.h>

#include "edges/semantic/css.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::css;

// One rule tried against a given number of files called base.css, with the number of them it
// should link.
struct ImportCase {
  const char* what;
  std::string rule;
  size_t base_files;  // how many files named base.css the call holds
  size_t linked;      // how many of them the rule reaches
};

TEST(CssEdges, ImportRulesLinkNamedFiles) {
  const ImportCase cases[] = {
      {"one file", "@import 'base.css';", 1, 1},
      {"eight files", "@import \"base.css\";", 8, 8},
      {"nine files", "@import 'base.css';", 9, 0},
      {"indented forward with a path", "  @forward 'styles/base.css';", 1, 1},
      {"use of a module", "@use 'sass:math';", 1, 0},
      {"url form", "@import url(base.css);", 1, 0},
      {"unquoted", "@import base.css;", 1, 0},
      {"later on a line", "a {} @import 'base.css';", 1, 0},
  };
  for (const ImportCase& c : cases) {
    // The rule stands in the sheet twice, yet the expected counts and weights are those of a
    // single rule, so repeats must not add up.
    auto sheet = code("app/main.scss", 1, 2, c.rule + "\n" + c.rule + "\n");
    std::vector<types::Fragment> all{sheet, code("app/util.py", 1, 1, "x")};
    // The first copy sits in styles/, where the rule with a path can match it; the others go to
    // s1/, s2/ and so on.
    for (size_t i = 0; i < c.base_files; ++i)
      all.push_back(code(i == 0 ? "styles/base.css" : "s" + std::to_string(i) + "/base.css", 1, 1, "a {}"));
    const EdgeMap map = CssEdgeBuilder().build(all, std::string_view("/r"));
    // Each linked file has an edge out and one back: eight files give 16 edges, and nine are too
    // many for one name, giving none.
    EXPECT_EQ(map.size(), 2 * c.linked) << c.what;
    if (c.linked == 0) continue;
    // Index 2 is styles/base.css, as the sheet and util.py come first. The way back is 0.55 * 0.4
    // = 0.22.
    EXPECT_EQ(weight_of(map, sheet.id, all[2].id), 0.55) << c.what;
    EXPECT_EQ(weight_of(map, all[2].id, sheet.id), 0.55 * 0.4) << c.what;
  }
  // The same rule in a Python file links nothing, even though b.py exists.
  EXPECT_TRUE(CssEdgeBuilder().build(std::vector<types::Fragment>{code("a.py", 1, 1, "@import 'b.py';"),
                                                                  code("b.py", 1, 1, "x")},
                                     "/r")
                  .empty());
}

TEST(CssEdges, FileTestAndDiscovery) {
  EXPECT_TRUE(is_css_file("a/B.SCSS"));
  EXPECT_TRUE(is_css_file("x.less"));
  // A name that is nothing but the extension isn't a style sheet.
  EXPECT_FALSE(is_css_file(".css"));
  MapCache cache{{"/r/app.css", "@import 'theme.css';\n"}};
  const auto found = CssEdgeBuilder().discover(
      entries({"/r/app.css"}), entries({"/r/styles/theme.css", "/r/styles/theme.css.map", "/r/styles/mytheme.css"}),
      "/r", cache);
  // The candidate theme.css.map is proposed as well, but mytheme.css, which merely ends in the
  // name, is not.
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/styles/theme.css", "/r/styles/theme.css.map"}));
  EXPECT_TRUE(CssEdgeBuilder().discover(entries({"/r/a.py"}), entries({"/r/theme.css"}), "/r", cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::testing
