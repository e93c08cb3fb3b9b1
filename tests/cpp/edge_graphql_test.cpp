// The GraphQL builder: type references and extensions to the defining
// fragments, and the candidates its discover step proposes.
#include <gtest/gtest.h>

#include "edges/semantic/graphql.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::graphql;
using semantic::NameSet;

// One row is one pair of fragments. Only the forward weight is listed, since the test derives the
// reverse weight from it.
struct RefCase {
  const char* what;
  std::string source_text;
  std::string target_text;
  double forward;  // 0: no link
};

TEST(GraphqlEdges, ReferencesAndExtensions) {
  // Two rows show how relations combine. A source that defines User itself loses its reference to
  // User but keeps the extension at 0.55. A source that only extends User counts as no definer, so
  // extension and reference both apply, and the larger 0.65 stands instead of a sum.
  const RefCase cases[] = {
      {"field type", "type Query { user(id: ID!): User }", "type User { id: ID! }", 0.65},
      {"extension", "extend type User { age: Int }", "type User { id: ID! }", 0.55},
      {"list type", "type Q { all: [User!]! }", "type User { id: ID! }", 0.65},
      {"lower-case field type is not read", "type Q { u: user }", "type User { id: ID! }", 0},
      {"union member in any case", "union R = user | Photo", "type User { id: ID! }", 0.65},
      {"implemented interface", "type Admin implements Node & Entity {", "interface Entity { id: ID! }", 0.65},
      {"built-in scalar", "type Q { n: Int }", "scalar Int", 0},
      {"own definition", "type User { boss: User }", "type User { id: ID! }", 0},
      {"own definition, also extended", "type User { a: Int }\nextend type User { boss: User }", "type User { id: ID! }",
       0.55},
      {"extension and reference", "extend type User { boss: User }", "type User { id: ID! }", 0.65},
  };
  for (const RefCase& c : cases) {
    auto a = code("a.graphql", 1, 2, c.source_text);
    // The upper-case extension makes each linked row also prove that extensions are matched
    // without regard to case.
    auto b = code("b.GQL", 1, 1, c.target_text);
    const EdgeMap map = GraphqlEdgeBuilder().build(std::vector<types::Fragment>{a, b}, std::string_view("/r"));
    // A missing edge reads as 0.0, which lets rows without a link share this check.
    EXPECT_EQ(weight_of(map, a.id, b.id).value_or(0.0), c.forward) << c.what;
    // The reverse edge must exist at 0.4 of the forward weight, for example 0.26 for 0.65.
    if (c.forward > 0) { EXPECT_EQ(weight_of(map, b.id, a.id), c.forward * 0.4) << c.what; }
  }
}

TEST(GraphqlEdges, ExtractionAndDiscovery) {
  EXPECT_EQ(extract_type_refs("union SearchResult = Photo | Person"), (NameSet{"Photo", "Person"}));
  EXPECT_EQ(extract_type_refs("type Admin implements Node & Entity {"), (NameSet{"Node", "Entity"}));
  // Neither the extended B nor the schema block counts as a definition, while a scalar does.
  EXPECT_EQ(extract_type_definitions("type A1 {}\nextend type B {}\nschema { q: Q }\nscalar Date"),
            (NameSet{"A1", "Date"}));
  EXPECT_FALSE(is_graphql_file("schema.graphqls"));
  // B is referenced and defined here, so the empty map comes from the .graphqls extension alone.
  EXPECT_TRUE(GraphqlEdgeBuilder().build(std::vector<types::Fragment>{code("s.graphqls", 1, 1, "type A { b: B }"),
                                                                      code("t.graphqls", 1, 1, "type B {}")},
                                         "/r")
                  .empty());

  MapCache cache{{"/r/schema.gql", "type Q { p: Person }\n"}};
  // Person is compared with path parts in lower case: it matches the stem of person.graphql and
  // the directory person, but not the longer stem personnel. The index.ts hit shows that a
  // candidate need not be a GraphQL file.
  const auto found = GraphqlEdgeBuilder().discover(
      entries({"/r/schema.gql"}), entries({"/r/types/person.graphql", "/r/src/person/index.ts", "/r/src/personnel.ts"}),
      "/r", cache);
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/types/person.graphql", "/r/src/person/index.ts"}));
}

}  // namespace
}  // namespace tavolin::edges::testing
