/*
 * Checks how .NET sources are linked, first through the regex extractors, then through the edge
 * builder, then through its discover step. The extractors turn text into names; the builder
 * matches those names with the fragments that declare them and writes weighted edges in both
 * directions. Member accesses depend on the other links, since a member is followed only into a
 * file that the caller's file already reaches. Discovery instead compares names from changed files
 * with candidate paths. Exact weights matter here because they show which kind of link won for a
 * pair.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "edges/semantic/dotnet.hpp"
#include "edges/semantic/dotnet_patterns.hpp"
#include "git_fixture.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::semantic::dotnet {
namespace {

using edges::testing::fid;
using edges::testing::weight;
using types::Fragment;
using types::FragmentKind;
using Texts = std::unordered_set<std::string>;

// The end line is the start plus the number of newlines, so three lines that each end in a newline
// and start at 1 span 1 to 4. Fragments of one path need different starts to keep their identities
// apart.
Fragment code(const std::string& path, const std::string& content, uint32_t start = 1,
              FragmentKind kind = FragmentKind::Chunk, std::optional<std::string> symbol = std::nullopt) {
  uint32_t lines = static_cast<uint32_t>(std::count(content.begin(), content.end(), '\n'));
  Fragment f = edges::testing::fragment(path, start, start + lines, 10, kind, content);
  f.symbol = std::move(symbol);
  return f;
}

// Sets the symbol as well as the text; the member access tests rely on such named function
// fragments as targets.
Fragment method(const std::string& path, const std::string& name, uint32_t start, const std::string& body = "") {
  return code(path, "void " + name + "() {\n" + body + "}\n", start, FragmentKind::Function, name);
}

EdgeMap build(const std::vector<Fragment>& fragments) { return DotNetEdgeBuilder().build(fragments, "/r"); }

TEST(DotNetPatterns, FileSetAndBuiltinNames) {
  EXPECT_EQ(*DOTNET_FILE_EXTENSIONS,
            (languages::ExtensionSet{".cs", ".fs", ".fsi", ".fsx", ".vb", ".csproj", ".fsproj", ".sln"}));
  EXPECT_EQ(DOTNET_BUILTIN_NAMES->size(), 68u);
  EXPECT_TRUE(DOTNET_BUILTIN_NAMES->contains("Nullable"));
  EXPECT_FALSE(DOTNET_BUILTIN_NAMES->contains("string"));
}

TEST(DotNetPatterns, Usings) {
  struct Case {
    const char* text;
    const char* path;
    Texts expected;
  };
  // An alias yields the name to the right of the equals sign. The lower-case "system.x" and the
  // two "using var" resource forms yield nothing. "using" is read in C# files and "open" in F#
  // files, so the same text under another extension gives an empty set.
  const std::vector<Case> cases = {
      {"using System.Collections.Generic;\n", "a.cs", {"System.Collections.Generic"}},
      {"global using static System.Math;\n", "a.cs", {"System.Math"}},
      {"global using static System.Math;\n", "a.vb", {}},
      {"using Json = Newtonsoft.Json;\n", "a.cs", {"Newtonsoft.Json"}},
      {"using static system.x;\nusing var x = f();\nusing (var y = g()) {}\n", "a.cs", {}},
      {"open System.IO\nopen type X\n", "s.fsx", {"System.IO"}},
      {"open System.IO\n", "a.cs", {}},
      {"using System;\n", "App.csproj", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_usings(c.text, c.path), c.expected) << c.text << " in " << c.path;
}

TEST(DotNetPatterns, NamespacesAndBaseTypes) {
  // The form ending in a semicolon and the indented block form both count, while the bare
  // "namespace A" gives no name.
  EXPECT_EQ(extract_namespaces("namespace A\nnamespace Foo.Bar;\n  namespace Outer {\n"), (Texts{"Foo.Bar", "Outer"}));
  struct Case {
    const char* text;
    Texts expected;
  };
  // The list is cut at commas without regard to angle brackets, so "Base<A, B>" leaves "Base" and
  // the stray piece "B>". A brace on the same line stays attached, as in "Bar {", and such a piece
  // matches no declared type. Names starting in lower case are dropped, and a "where" clause ends
  // the list.
  const std::vector<Case> cases = {
      {"public class Foo : Bar, IBaz<T>, IQux\n", {"Bar", "IBaz", "IQux"}},
      {"class Foo<T> : Base<T> where T : class\n", {"Base"}},
      {"class Foo : Base<A, B>\n", {"Base", "B>"}},
      {"class Foo : Bar {\n", {"Bar {"}},
      {"record Point(int X) : Shape\n", {}},
      {"class Ünit : Ärger, lower\n", {"Ärger"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_base_types(c.text), c.expected) << c.text;
}

// Group 1 is dereferenced without a check, so use this only with patterns whose first group takes
// part in each match.
std::vector<std::string> groups_one(const util::Regex& pattern, const std::string& text) {
  std::vector<std::string> out;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { out.emplace_back(*m.group(text, 1)); });
  return out;
}

TEST(DotNetPatterns, DeclarationsAttributesAndMembers) {
  using V = std::vector<std::string>;
  // "static" together with "partial" is not matched, nor is "readonly struct"; "public partial
  // class" alone is, as the blank-run test below shows.
  EXPECT_EQ(groups_one(*TYPE_DEF_PATTERN, "public static partial class X {}\npublic readonly struct S {}\n"), V{});
  EXPECT_EQ(groups_one(*TYPE_DEF_PATTERN, "internal sealed class Y\nenum E\n"), (V{"Y", "E"}));
  EXPECT_EQ(groups_one(*PARTIAL_TYPE_PATTERN, "public partial class P {}\n"), V{"P"});
  // An index expression such as arr[i] is taken for an attribute, while a bracket holding several
  // attributes separated by a comma gives nothing.
  EXPECT_EQ(groups_one(*ATTRIBUTE_PATTERN, "[Serializable] [Obsolete(x)] arr[i] [Test, Category(a)]"),
            (V{"Serializable", "Obsolete", "i"}));
  // A blank after the dot is allowed, but the two-letter name Go is not picked up.
  EXPECT_EQ(groups_one(*MEMBER_ACCESS_PATTERN, "a.Save(); b. Load(); c.Go();"), (V{"Save", "Load"}));
  EXPECT_EQ(groups_one(*TYPE_NAME_PATTERN, "A Bc d"), V{"Bc"});
}

// Blank runs between the optional modifiers could be split in every way
// before a failing line; the declaration patterns still answer at once.
TEST(DotNetPatterns, DeclarationPatternsOverLongBlankRuns) {
  std::string blank(2000, '\n');
  for (const util::Regex* pattern : {&*TYPE_DEF_PATTERN, &*PARTIAL_TYPE_PATTERN}) {
    EXPECT_FALSE(pattern->find(blank + "public static x\n"));
    EXPECT_EQ(groups_one(*pattern, blank + "  public partial  class Late {}\n"), std::vector<std::string>{"Late"});
  }
  // The modifier needs no blank before the keyword, and the gap between them may hold a newline.
  EXPECT_EQ(groups_one(*TYPE_DEF_PATTERN, "publicclass Glued\n\tstatic\n  class Split\n"),
            (std::vector<std::string>{"Glued", "Split"}));
}

TEST(DotNetPatterns, LinkTypeNameCapsAtEightDeclaringFiles) {
  // Eight and nine sit on either side of the cap. At nine files the name is treated as too common,
  // and no declaration is linked, not even the first eight.
  for (int files : {8, 9}) {
    TypeDeclarations declarations;
    DeclaringFiles declaring;
    std::vector<types::FragmentId> ids;
    // Each identity gets a path of its own, so the number of declarations equals the number of
    // declaring files.
    for (int i = 0; i < files; ++i) ids.push_back(fid("/r/f" + std::to_string(i) + ".cs"));
    for (const types::FragmentId& id : ids) {
      declarations["Order"].push_back(id);
      declaring["Order"].insert(id.path_view());
    }
    types::FragmentId source = ids[0];
    EdgeMap map;
    LinkRecord record;
    link_type_name(map, record, source, "Order", declarations, declaring, 0.6, 0.4);
    // With eight files the source links to the seven others, forward and back, which makes 14
    // edges.
    EXPECT_EQ(map.size(), files == 8 ? 14u : 0u) << files;  // every declaration but the source itself
    // The record is keyed by the path of the source and gets one entry for each of the seven
    // targets; above the cap it stays empty.
    EXPECT_EQ(record[source.path_view()].size(), files == 8 ? 7u : 0u) << files;
  }
}

TEST(DotNetBuild, NoDotNetFragmentNoEdges) {
  EXPECT_TRUE(build({code("/r/a.py", "class Foo:\n"), code("/r/b.java", "class Bar extends Foo {}\n")}).empty());
}

TEST(DotNetBuild, BaseListBeatsTheTypeReferenceOnlyWhenTheBraceIsOnTheNextLine) {
  Fragment foo = code("/r/a.cs", "public class Foo\n{\n}\n");
  struct Case {
    const char* bar;
    double forward;
    double back;
  };
  // With the brace on the next line the base name is "Foo" and the base link wins: 0.75 forward,
  // 0.75 * 0.4 = 0.3 back. With the brace on the same line the extracted name is "Foo {", which no
  // file declares, so the plain type reference remains: 0.6 forward, 0.24 back.
  for (const Case& c : {Case{"public class Bar : Foo\n{\n}\n", 0.75, 0.3}, Case{"public class Bar : Foo {\n}\n", 0.6, 0.24}}) {
    Fragment bar = code("/r/b.cs", c.bar);
    EdgeMap map = build({foo, bar});
    EXPECT_DOUBLE_EQ(weight(map, bar, foo), c.forward) << c.bar;
    EXPECT_DOUBLE_EQ(weight(map, foo, bar), c.back) << c.bar;
  }
}

TEST(DotNetBuild, GenericBaseTypesAndTheEightFileCap) {
  Fragment repo = code("/r/IRepository.cs", "public interface IRepository\n{\n}\n");
  Fragment impl = code("/r/Repo.cs", "public class Repo : IRepository<User>\n{\n}\n");
  // The type argument is cut off before the lookup, so IRepository<User> finds the declaration of
  // IRepository with the full base weight.
  EXPECT_DOUBLE_EQ(weight(build({repo, impl}), impl, repo), 0.75);

  for (int files : {8, 9}) {
    // Shared is used here as a base, an attribute and a field type, so the cap has to hold for the
    // three kinds of link at once.
    std::vector<Fragment> fragments = {code("/r/user.cs", "class User : Shared\n{\n  [Shared] Shared s;\n}\n")};
    for (int i = 0; i < files; ++i) fragments.push_back(code("/r/d" + std::to_string(i) + ".cs", "class Shared\n{\n}\n"));
    EdgeMap map = build(fragments);
    // Eight targets, forward and back, give 16 edges: the three uses of the name share one edge
    // per direction. With nine declaring files none of the uses links.
    EXPECT_EQ(map.size(), files == 8 ? 16u : 0u) << files;
  }
}

TEST(DotNetBuild, IgnoredAndOwnTypeNames) {
  // String and Task are declared here on purpose: ignored names stay unlinked even when the
  // document set has a type of that name.
  Fragment declares = code("/r/types.cs", "class String {}\nclass Task {}\nclass Order {}\n");
  Fragment user = code("/r/user.cs", "String s; Task t; List<int> l;\n");
  Fragment order = code("/r/order.cs", "class Order {\n  Order Next;\n}\n");
  EdgeMap map = build({declares, user, order});
  EXPECT_EQ(weight(map, user, declares), 0.0);
  EXPECT_EQ(weight(map, order, declares), 0.0);  // Order is its own type
}

TEST(DotNetBuild, AttributesAreTakenAsWritten) {
  Fragment plain = code("/r/Serializable.cs", "public class Serializable {}\n");
  Fragment suffixed = code("/r/SerializableAttribute.cs", "public class SerializableAttribute {}\n");
  Fragment user = code("/r/user.cs", "  [Serializable]\n");
  EdgeMap map = build({plain, suffixed, user});
  // The match is on the bare word, so the class with the Attribute suffix is not found.
  EXPECT_DOUBLE_EQ(weight(map, user, plain), 0.6);  // the type reference of the same word outweighs 0.5
  EXPECT_EQ(weight(map, user, suffixed), 0.0);
  // A lower-case name is not taken as a type reference, so here the attribute weight of 0.5 shows
  // by itself.
  Fragment lower = code("/r/marker.cs", "public class marker {}\n");
  Fragment tagged = code("/r/tagged.cs", "[marker]\n");
  EXPECT_DOUBLE_EQ(weight(build({lower, tagged}), tagged, lower), 0.5);
}

TEST(DotNetBuild, PartialsAndNamespaces) {
  Fragment a = code("/r/a.cs", "public partial class Widget {\n}\n");
  Fragment b = code("/r/b.cs", "public partial class Widget {\n}\n");
  EdgeMap map = build({a, b});
  // Partial declarations of one type are equals, so both directions carry the full 0.8 instead of
  // a reduced way back.
  EXPECT_DOUBLE_EQ(weight(map, a, b), 0.8);
  EXPECT_DOUBLE_EQ(weight(map, b, a), 0.8);
  // A partial type with a single part has nothing to join, and the fragment gets no edge to
  // itself.
  EXPECT_TRUE(build({a}).empty());

  // The class names differ and neither file mentions the other's, which leaves the shared
  // namespace as the only tie. Its weight is small and the same in both directions.
  Fragment x = code("/r/x.cs", "namespace App.Core;\nclass Alpha {}\n");
  Fragment y = code("/r/y.cs", "namespace App.Core;\nclass Beta {}\n");
  map = build({x, y});
  EXPECT_DOUBLE_EQ(weight(map, x, y), 0.05);
  EXPECT_DOUBLE_EQ(weight(map, y, x), 0.05);
}

TEST(DotNetBuild, UsingsReachTheNamespaceFragmentsOnlyFromTheDirective) {
  Fragment directive = code("/r/app/Main.cs", "using MyApp.Models;\n");
  Fragment body = code("/r/app/Main.cs", "class Main {}\n", 3);
  Fragment model = code("/r/models/User.cs", "namespace MyApp.Models\n{\n}\n");
  Fragment model2 = code("/r/models/Role.cs", "namespace MyApp.Models;\n");
  EdgeMap map = build({directive, body, model, model2});
  EXPECT_DOUBLE_EQ(weight(map, directive, model), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, directive, model2), 0.65);
  EXPECT_EQ(weight(map, body, model), 0.0);
  // The same directive text in a .vb file is not read as an import, so not even the namespace
  // declaration draws an edge.
  EXPECT_TRUE(build({code("/r/a.vb", "using MyApp.Models;\n"), model}).empty());
}

TEST(DotNetBuild, MemberAccessReachesOnlyMembersOfRelatedFiles) {
  // The type name Repo ties Caller.cs to data/Repo.cs, and that tie is what lets repo.Save() be
  // followed there.
  const std::string call = "  Repo repo = new Repo();\n  repo.Save();\n";
  Fragment caller = method("/r/app/Caller.cs", "Run", 1, call);
  Fragment own_save = method("/r/app/Caller.cs", "Save", 10);
  Fragment repo_type = code("/r/data/Repo.cs", "public class Repo\n{\n}\n");
  Fragment repo_save = method("/r/data/Repo.cs", "Save", 10);
  Fragment other_save = method("/r/other/Other.cs", "Save", 1);
  EdgeMap map = build({caller, own_save, repo_type, repo_save, other_save});
  EXPECT_DOUBLE_EQ(weight(map, caller, repo_save), 0.65);
  // Save is declared in three files' fragments, but the one in the caller's own file and the one
  // in a file it does not reach stay unlinked.
  EXPECT_EQ(weight(map, caller, own_save), 0.0);
  EXPECT_EQ(weight(map, caller, other_save), 0.0);

  // Importing a namespace that a file declares ties the two files as well.
  Fragment importer = method("/r/app/Job.cs", "Go", 1, "  store.Flush();\n");
  // The directive stands in another fragment than the call, so the link to Flush needs the reach
  // of the whole file, not just that of the calling fragment.
  Fragment imports = code("/r/app/Job.cs", "using MyApp.Store;\n", 20);
  Fragment store = code("/r/store/Store.cs", "namespace MyApp.Store;\n");
  Fragment flush = method("/r/store/Store.cs", "Flush", 5);
  map = build({importer, imports, store, flush});
  EXPECT_DOUBLE_EQ(weight(map, importer, flush), 0.65);

  // A member name equal to the fragment's own symbol is not followed, even
  // into a file its own file reaches.
  Fragment forwarding = method("/r/app/Cache.cs", "Save", 1, "  Repo inner;\n  inner.Save();\n");
  map = build({forwarding, repo_type, repo_save});
  // This link shows that the file is reached, so the zero on the next line can only come from the
  // name rule.
  EXPECT_DOUBLE_EQ(weight(map, forwarding, repo_type), 0.6);
  EXPECT_EQ(weight(map, forwarding, repo_save), 0.0);
}

using Pair = edges::testing::MapPair;

// Runs the same build under a given number of threads and returns a form that can be compared
// whole; its second part holds the edges.
edges::testing::ThreadedMap build_on(int threads, const std::vector<Fragment>& fragments) {
  return edges::testing::map_on(threads, [&] { return build(fragments); });
}

// The link passes run over the pool in chunks of fragments: a member access
// still sees what every fragment of its file reaches, and the map, identities
// in their order included, is the one a single thread writes.
TEST(DotNetBuild, TheMapIsTheSameOnAnyNumberOfThreadsAndReachIsTheWholeFiles) {
  // The type reference comes first in the list and the call that depends on it comes after the 600
  // items, so the two lie far apart when the work is split into chunks.
  std::vector<Fragment> fragments{code("/r/app/Caller.cs", "  Repo repo = new Repo();\n", 1)};
  for (uint32_t i = 0; i < 600; ++i) {
    const std::string n = std::to_string(i);
    fragments.push_back(code("/r/app/m" + std::to_string(i % 7) + ".cs",
                             "namespace App.M" + std::to_string(i % 3) + ";\nclass Item" + n + " : Item" +
                                 std::to_string((i * 7 + 3) % 600) + " { }\n",
                             10 + 3 * i));
  }
  fragments.push_back(method("/r/app/Caller.cs", "Run", 2000, "  repo.Save();\n"));
  fragments.push_back(code("/r/data/Repo.cs", "public class Repo\n{\n}\n"));
  fragments.push_back(method("/r/data/Repo.cs", "Save", 10));
  const auto serial = build_on(1, fragments);
  // Guards against a comparison of two empty or nearly empty maps, which would pass without
  // proving anything.
  EXPECT_GT(serial.second.size(), fragments.size());
  EXPECT_EQ(build_on(8, fragments), serial);
  // Source path and start line, target path and start line, then the weight.
  const Pair run_to_save{"/r/app/Caller.cs", 2000, "/r/data/Repo.cs", 10, 0.65};
  EXPECT_TRUE(serial.second.contains(run_to_save));
}

// --- discover ---------------------------------------------------------

class MapCache : public ContentCache {
 public:
  // The transparent comparison lets find take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> texts;
  // Null means that the path is not cached. Most tests below leave the map empty, so the text
  // comes from the file written to the directory.
  SharedText text(std::string_view path) override {
    auto it = texts.find(path);
    return it == texts.end() ? nullptr : make_shared_text(it->second);
  }
};

class DotNetDiscover : public ::testing::Test {
 protected:
  // Takes and returns paths relative to the temporary directory. Candidates need not exist on
  // disk, as the tests propose them by path alone.
  std::vector<std::string> discover(const std::vector<std::string>& changed, const std::vector<std::string>& candidates) {
    std::vector<CandidateEntry> c, k;
    for (const std::string& p : changed) c.push_back({dir / p});
    for (const std::string& p : candidates) k.push_back({dir / p});
    std::vector<std::string> out;
    for (const CandidateEntry& e : DotNetEdgeBuilder().discover(c, k, dir.path(), cache))
      out.push_back(e.path.substr(dir.path().size() + 1));
    return out;
  }
  // The framework builds a new fixture for each test, so neither files nor cached texts carry
  // over.
  tavolin::testing::TempDir dir;
  MapCache cache;
};

using Paths = std::vector<std::string>;

TEST_F(DotNetDiscover, NothingWithoutAChangedDotNetFile) {
  dir.write("a.py", "import MyApp\n");
  EXPECT_TRUE(discover({"a.py"}, {"src/MyApp/x.cs"}).empty());
}

TEST_F(DotNetDiscover, NamespacesMatchWholePathComponents) {
  dir.write("src/App/Main.cs", "using MyApp.Models;\n");
  // A directory or a file name without its extension may match, but only as a whole:
  // MyApp.ModelsExtra is refused although it begins with the namespace.
  EXPECT_EQ(discover({"src/App/Main.cs"},
                     {"src/MyApp.Models/User.cs", "src/MyApp.ModelsExtra/x.cs", "src/App/Main.cs", "src/MyApp.Models.cs"}),
            (Paths{"src/MyApp.Models/User.cs", "src/MyApp.Models.cs"}));
}

TEST_F(DotNetDiscover, BaseTypesAndOpens) {
  dir.write("Services/OrderService.cs", "public class OrderService : BaseService\n{\n}\n");
  // The base type has to equal the file name without its extension, so MyBaseService.cs is not
  // proposed for BaseService.
  EXPECT_EQ(discover({"Services/OrderService.cs"}, {"Services/MyBaseService.cs", "Services/BaseService.cs"}),
            Paths{"Services/BaseService.cs"});
  dir.write("src/Main.fs", "open Utils\n");
  EXPECT_EQ(discover({"src/Main.fs"}, {"src/Utils.fs", "src/MoreUtils.fs"}), Paths{"src/Utils.fs"});
}

TEST_F(DotNetDiscover, TheContentCacheWinsOverTheFile) {
  dir.write("a.cs", "using Disk.Only;\n");
  // Disk and cache name different namespaces, and each has a candidate, so the result tells which
  // text was read.
  cache.texts[dir / "a.cs"] = "using Cached.Name;\n";
  EXPECT_EQ(discover({"a.cs"}, {"Disk.Only/x.cs", "Cached.Name/y.cs"}), Paths{"Cached.Name/y.cs"});
}

TEST_F(DotNetDiscover, VisualBasicAddsNoNames) {
  // The import, the namespace and the base type each have a matching candidate, so an empty result
  // shows that none of the three is used for a .vb file.
  dir.write("m.vb", "Imports System.IO\nNamespace Foo\nClass Bar : Inherits Baz\n");
  EXPECT_TRUE(discover({"m.vb"}, {"System.IO/x.cs", "Foo/y.cs", "Baz.cs"}).empty());
}

}  // namespace
}  // namespace tavolin::edges::semantic::dotnet
