// The PHP builder: requires, use imports, inheritance and capitalised names.
#include <gtest/gtest.h>

#include "edges/semantic/php.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::NameSet;
using semantic::php::PhpEdgeBuilder;
using testing::code;
using testing::weight_of;

// Lets the tests pass a braced list of fragments, with /r as the root throughout.
EdgeMap build(const std::vector<types::Fragment>& fragments) {
  return PhpEdgeBuilder().build(fragments, std::string_view("/r"));
}

TEST(PhpEdges, Extractors) {
  using namespace semantic::php;
  for (const char* path : {"a.php", "lib/Legacy.PHP5", "v.phtml"}) EXPECT_TRUE(is_php_file(path)) << path;
  // A bare .php is a hidden file name without an extension, and in a.php.bak the last extension
  // decides.
  for (const char* path : {".php", "a.inc", "a.php.bak"}) EXPECT_FALSE(is_php_file(path)) << path;
  EXPECT_EQ(extract_use_names("use App\\Models\\User;\nuse function App\\f;\nuse App\\Models\\{User, Post};\n  use HasTimestamps;"),
            (NameSet{"User", "function", "", "HasTimestamps"}));
  // The quote must follow the keyword and a space. A parenthesis or an expression such as __DIR__
  // in between gives no path.
  EXPECT_EQ(extract_require_paths("require_once 'config.php';\nrequire_once('x.php');\ninclude \"lib/db.php\";\n"
                                  "require __DIR__ . '/y.php';"),
            (NameSet{"config.php", "lib/db.php"}));
  // Definitions are matched with few modifiers: abstract and public are accepted, while "final
  // class" and "public static function" are not, so Hidden and make are missing.
  EXPECT_EQ(extract_definitions("abstract class Base {}\nfinal class Hidden {}\ninterface Repo\n  public function save()\n"
                                "  public static function make()\nfunction helper()"),
            (NameSet{"Base", "Repo", "save", "helper"}));
  EXPECT_EQ(extract_inheritance_names("class A extends \\Base\\Model implements \\Contracts\\Jsonable, Countable {"),
            (NameSet{"Jsonable", "Countable"}));
  EXPECT_EQ(extract_inheritance_names("class Order extends Base implements Contract {"),
            (NameSet{"Base implements Contract"}));
  // The list of parents runs on to the opening brace, across the line break.
  EXPECT_EQ(extract_inheritance_names("interface Repo extends Reader,\n  Writer {"), (NameSet{"Reader", "Writer"}));
}

TEST(PhpEdges, UseInheritanceAndTypes) {
  auto service = code("/r/app/Billing.php", 1, 3, "use App\\Models\\User;\nclass Billing extends Base {\n}");
  auto user = code("/r/app/Models/User.php", 1, 1, "class User {}");
  auto base = code("/r/app/Base.php", 1, 1, "abstract class Base {}");
  EdgeMap map = build({service, user, base});
  // The result of weight_of is dereferenced, so the edge has to exist. A missing edge is tested
  // with EXPECT_FALSE instead, as at the end of this test.
  EXPECT_DOUBLE_EQ(*weight_of(map, service.id, user.id), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, user.id, service.id), 0.65 * 0.4);
  // Inheritance is the strongest link here: 0.75 against 0.65 for a use import, with 0.75 * 0.4 =
  // 0.3 on the way back.
  EXPECT_DOUBLE_EQ(*weight_of(map, service.id, base.id), 0.75);
  EXPECT_DOUBLE_EQ(*weight_of(map, base.id, service.id), 0.75 * 0.4);

  auto group = code("/r/a.php", 1, 1, "use App\\Models\\{User, Post};");
  auto post = code("/r/Post.php", 1, 1, "class Post {}");
  EdgeMap grouped = build({group, user, post});
  // The names inside the braces of a grouped use are not read as imports. User and Post are linked
  // as capitalised names, hence 0.55 and not 0.65.
  EXPECT_DOUBLE_EQ(*weight_of(grouped, group.id, user.id), 0.55);
  EXPECT_DOUBLE_EQ(*weight_of(grouped, group.id, post.id), 0.55);

  // The capitalised names stand in a comment as well as in code, and both are scanned. Unlike in
  // the Perl builder, defining Order here does not stop the link to another file's order.
  auto order = code("/r/Order.php", 1, 2, "class Order {}\n// ORDER Render");
  auto other_order = code("/r/lib/order.php", 1, 1, "function order() {}");
  auto render = code("/r/view.php", 1, 1, "function render() {}");
  EdgeMap types = build({order, other_order, render});
  EXPECT_DOUBLE_EQ(*weight_of(types, order.id, other_order.id), 0.55);
  // Render reaches "function render", so a capitalised name is looked up without case and may
  // match a function.
  EXPECT_DOUBLE_EQ(*weight_of(types, order.id, render.id), 0.55);
  EXPECT_FALSE(weight_of(types, order.id, order.id));
}

TEST(PhpEdges, RequireLinksAtMostEightFiles) {
  auto main = code("/r/index.php", 1, 1, "require_once 'config.php';");
  auto config = code("/r/config.php", 1, 1, "$x = 1;");
  EdgeMap map = build({main, config});
  EXPECT_DOUBLE_EQ(*weight_of(map, main.id, config.id), 0.6);
  EXPECT_DOUBLE_EQ(*weight_of(map, config.id, main.id), 0.6 * 0.4);

  std::vector<types::Fragment> many{main};
  // Nine files called config.php are one more than the limit of eight. The require then links none
  // of them, and as no other rule applies the whole map is empty.
  for (int i = 0; i < 9; ++i) many.push_back(code("/r/d" + std::to_string(i) + "/config.php", 1, 1, "$x = 1;"));
  EXPECT_TRUE(build(many).empty());
  // The source is a Python file, so its use line is not read, although User.php is there to be
  // found.
  EXPECT_TRUE(build({code("/r/a.py", 1, 1, "use App\\Models\\User;"), code("/r/User.php", 1, 1, "class User {}")}).empty());
}

TEST(PhpEdges, DiscoverNamesUsesAndRequires) {
  // The cache holds text for the changed file alone; the candidates are chosen by their paths.
  testing::MapCache cache({{"/r/app/Services/Billing.php", "use App\\Models\\User;\nrequire 'lib/db.php';\n"}});
  auto found = PhpEdgeBuilder().discover(
      testing::entries({"/r/app/Services/Billing.php"}),
      testing::entries({"/r/app/Models/User.php", "/r/other/db.php", "/r/app/Models/Post.php"}), std::string_view("/r"),
      cache);
  // lib/db.php finds /r/other/db.php by file name although the directories differ. Post.php lies
  // beside User.php but is not named, so it stays out.
  EXPECT_EQ(testing::paths_of(found), (std::vector<std::string>{"/r/app/Models/User.php", "/r/other/db.php"}));
}

}  // namespace
}  // namespace tavolin::edges
