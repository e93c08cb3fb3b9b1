// The Dart builder: directives to files, and type, call and identifier uses
// to the declaring fragments; and the candidates its discover step proposes.
#include <gtest/gtest.h>

#include "edges/semantic/dart.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::dart;
using semantic::NameSet;

// One row puts source_text in a.dart and target_text in b.DART. The forward field is the weight
// expected from source to target, and the back link is derived from it rather than stored.
struct UseCase {
  const char* what;
  std::string source_text;
  std::string target_text;
  double forward;  // 0: no link
};

TEST(DartEdges, TypeCallAndIdentifierUses) {
  const UseCase cases[] = {
      {"identifier wins over the call", "final x = compute(1);", "void compute() {", 0.7},
      {"call only", "final d = fetchData();", "void fetchData() {", 0.55},
      {"type", "final repo = UserRepo(api);", "class UserRepo {", 0.6},
      {"generic class", "final b = Box<int>();", "class Box<T> {", 0.6},
      {"keyword-typed function defines nothing", "x = load();", "Future<void> load() async {", 0},
      {"a leading call defines the name", "compute(1);", "void compute() {", 0},
      {"lower-case definitions reach through identifiers", "x = helper + 1;", "int helper = 2;\nhelper(x) {", 0.7},
      {"sealed class declares nothing", "Shape s;", "sealed class Shape {", 0},
      {"keyword types never link", "Stream s;", "class Stream {}", 0},
      {"mixin class defines class", "class Foo {}", "mixin class Bar {}", 0.7},
      {"own declaration", "class Cart {}\nCart c;", "class Cart {}", 0},
  };
  for (const UseCase& c : cases) {
    auto a = code("lib/a.dart", 1, 2, c.source_text);
    // The upper-case extension is deliberate: rows with a weight can only pass if b.DART is
    // accepted as a Dart file.
    auto b = code("lib/b.DART", 1, 1, c.target_text);
    const EdgeMap map = DartEdgeBuilder().build(std::vector<types::Fragment>{a, b}, std::string_view("/r"));
    // A missing link reads as 0.0, so a zero row passes on absence. The back link is compared only
    // in rows with a weight: 0.7 forward expects 0.7 * 0.4 = 0.28 back.
    EXPECT_EQ(weight_of(map, a.id, b.id).value_or(0.0), c.forward) << c.what;
    if (c.forward > 0) { EXPECT_EQ(weight_of(map, b.id, a.id), c.forward * 0.4) << c.what; }
  }
}

TEST(DartEdges, DirectivesLinkFilesAsWritten) {
  // The importing file sits in bin/ while user.dart sits under lib/, so the first link cannot come
  // from joining the URI to the importer's directory.
  auto a = code("bin/main.dart", 1, 4,
                "import 'src/user.dart';\nimport '../models/item.dart';\nimport 'dart:async';\n"
                "import 'io_impl.dart' if (dart.library.html) 'web_impl.dart';\n");
  auto user = code("lib/src/user.dart", 1, 1, "x");
  auto item = code("models/item.dart", 1, 1, "x");
  auto io = code("lib/io_impl.dart", 1, 1, "x");
  auto web = code("lib/web_impl.dart", 1, 1, "x");
  const EdgeMap map =
      DartEdgeBuilder().build(std::vector<types::Fragment>{a, user, item, io, web}, std::string_view("/r"));
  EXPECT_EQ(weight_of(map, a.id, user.id), 0.65);
  EXPECT_EQ(weight_of(map, user.id, a.id), 0.65 * 0.4);
  EXPECT_EQ(weight_of(map, a.id, io.id), 0.65);
  // No link is expected even though "../models/item.dart" taken from bin/ would lead to
  // models/item.dart; the URI is used as written, with its leading dots.
  EXPECT_FALSE(weight_of(map, a.id, item.id));
  // Of a conditional import only the first URI links; the one after the condition is passed over.
  EXPECT_FALSE(weight_of(map, a.id, web.id));
  // The unquoted library name in "part of mylib" yields nothing, whereas the quoted "part of" form
  // counts like an import.
  EXPECT_EQ(extract_uris("part 'a.dart';\npart of 'lib.dart';\npart of mylib;\nexport 'e.dart' show X;\n"),
            (NameSet{"a.dart", "lib.dart", "e.dart"}));
  // The extension has to end the path, and a bare ".dart" has no name before it.
  EXPECT_FALSE(is_dart_file("a.dart.js"));
  EXPECT_FALSE(is_dart_file(".dart"));
  EXPECT_TRUE(DartEdgeBuilder().build(std::vector<types::Fragment>{code("a.dart.js", 1, 1, "import 'b.dart';"),
                                                                   code("b.dart.js", 1, 1, "x")},
                                      "/r")
                  .empty());
}

TEST(DartDiscovery, DirectiveNames) {
  // Only main.dart has text in the cache, so gone.dart is a changed file that adds no names.
  MapCache cache{{"/r/lib/main.dart", "import 'package:app/widgets/button.dart';\n"}};
  const auto found = DartEdgeBuilder().discover(
      entries({"/r/lib/main.dart", "/r/lib/gone.dart"}),
      entries({"/r/lib/widgets/button.dart", "/r/example/button.dart", "/r/lib/main.dart", "/r/lib/other.dart"}), "/r",
      cache);
  // The package URI also proposes example/button.dart, which shares just the file name with the
  // import.
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/lib/widgets/button.dart", "/r/example/button.dart"}));
  EXPECT_TRUE(DartEdgeBuilder().discover(entries({"/r/a.py"}), entries({"/r/b.dart"}), "/r", cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::testing
