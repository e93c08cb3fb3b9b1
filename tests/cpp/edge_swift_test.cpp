// The Swift builder: imports, conformances, extensions and capitalised names.
#include <gtest/gtest.h>

#include "edges/semantic/swift.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::NameSet;
using semantic::swift::SwiftEdgeBuilder;
using testing::code;
using testing::weight_of;

EdgeMap build(const std::vector<types::Fragment>& fragments) {
  return SwiftEdgeBuilder().build(fragments, std::string_view("/r"));
}

TEST(SwiftEdges, Extractors) {
  using namespace semantic::swift;
  EXPECT_TRUE(is_swift_file("Sources/App/Main.SWIFT"));
  EXPECT_FALSE(is_swift_file("Package.resolved"));
  // The module is the first part of the import path, so UIKit.UIView gives UIKit. A leading
  // @testable and the kind word class are skipped.
  EXPECT_EQ(extract_imports("import Foundation\nimport class UIKit.UIView\n@testable import App\nimport typealias Lib.T"),
            (NameSet{"Foundation", "UIKit", "typealias"}));
  // Which modifiers stand before the keyword, and in what order, decides whether a definition is
  // seen: "public final class" is read but "final public class" is not, and "static func" is read
  // but "public static func" and "override func" are not.
  EXPECT_EQ(extract_definitions("public final class Engine {}\nfinal public class Hidden {}\nstatic func make()\n"
                                "public static func build()\noverride func viewDidLoad()\nprotocol Store: AnyObject {}"),
            (NameSet{"Engine", "make", "Store"}));
  const struct {
    const char* text;
    NameSet names;
  } cases[] = {
      {"class ListController: BaseController, DataSourceDelegate {", {"BaseController", "DataSourceDelegate"}},
      {"enum Mode: String, Codable {", {"String", "Codable"}},
      {"struct Box<T>: Codable {", {}},
      {"class Cache: Store where Key: Hashable {", {"Store where Key"}},
      {"class Foo: base, \xC3\x84rger {", {"\xC3\x84rger"}},
      {"protocol Store: AnyObject {", {}},
  };
  // Conformances are the comma-separated names after the colon that start with a capital, beyond
  // ASCII too, so the name starting with \xC3\x84 stays and base goes. A generic type such as
  // Box<T> and a protocol declaration yield none.
  for (const auto& c : cases) EXPECT_EQ(extract_conformances(c.text), c.names) << c.text;
}

TEST(SwiftEdges, ConformanceExtensionAndTypeWeights) {
  auto list = code("/r/App/List.swift", 1, 1, "class ListController: BaseController, DataSourceDelegate {");
  auto base = code("/r/App/Base.swift", 1, 1, "class BaseController {}");
  EdgeMap map = build({list, base});
  // BaseController is also a capitalised name in the text, yet the edge has the conformance weight
  // of 0.7 and not the 0.6 of a mere type use. DataSourceDelegate is defined nowhere in this input
  // and adds nothing.
  EXPECT_DOUBLE_EQ(*weight_of(map, list.id, base.id), 0.7);
  EXPECT_DOUBLE_EQ(*weight_of(map, base.id, list.id), 0.7 * 0.4);

  auto ext = code("/r/App/Ext.swift", 1, 1, "extension Repository: Cacheable {");
  auto repo = code("/r/App/Repo.swift", 1, 1, "struct Repository {}");
  auto cacheable = code("/r/App/Cache.swift", 1, 1, "protocol Cacheable {}");
  EdgeMap extended = build({ext, repo, cacheable});
  // An extension links to the type it extends at 0.65. The protocol after its colon counts only as
  // a capitalised name, at 0.6, since the conformance weight is not given for extensions. The ways
  // back are 0.4 of these: 0.26 and 0.24.
  EXPECT_DOUBLE_EQ(*weight_of(extended, ext.id, repo.id), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(extended, repo.id, ext.id), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(*weight_of(extended, ext.id, cacheable.id), 0.6);
  EXPECT_DOUBLE_EQ(*weight_of(extended, cacheable.id, ext.id), 0.6 * 0.4);

  auto point = code("/r/App/Point.swift", 1, 2, "struct Point {}\nextension Point {}");
  auto other_point = code("/r/App/P2.swift", 1, 1, "func point() {}");
  EdgeMap own = build({point, other_point});
  // The other file defines point in lower case and is still reached, so names are compared without
  // regard to case. The first fragment both defines and extends Point, which must not give it an
  // edge to itself.
  EXPECT_DOUBLE_EQ(*weight_of(own, point.id, other_point.id), 0.65);
  EXPECT_FALSE(weight_of(own, point.id, point.id));
}

TEST(SwiftEdges, ImportsReachTheModuleDirectory) {
  auto main = code("/r/Sources/App/Main.swift", 1, 1, "import Networking\nimport UIKit");
  auto client = code("/r/Sources/Networking/Client.swift", 1, 1, "let a = 1");
  auto server = code("/r/Sources/Networking/Server.swift", 1, 1, "let b = 2");
  EdgeMap map = build({main, client, server});
  EXPECT_DOUBLE_EQ(*weight_of(map, main.id, client.id), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, main.id, server.id), 0.65);
  // Main is linked with both files of the imported module, each way. Client and Server gain no
  // edge between them, and UIKit matches no directory here.
  EXPECT_EQ(map.size(), 4u);

  std::vector<types::Fragment> many{main};
  for (int i = 0; i < 9; ++i) many.push_back(code("/r/Sources/Networking/F" + std::to_string(i) + ".swift", 1, 1, "x"));
  // Nine files under the module's directory are too many for one import: none of them is linked,
  // rather than the first few.
  EXPECT_TRUE(build(many).empty());
  // An import line in a .m file is not read as Swift, even with the module's file present.
  EXPECT_TRUE(build({code("/r/a.m", 1, 1, "import Networking"), client}).empty());
}

TEST(SwiftEdges, DiscoverNamesImportedModules) {
  testing::MapCache cache({{"/r/Sources/App/Main.swift", "import Networking\n"}});
  auto found = SwiftEdgeBuilder().discover(
      testing::entries({"/r/Sources/App/Main.swift"}),
      testing::entries({"/r/Sources/Networking/Client.swift", "/r/Networking.swift", "/r/Sources/NetworkingKit/Client.swift"}),
      std::string_view("/r"), cache);
  // The module name must equal a whole directory name or a file name without its extension, so
  // NetworkingKit is not taken for Networking. The candidates have no text in the cache; their
  // paths decide.
  EXPECT_EQ(testing::paths_of(found),
            (std::vector<std::string>{"/r/Sources/Networking/Client.swift", "/r/Networking.swift"}));
}

}  // namespace
}  // namespace tavolin::edges
