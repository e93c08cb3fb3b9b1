// The SQL builder: uses and foreign keys to the fragments that create objects.
#include <gtest/gtest.h>

#include "edges/semantic/sql.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::NameSet;
using semantic::sql::SqlEdgeBuilder;
using testing::code;
using testing::expect_edges;

// Runs the builder with /r as the root and hands back the raw map, for a check that no edge
// exists.
EdgeMap build(const std::vector<types::Fragment>& fragments) {
  return SqlEdgeBuilder().build(fragments, std::string_view("/r"));
}

TEST(SqlEdges, Extractors) {
  using namespace semantic::sql;
  EXPECT_TRUE(is_sql_file("db/SCHEMA.SQL"));
  EXPECT_FALSE(is_sql_file("db/schema.psql"));
  const struct {
    const char* text;
    NameSet definitions;
    NameSet references;
  } cases[] = {
      {"CREATE TABLE IF NOT EXISTS audit.log (id int)", {"log"}, {}},
      {"DROP TABLE IF EXISTS log", {}, {}},
      {"CREATE UNIQUE INDEX idx ON t (c)", {}, {}},
      {"create index idx on t (c)", {"idx"}, {}},
      {"  create or replace view Active as select * from db.public.Users", {"active"}, {"users"}},
      {"x REFERENCES a(id) ON UPDATE CASCADE", {}, {"a", "cascade"}},
      {"select x_from y", {}, {"y"}},
      {"SELECT * FROM \"users\" JOIN [roles] JOIN `perms`", {}, {}},
  };
  // Both extractors see each text, so an empty set means that side must find nothing. Names come
  // back lower-cased and without their qualifiers: db.public.Users gives users, audit.log gives
  // log. Quoted or bracketed table names give no reference.
  for (const auto& c : cases) {
    EXPECT_EQ(extract_definitions(c.text), c.definitions) << c.text;
    EXPECT_EQ(extract_references(c.text), c.references) << c.text;
  }
}

TEST(SqlEdges, TableUsesAndForeignKeys) {
  auto users = code("/r/db/users.sql", 1, 1, "CREATE TABLE users (id int);");
  auto query = code("/r/q/report.sql", 1, 1, "SELECT * FROM Users u");
  auto orders = code("/r/db/orders.sql", 1, 1, "CREATE TABLE orders (user_id int REFERENCES public.users(id));");
  auto both = code("/r/q/both.sql", 1, 2, "SELECT 1 FROM users;\nALTER TABLE x ADD FOREIGN KEY (u) REFERENCES users;");
  // A plain use weighs 0.6 and a foreign key 0.7; the way back takes 0.4 of that, so 0.24 and
  // 0.28. The fragment with both a FROM and a REFERENCES on users gets 0.7, the stronger of the
  // two and not their sum.
  expect_edges(SqlEdgeBuilder(), {users, query, orders, both},
               {{query, users, 0.6},
                {users, query, 0.6 * 0.4},
                {orders, users, 0.7},
                {users, orders, 0.7 * 0.4},
                {both, users, 0.7}});
}

TEST(SqlEdges, OwnNamesAndEveryDefinition) {
  auto self = code("/r/a.sql", 1, 2, "CREATE TABLE users (id int);\nSELECT * FROM users;");
  auto second = code("/r/b.sql", 1, 1, "CREATE TABLE users (id int);");
  auto reader = code("/r/c.sql", 1, 1, "DELETE FROM users");
  // The first fragment defines users itself, so its own SELECT leads neither to itself nor to the
  // second definition; std::nullopt marks an edge that must be absent. The reader has no
  // definition of its own and is linked to both fragments that create the table.
  expect_edges(SqlEdgeBuilder(), {self, second, reader},
               {{self, second, std::nullopt},
                {self, self, std::nullopt},
                {reader, self, 0.6},
                {reader, second, 0.6}});
  // The same query text in a .py fragment is not read as SQL, so the table defined beside it gains
  // no edge.
  EXPECT_TRUE(build({code("/r/a.py", 1, 1, "SELECT * FROM users"), second}).empty());
}

TEST(SqlEdges, DiscoverNamesReferencedTables) {
  testing::MapCache cache({{"/r/a.sql", "SELECT * FROM accounts"}});
  // The cache holds text for the changed file alone, so candidates are picked by path: the file
  // name without its extension must equal the referenced table. accounts.sql and the extensionless
  // accounts match, accounts_old.sql does not.
  auto found = SqlEdgeBuilder().discover(testing::entries({"/r/a.sql"}),
                                         testing::entries({"/r/db/accounts.sql", "/r/db/accounts_old.sql", "/r/accounts"}),
                                         std::string_view("/r"), cache);
  EXPECT_EQ(testing::paths_of(found), (std::vector<std::string>{"/r/db/accounts.sql", "/r/accounts"}));
}

}  // namespace
}  // namespace tavolin::edges
