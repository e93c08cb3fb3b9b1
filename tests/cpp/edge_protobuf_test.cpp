// The Protocol Buffers builder: imports, field types and rpc types.
#include <gtest/gtest.h>

#include "edges/semantic/protobuf.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::protobuf;
using semantic::NameSet;
using testing::discovered;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

TEST(ProtobufEdges, SchemaFilesAndExtractors) {
  EXPECT_TRUE(is_schema_file("api/User.PROTO"));
  EXPECT_FALSE(is_schema_file("api/user.proto.txt"));
  EXPECT_TRUE(ProtobufEdgeBuilder().build({}, kRoot).empty());
  // The text defines a message, but a .py fragment takes no part.
  std::vector<types::Fragment> code{fragment("/r/a.py", "message Foo {}\n")};
  EXPECT_TRUE(ProtobufEdgeBuilder().build(code, kRoot).empty());

  // Plain and public imports are read, indented or not and in either quote style; a weak import
  // yields nothing.
  EXPECT_EQ(extract_imports("import \"a.proto\";\n  import public 'b/c.proto';\nimport weak \"x.proto\";\n"),
            (NameSet{"a.proto", "b/c.proto"}));
  // Nested and lower-case names count, and messages, enums and services share one set.
  EXPECT_EQ(extract_definitions("message Outer {\n  message inner {}\n}\nenum Status {}\nservice Api {}\n"),
            (NameSet{"Outer", "inner", "Status", "Api"}));
}

TEST(ProtobufEdges, FieldAndRpcReferences) {
  // Each line is placed inside "message Holder". The reverse weight is derived from forward, so
  // the table leaves it out.
  struct Case {
    const char* line;
    std::vector<std::string> targets;  // the defined names the line reaches
    double forward;
  };
  // A map field refers to its value type, and a dotted type to the part before the dot, so
  // Common.Money reaches Common and not Money. The scalar string and the one-letter A give no
  // link, though a message A is defined below.
  const Case cases[] = {
      {"  repeated Item items = 1;", {"Item"}, 0.6},
      {"  map<string, Money> prices = 2;", {"Money"}, 0.6},
      {"  Common.Money total = 5;", {"Common"}, 0.6},
      {"  optional Item item = 6;", {"Item"}, 0.6},
      {"  string name = 3;", {}, 0},
      {"  A a = 4;", {}, 0},
      {"  rpc GetUser (GetUserRequest) returns (stream User);", {"GetUserRequest", "User"}, 0.55},
      {"  User owner = 1;\n  rpc Get (Req) returns (User);", {"User"}, 0.55},  // the rpc weight wins
      {"ACTIVE = 1;", {}, 0},
  };
  for (const Case& c : cases) {
    auto source = fragment("/r/api/a.proto", std::string("message Holder {\n") + c.line + "\n}\n");
    std::vector<types::Fragment> all{source};
    // One file per name lets the path identify the target. Req gets no file, so the mixed case
    // reaches User alone.
    for (const char* name : {"Item", "Money", "Common", "A", "GetUserRequest", "User"})
      all.push_back(fragment(std::string("/r/defs/") + name + ".proto", std::string("message ") + name + " {}\n"));
    // An edge from "ACTIVE = 1;" to this file would mean that enum values count as definitions.
    all.push_back(fragment("/r/defs/status.proto", "enum Status {\n  active = 0;\n}\n"));
    EdgeMap map = ProtobufEdgeBuilder().build(all, kRoot);
    // Index 0 is the source itself. Fragments that are no target must have weight 0 both ways, so
    // an extra edge fails as surely as a missing one.
    for (size_t i = 1; i < all.size(); ++i) {
      const bool is_target = std::any_of(c.targets.begin(), c.targets.end(), [&](const std::string& name) {
        return all[i].id.path_view() == "/r/defs/" + name + ".proto";
      });
      EXPECT_DOUBLE_EQ(weight(map, source, all[i]), is_target ? c.forward : 0.0) << c.line << " -> " << all[i].id.path_view();
      // The way back is 0.4 of the forward weight: 0.6 gives 0.24 and 0.55 gives 0.22.
      EXPECT_DOUBLE_EQ(weight(map, all[i], source), is_target ? c.forward * 0.4 : 0.0) << c.line;
    }
  }
}

TEST(ProtobufEdges, OwnDefinitionsSameFileAndImports) {
  auto outer = fragment("/r/a.proto", "message Outer {\n  message Inner {}\n  Inner inner = 1;\n}\n");
  auto one_line = fragment("/r/b.proto", "message Outer2 { message Inner {} Inner inner = 1; }\n");
  auto inner = fragment("/r/c.proto", "message Inner {}\n");
  auto user = fragment("/r/c.proto", "message Box {\n  Inner inner = 1;\n}\n", 10);
  auto money = fragment("/r/common/money.proto", "message Money {}\n");
  // Shares only its file name with common/money.proto, which tells a match by path from a match by
  // name.
  auto other_money = fragment("/r/vendor/money.proto", "message Cash {}\n");
  auto importer = fragment("/r/api/user.proto", "import \"common/money.proto\";\nimport weak \"c.proto\";\n");
  auto public_importer = fragment("/r/api/order.proto", "import public \"money.proto\";\n");
  std::vector<types::Fragment> all{outer, one_line, inner, user, money, other_money, importer, public_importer};
  EdgeMap map = ProtobufEdgeBuilder().build(all, kRoot);
  EXPECT_DOUBLE_EQ(weight(map, outer, inner), 0.0);     // Inner is its own definition
  EXPECT_DOUBLE_EQ(weight(map, one_line, inner), 0.0);  // not at a line start
  EXPECT_DOUBLE_EQ(weight(map, user, inner), 0.6);      // the same file's other fragment
  EXPECT_DOUBLE_EQ(weight(map, user, outer), 0.6);      // Outer's fragment defines Inner too
  EXPECT_DOUBLE_EQ(weight(map, inner, inner), 0.0);
  EXPECT_DOUBLE_EQ(weight(map, importer, money), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, money, importer), 0.65 * 0.4);
  // An import that names a directory has to match it too, so vendor/money.proto stays out.
  EXPECT_DOUBLE_EQ(weight(map, importer, other_money), 0.0);
  EXPECT_DOUBLE_EQ(weight(map, importer, user), 0.0);  // weak imports are not read
  // A bare file name fits money.proto in either directory, and both links get the full weight.
  EXPECT_DOUBLE_EQ(weight(map, public_importer, money), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, public_importer, other_money), 0.65);
}

TEST(ProtobufEdges, DiscoverFollowsImports) {
  // Discovery is looser than build: importing common/money.proto also brings in other/Money.proto,
  // by file name and ignoring case. The weak import and the one in b.txt, which is no .proto file,
  // add nothing.
  EXPECT_EQ(discovered(ProtobufEdgeBuilder(), {"api/user.proto", "b.txt"},
                       {"common/money.proto", "other/Money.proto", "x.proto", "weak.proto"},
                       {{"api/user.proto", "import \"common/money.proto\";\nimport weak \"weak.proto\";\n"},
                        {"b.txt", "import \"x.proto\";"}}),
            (std::vector<std::string>{"common/money.proto", "other/Money.proto"}));
  // The changed file has no text to read imports from, so the candidate is not found.
  EXPECT_TRUE(discovered(ProtobufEdgeBuilder(), {"gone.proto"}, {"money.proto"}, {}).empty());
}

}  // namespace
}  // namespace tavolin::edges
