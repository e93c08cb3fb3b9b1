// The Prisma builder: model and enum mentions, and client code to the schema.
#include <gtest/gtest.h>

#include "edges/semantic/prisma.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::prisma;
using semantic::NameSet;
using testing::discovered;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

TEST(PrismaEdges, Extractors) {
  // The extension is matched without regard to case.
  EXPECT_TRUE(is_schema_file("db/Schema.PRISMA"));
  // An indented enum still counts, while "modelX" does not, because the keyword must end before
  // the name.
  EXPECT_EQ(extract_definitions("model Post {\n  id Int\n}\n  enum Role { USER }\nmodelX Y\n"), (NameSet{"Post", "Role"}));
  // The model's own name is among the references, so build has to leave it out itself. Prisma's
  // scalar types DateTime and String are already dropped here.
  EXPECT_EQ(extract_type_references("model Post {\n  author User\n  at DateTime\n  title String\n}\n"),
            (NameSet{"Post", "User"}));
}

TEST(PrismaEdges, SchemaMentions) {
  auto post = fragment("/r/prisma/schema.prisma", "model Post {\n  author User\n  created DateTime\n}\n");
  auto user = fragment("/r/prisma/schema.prisma", "model User {\n  name String\n}\n", 10);
  auto category = fragment("/r/prisma/schema.prisma", "model Category {\n  parent Category?\n}\n", 20);
  auto other_category = fragment("/r/prisma/more.prisma", "model category {\n  parent Category\n}\n");
  auto comment = fragment("/r/prisma/more.prisma", "// Tracks the Order of events\n", 10);
  auto order = fragment("/r/prisma/more.prisma", "model order {\n  id Int\n}\n", 20);
  auto role = fragment("/r/prisma/more.prisma", "enum Role {\n  USER\n  ADMIN\n}\n", 30);
  std::vector<types::Fragment> all{post, user, category, other_category, comment, order, role};
  EdgeMap map = PrismaEdgeBuilder().build(all, kRoot);
  // The mention weighs 0.65, and the way back 0.4 of that, 0.26.
  EXPECT_DOUBLE_EQ(weight(map, post, user), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, user, post), 0.65 * 0.4);
  // Its own name links nowhere: only the edge back from the other declaration is there.
  EXPECT_DOUBLE_EQ(weight(map, category, other_category), 0.65 * 0.4);
  // Targets are looked up ignoring case, but the test for a fragment's own name is exact. So
  // Category is skipped inside its own fragment, yet is reached from the one that defines
  // "category".
  EXPECT_DOUBLE_EQ(weight(map, other_category, category), 0.65);  // "category" is not "Category"
  // The mention sits in a comment and differs in case from "model order"; neither prevents the
  // link.
  EXPECT_DOUBLE_EQ(weight(map, comment, order), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, role, user), 0.65);  // the enum value USER
  EXPECT_DOUBLE_EQ(weight(map, user, user), 0.0);
}

TEST(PrismaEdges, ClientCode) {
  auto schema = fragment("/r/schema.prisma", "model User {\n  id Int\n}\n");
  auto schema_tail = fragment("/r/schema.prisma", "enum Role {\n  ADMIN\n}\n", 10);
  auto import = fragment("/r/src/db.ts", "import { PrismaClient } from \"@prisma/client\";\n");
  auto call = fragment("/r/src/db.ts", "await prisma.user.create({});\n", 5);
  auto plain = fragment("/r/src/db.ts", "const x = 1;\n", 9);
  auto mjs = fragment("/r/src/db.mjs", "await prisma.user.create({});\n");
  auto jsx = fragment("/r/src/A.JSX", "myprisma.x\n");
  std::vector<types::Fragment> all{schema, schema_tail, import, call, plain, mjs, jsx};
  EdgeMap map = PrismaEdgeBuilder().build(all, kRoot);
  // A client links to both fragments of the schema, though none of the three mentions Role.
  // "myprisma.x" counts as well, so "prisma" need not start a word.
  for (const auto* client : {&import, &call, &jsx}) {
    for (const auto* s : {&schema, &schema_tail}) {
      EXPECT_DOUBLE_EQ(weight(map, *client, *s), 0.55) << client->id.path_view();
      EXPECT_DOUBLE_EQ(weight(map, *s, *client), 0.55 * 0.4);
    }
  }
  // Clients are told by fragment, not by file: this one shares db.ts with two of them and gets
  // nothing.
  EXPECT_DOUBLE_EQ(weight(map, plain, schema), 0.0);
  // The text is the same as in call, so the .mjs extension alone rules it out.
  EXPECT_DOUBLE_EQ(weight(map, mjs, schema), 0.0);

  std::vector<types::Fragment> client_only{import, call};
  EXPECT_TRUE(PrismaEdgeBuilder().build(client_only, kRoot).empty());
}

TEST(PrismaEdges, DiscoverNamesTypesAndPrisma) {
  // user.ts matches the field type User, and post/index.ts the model Post through its directory.
  // The next two match "prisma" as a file name or a directory, and other.ts matches nothing.
  EXPECT_EQ(discovered(PrismaEdgeBuilder(), {"db/schema.prisma"},
                       {"src/user.ts", "src/post/index.ts", "lib/prisma.ts", "prisma/seed.ts", "src/other.ts"},
                       {{"db/schema.prisma", "model Post {\n  author User\n}\n"}}),
            (std::vector<std::string>{"src/user.ts", "src/post/index.ts", "lib/prisma.ts", "prisma/seed.ts"}));
  // An unreadable schema adds nothing, not even "prisma".
  EXPECT_TRUE(discovered(PrismaEdgeBuilder(), {"gone.prisma"}, {"lib/prisma.ts"}, {}).empty());
  // The text holds a model, but a changed .ts file is not taken for a schema.
  EXPECT_TRUE(discovered(PrismaEdgeBuilder(), {"a.ts"}, {"lib/prisma.ts"}, {{"a.ts", "model A {}"}}).empty());
}

}  // namespace
}  // namespace tavolin::edges
