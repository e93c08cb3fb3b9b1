// The Haskell builder: imports to declaring modules and named files,
// instances, type and function uses; and the candidates its discover step
// proposes.
#include <gtest/gtest.h>

#include "edges/semantic/haskell.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::haskell;
using semantic::NameSet;

struct UseCase {
  const char* what;
  std::string source_text;
  std::string target_text;
  double forward;  // 0: no link
};

TEST(HaskellEdges, ImportsTypesFunctionsAndInstances) {
  // The two instance rows differ in who declares the type. The source with its own data Color gets
  // no type use from that name, so only the instance weight 0.55 remains. Tree is declared only in
  // the target, so 0.65 is expected. The constructor and indented signature rows pin what does not
  // define a name: Circle in a data declaration, and render below a where.
  const UseCase cases[] = {
      {"qualified import", "import qualified Data.Cache as DC\n", "module Data.Cache (lookup) where\n", 0.7},
      {"no module header", "import qualified Data.Cache as DC\n", "lookup :: Int -> Int\n", 0},
      {"type use", "area :: Shape -> Double\n", "data Shape = Circle | Square\n", 0.65},
      {"constructors are no definitions", "f = Circle\n", "data Shape = Circle | Square\n", 0},
      {"top-level function", "go doc = render doc\n", "render :: Doc -> String\n", 0.6},
      {"indented signature defines nothing", "go doc = render doc\n", "  where\n    render :: Doc -> String\n", 0},
      {"one-letter names never link", "g = f 1\n", "f :: Int -> Int\n", 0},
      {"instance class", "instance Pretty Color where\n", "class Pretty a where\n", 0.65},
      {"instance of a declared type", "data Color = Blue\ninstance Pretty Color where\n", "data Color = Red\n", 0.55},
      {"instance with a context", "instance Show a => Show (Tree a) where\n", "data Tree a = Leaf\n", 0.65},
      {"class after a context", "x :: Container f => f\n", "class (Eq a) => Container f where\n", 0.65},
      {"own definition", "validate :: Int\nvalidate = check validate\n", "validate :: Int\n", 0},
      {"keywords never link", "f = map Maybe main\n", "map :: Int\nmain :: IO ()\ndata Maybe = M\n", 0},
  };
  for (const UseCase& c : cases) {
    auto a = code("src/A.hs", 1, 3, c.source_text);
    // The target is a literate .lhs file, so each linked row also covers that extension beside
    // .hs.
    auto b = code("src/B.lhs", 1, 3, c.target_text);
    const EdgeMap map = HaskellEdgeBuilder().build(std::vector<types::Fragment>{a, b}, std::string_view("/r"));
    EXPECT_EQ(weight_of(map, a.id, b.id).value_or(0.0), c.forward) << c.what;
    // The reverse is checked only for linked rows: 0.7 forward needs 0.28 back.
    if (c.forward > 0) { EXPECT_EQ(weight_of(map, b.id, a.id), c.forward * 0.4) << c.what; }
  }
}

TEST(HaskellEdges, ImportsReachDirectoriesOfTheModuleName) {
  auto a = code("app/Main.hs", 1, 1, "import Utils\n");
  // This text has no module header, so the import of Utils can reach it only through the directory
  // name in its path.
  auto text = code("lib/Utils/Text.hs", 1, 1, "x = 1\n");
  auto cache = code("src/Data/Cache.hs", 1, 1, "y = 1\n");
  const EdgeMap map = HaskellEdgeBuilder().build(std::vector<types::Fragment>{a, text, cache}, std::string_view("/r"));
  EXPECT_EQ(weight_of(map, a.id, text.id), 0.7);
  // Two edges are the forward and reverse of one link, which proves that src/Data/Cache.hs stays
  // unconnected.
  EXPECT_EQ(map.size(), 2u);
  // The import and the module header would match, but neither .hsc nor .hs-boot is taken as
  // Haskell source.
  EXPECT_TRUE(HaskellEdgeBuilder().build(std::vector<types::Fragment>{code("a.hsc", 1, 1, "import B"),
                                                                      code("b.hs-boot", 1, 1, "module B where")},
                                         "/r")
                  .empty());
  EXPECT_TRUE(is_haskell_file("SRC/MAIN.HS"));
  // The exact size is pinned, so adding or removing a keyword means changing this number too.
  EXPECT_EQ(HASKELL_KEYWORDS->size(), 60u);
}

TEST(HaskellDiscovery, ImportsAndOwnModuleNames) {
  // The cache supplies the text of the changed file. Its own module name App matters as much as
  // its import of Utils.
  MapCache cache{{"/r/src/App.hs", "module App where\nimport Utils\n"}};
  const auto found = HaskellEdgeBuilder().discover(
      entries({"/r/src/App.hs"}),
      entries({"/r/src/Utils.hs", "/r/lib/utils/Text.hs", "/r/app/Main.hs", "/r/x/Other.hs"}),
      "/r", cache);
  // Utils matches the file Utils.hs and, in lower case, the directory lib/utils. App matches the
  // directory app, which brings in app/Main.hs. Other.hs shares no name with either and is left
  // out.
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/src/Utils.hs", "/r/lib/utils/Text.hs", "/r/app/Main.hs"}));
  // The full dotted name is kept, while the import list, the qualified keyword and the alias Z are
  // dropped. Leading spaces do not hide an import.
  EXPECT_EQ(extract_imports("import Data.Map.Strict (insert)\n  import qualified X.Y as Z\n"),
            (NameSet{"Data.Map.Strict", "X.Y"}));
  // With only a Python file changed, discovery proposes nothing, even for a candidate with a
  // Haskell name.
  EXPECT_TRUE(HaskellEdgeBuilder().discover(entries({"/r/a.py"}), entries({"/r/Utils.hs"}), "/r", cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::testing
