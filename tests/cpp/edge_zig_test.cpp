// The Zig builder: imports, capitalised type names and calls.
#include <gtest/gtest.h>

#include "edges/semantic/zig.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::zig;
using semantic::NameSet;
using testing::discovered;
using testing::expect_edges;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

TEST(ZigEdges, Definitions) {
  // The extension is matched whatever its case, but it has to be the last one: build.zig.zon ends
  // in .zon and is refused.
  EXPECT_TRUE(is_zig_file("src/main.ZIG"));
  EXPECT_FALSE(is_zig_file("build.zig.zon"));
  struct Case {
    const char* text;
    NameSet names;
  };
  // Struct and enum constants and plain or pub functions count as definitions. An extern struct
  // gives no name, and neither does a function behind inline, export or extern.
  const Case cases[] = {
      {"const Point = struct {\n", {"Point"}},
      {"pub const Color = enum {\n", {"Color"}},
      {"const Flags = packed struct {\n", {"Flags"}},
      {"const S = extern struct {\n", {}},
      {"pub fn parse(x: u8) void {\n", {"parse"}},
      {"inline fn a() void {}\nexport fn b() void {}\nextern fn c() void;\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_definitions(c.text), c.names) << c.text;
  // Either quote style is read, with or without spaces inside the parentheses, and the import text
  // is kept as written, extension included.
  EXPECT_EQ(extract_imports("const std = @import(\"std\");\nconst u = @import( 'util.zig' );\n"),
            (NameSet{"std", "util.zig"}));
}

TEST(ZigEdges, TypesCallsAndImports) {
  auto point = fragment("/r/src/geo.zig", "const Point = struct {\n    x: i32,\n};\nfn dist(p: Point) i32 {}\n");
  auto user = fragment("/r/src/main.zig", "const u = @import(\"util.zig\");\nvar p: Point = undefined;\n");
  auto parse_def = fragment("/r/src/parse.zig", "pub fn parse(s: []u8) void {}\n");
  auto parse_upper = fragment("/r/src/parse2.zig", "fn Parse() void {}\n");
  auto caller = fragment("/r/src/run.zig", "try parse(x);\nif (x) {}\nwhile (x) {}\nswitch (x) {}\n");
  auto foo_def = fragment("/r/src/foo.zig", "fn foo() void {}\n");
  auto foo_user = fragment("/r/src/bar.zig", "const f = Foo(1);\nconst T = u8;\n");
  auto util = fragment("/r/lib/util.zig", "pub fn helper() void {}\n");
  std::vector<types::Fragment> all{point, user, parse_def, parse_upper, caller, foo_def, foo_user, util};
  // A reverse edge weighs 0.4 of its forward one, so 0.6 for a type reference comes back as 0.24.
  // Fragment point uses its own Point and still gets no edge to itself. Calls match names whatever
  // their case: parse(x) reaches both parse and Parse, and Foo(1) reaches foo. That last pair
  // qualifies as type reference (0.6) and as call (0.55), and the weights are not added.
  expect_edges(ZigEdgeBuilder(), all,
               {{user, point, 0.6},
                {point, user, 0.6 * 0.4},
                {point, point, 0.0},
                {caller, parse_def, 0.55},
                {parse_def, caller, 0.55 * 0.4},
                {caller, parse_upper, 0.55},
                {foo_user, foo_def, 0.6},  // a type reference and a call: the larger stays
                {user, util, 0.65},
                {util, user, 0.65 * 0.4}});

  // Twenty files define the called name, and each still gets the full 0.55: the weight is neither
  // shared out among the candidates nor cut off after some number of them.
  std::vector<types::Fragment> many{caller};
  for (int i = 0; i < 20; ++i) many.push_back(fragment("/r/p" + std::to_string(i) + ".zig", "pub fn parse() void {}\n"));
  EdgeMap wide = ZigEdgeBuilder().build(many, kRoot);
  for (size_t i = 1; i < many.size(); ++i) EXPECT_DOUBLE_EQ(weight(wide, caller, many[i]), 0.55);
  // The C file contains a call that looks the same, but without a Zig fragment the builder returns
  // an empty map.
  std::vector<types::Fragment> no_zig{fragment("/r/a.c", "parse(x);\n")};
  EXPECT_TRUE(ZigEdgeBuilder().build(no_zig, kRoot).empty());
}

TEST(ZigEdges, DiscoverImports) {
  // Imports are matched by file name and not by a path relative to the importer: util.zig is found
  // in lib/ although main.zig lies in src/. The bare name std also matches a file std.zig.
  EXPECT_EQ(discovered(ZigEdgeBuilder(), {"src/main.zig"}, {"lib/util.zig", "src/std.zig", "other.zig"},
                       {{"src/main.zig", "const u = @import(\"util.zig\");\nconst std = @import(\"std\");\n"}}),
            (std::vector<std::string>{"lib/util.zig", "src/std.zig"}));
}

}  // namespace
}  // namespace tavolin::edges
