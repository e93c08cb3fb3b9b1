/*
 * Checks the JVM edge builder from end to end: which fragments it links, how strongly, and which
 * candidate files it discovers from a changed one. Edge tests make fragments by hand, build a map
 * and look up directed weights; Kotlin call tests also write a real repository, since those calls
 * are linked only when a root is given. Member links depend on earlier ones, because an access
 * reaches only files already tied by an import, a type name or the like. Further tests cover the
 * on-disk records of masked Java texts and of discovered names, and require the same map from one
 * thread and from eight.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "edges/semantic/jvm.hpp"
#include "git_fixture.hpp"
#include "scoped_env.hpp"
#include "semantic_test_support.hpp"
#include "kotlin_test_support.hpp"
#include "edges/semantic/jvm_masks.hpp"
#include "parsers/parse_health.hpp"

namespace tavolin::edges::semantic::jvm {
namespace {

using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;
using types::FragmentKind;

Fragment code(const std::string& path, const std::string& content, uint32_t start = 1,
              FragmentKind kind = FragmentKind::Chunk, std::optional<std::string> symbol = std::nullopt) {
  uint32_t lines = static_cast<uint32_t>(std::count(content.begin(), content.end(), '\n'));
  Fragment f = edges::testing::fragment(path, start, start + std::max(lines, 1u) - 1, 10, kind, content);
  f.symbol = std::move(symbol);
  return f;
}

// A member is a Function fragment carrying a symbol; the name must be passed in because it is not
// read from the content.
Fragment member(const std::string& path, const std::string& name, uint32_t start, const std::string& content) {
  return code(path, content, start, FragmentKind::Function, name);
}

EdgeMap build(const std::vector<Fragment>& fragments, Root root = "/r") { return JVMEdgeBuilder().build(fragments, root); }

// This looks at one direction only, so a false answer for a and b says nothing about b and a.
bool links(const EdgeMap& map, const Fragment& a, const Fragment& b) { return weight_of(map, a, b).has_value(); }

TEST(JvmEdges, NoJvmFragmentsNoEdges) {
  // Both texts name Widget, but neither file is of a JVM language.
  EXPECT_TRUE(build({code("/r/a.py", "class Widget: pass\n"), code("/r/b.go", "Widget\n")}).empty());
  EXPECT_EQ(JVMEdgeBuilder().name(), "jvm");
}

TEST(JvmEdges, JavaClassImportByPackageElseBySimpleName) {
  Fragment user = code("/r/app/Use.java", "import shop.model.Widget;\n");
  Fragment in_package = code("/r/shop/model/Widget.java", "package shop.model;\npublic class Widget {}\n");
  Fragment elsewhere = code("/r/other/Widget.java", "package other;\nclass Widget {}\n");
  EdgeMap map = build({user, in_package, elsewhere});
  // The text also names Widget with a capital, which alone is worth 0.6; the stronger import link
  // is the one that stays.
  EXPECT_EQ(weight_of(map, user, in_package), 0.75);
  // A reverse link weighs 0.4 of its forward link: 0.75 * 0.4 = 0.3.
  EXPECT_DOUBLE_EQ(*weight_of(map, in_package, user), 0.3);
  // The other Widget still gets the capitalised-name link, not the import's.
  EXPECT_EQ(weight_of(map, user, elsewhere), 0.6);

  // No fragment declares package shop.model in this build, so the import falls back to the simple
  // name Widget and still links at full import weight.
  Fragment unpackaged = code("/r/x/Widget.JAVA", "class Widget {}\n");
  map = build({user, unpackaged});
  EXPECT_EQ(weight_of(map, user, unpackaged), 0.75);
}

// A wildcard import leads to the fragment that holds the package clause. The later fragment of the
// same file gets nothing, as its own text has no clause, and a static wildcard import gives no
// link at all.
TEST(JvmEdges, WildcardAndStaticImports) {
  Fragment wildcard = code("/r/a/A.java", "import shop.model.*;\n");
  Fragment statics = code("/r/b/B.java", "import static shop.model.Util.*;\n");
  Fragment clause = code("/r/shop/model/M.java", "package shop.model;\n");
  Fragment later = code("/r/shop/model/M.java", "void run() {}\n", 3);
  EdgeMap map = build({wildcard, statics, clause, later});
  EXPECT_EQ(weight_of(map, wildcard, clause), 0.75);
  EXPECT_FALSE(links(map, wildcard, later));
  EXPECT_FALSE(edges::testing::links_from(map, statics));
}

TEST(JvmEdges, TypeReferencesSkipBuiltinsAndWideNames) {
  // Three outcomes in one text: String is a builtin and is skipped even though a fragment declares
  // it, WIDGET finds Widget because letter case is ignored, and an annotation links at the lower
  // 0.5.
  Fragment user = code("/r/Use.java", "String s; WIDGET w; @Override\n");
  Fragment string = code("/r/String.java", "class String {}\n");
  Fragment widget = code("/r/W.java", "class Widget {}\n");
  Fragment override_ = code("/r/O.java", "@interface Override {}\n");
  EdgeMap map = build({user, string, widget, override_});
  EXPECT_FALSE(links(map, user, string));
  EXPECT_EQ(weight_of(map, user, widget), 0.6);
  EXPECT_EQ(weight_of(map, user, override_), 0.5);

  // A name declared in more than eight files is too common to tell which one is meant, so at nine
  // files even the first declarer loses its link.
  for (int files : {8, 9}) {
    std::vector<Fragment> fragments = {code("/r/Use.java", "Gadget g;\n")};
    for (int i = 0; i < files; ++i) fragments.push_back(code("/r/g" + std::to_string(i) + "/G.java", "class Gadget {}\n"));
    map = build(fragments);
    EXPECT_EQ(links(map, fragments[0], fragments[1]), files == 8) << files;
  }
}

TEST(JvmEdges, SamePackageOnlyBetweenFragmentsHoldingTheClause) {
  Fragment a = code("/r/p/A.java", "package shop.model;\n");
  // Same file as a, but without the clause in its text, so it takes no part in the package links.
  // Otherwise every fragment of a package would be tied to every other.
  Fragment a_body = code("/r/p/A.java", "void f() {}\n", 3);
  Fragment b = code("/r/p/B.kt", "package shop.model\n");
  Fragment other = code("/r/p/C.java", "package shop.Model;\n");
  EdgeMap map = build({a, a_body, b, other});
  // Java and Kotlin files share packages, so the link crosses the two languages.
  EXPECT_EQ(weight_of(map, a, b), 0.05);
  EXPECT_EQ(weight_of(map, b, a), 0.05);  // its own forward link beats a's reverse 0.02
  EXPECT_FALSE(links(map, a_body, b));
  EXPECT_FALSE(links(map, a, other));  // its package reads as "shop"
}

TEST(JvmEdges, Supertypes) {
  // Kotlin lists a superclass with a constructor call and an interface without one; both must be
  // read as supertypes.
  Fragment a = code("/r/A.kt", "class A : B(), C {\n}\n");
  Fragment b = code("/r/B.kt", "open class B\n");
  Fragment c = code("/r/C.kt", "interface C\n");
  EdgeMap map = build({a, b, c});
  EXPECT_EQ(weight_of(map, a, b), 0.8);
  // The reverse share again: 0.8 * 0.4 = 0.32.
  EXPECT_DOUBLE_EQ(*weight_of(map, b, a), 0.32);
  EXPECT_EQ(weight_of(map, a, c), 0.8);

  // A supertype that shares its name with a standard library class still links when a fragment
  // declares it. Runnable has no declarer here and simply gives nothing.
  Fragment j = code("/r/J.java", "class J extends Exception implements Runnable {}\n");
  Fragment exception = code("/r/E.java", "class Exception {}\n");
  map = build({j, exception});
  EXPECT_EQ(weight_of(map, j, exception), 0.8);

  // The qualifier and the type argument are dropped before the lookup, so "base.T[Int]" finds
  // trait T.
  Fragment s = code("/r/S.scala", "class S extends base.T[Int] with U\n");
  Fragment t = code("/r/T.scala", "trait T\n");
  Fragment u = code("/r/U.scala", "trait U\n");
  map = build({s, t, u});
  EXPECT_EQ(weight_of(map, s, t), 0.8);
  EXPECT_EQ(weight_of(map, s, u), 0.8);
}

TEST(JvmEdges, ScalaImports) {
  // Gadget is renamed to G, but the link must be looked up by the original name, which is what its
  // file declares.
  Fragment user = code("/r/app/Use.scala", "import shop.model.{Widget, Gadget => G}\nimport shop.model.Tools._\n");
  Fragment widget = code("/r/shop/model/W.scala", "package shop.model\nclass Widget\n");
  Fragment gadget = code("/r/shop/model/G.scala", "package shop.model\nclass Gadget\n");
  // "Tools._" can mean the members of an object or the contents of a package. The text cannot tell
  // which, so both the object Tools and the package shop.model.Tools are linked.
  Fragment tools = code("/r/t/Tools.scala", "object Tools\n");
  Fragment tools_package = code("/r/t/X.scala", "package shop.model.Tools\nclass Y\n");
  EdgeMap map = build({user, widget, gadget, tools, tools_package});
  EXPECT_EQ(weight_of(map, user, widget), 0.75);
  EXPECT_EQ(weight_of(map, user, gadget), 0.75);
  EXPECT_EQ(weight_of(map, user, tools), 0.75);
  EXPECT_EQ(weight_of(map, user, tools_package), 0.75);
}

// The import of shop.Order relates the two files, and that is what lets order.total() reach total.
// Misc.java declares a total too, but nothing ties it to the caller, so the shared name alone
// gives no link.
TEST(JvmMembers, AccessesReachOnlyRelatedFiles) {
  Fragment caller = code("/r/app/Use.java", "import shop.Order;\nclass Use { void f() { order.total(); } }\n");
  Fragment order = code("/r/shop/Order.java", "package shop;\nclass Order {}\n");
  Fragment total = member("/r/shop/Order.java", "total", 3, "int total() { return 1; }\n");
  Fragment unrelated = member("/r/misc/Misc.java", "total", 1, "int total() { return 2; }\n");
  EdgeMap map = build({caller, order, total, unrelated});
  EXPECT_EQ(weight_of(map, caller, total), 0.65);
  // The reverse share of a member link: 0.65 * 0.4 = 0.26.
  EXPECT_DOUBLE_EQ(*weight_of(map, total, caller), 0.26);
  EXPECT_FALSE(links(map, caller, unrelated));

  // With Order.java these eight make nine files declaring total, one above the limit, so the
  // access links nothing even in the related file.
  std::vector<Fragment> wide = {caller, order, total};
  for (int i = 0; i < 8; ++i) wide.push_back(member("/r/m" + std::to_string(i) + "/M.java", "total", 1, "int total() {}\n"));
  map = build(wide);
  EXPECT_FALSE(links(map, caller, total));
}

TEST(JvmMembers, JavaCallsStayInTheirFile) {
  const std::string path = "/r/Cart.java";
  Fragment cart = code(path, "class Cart {\n", 1, FragmentKind::Class, "Cart");
  cart.id = types::fragment_id(cart.id.path, 1, 20);
  Fragment run = member(path, "run", 2, "  void run() {\n    computeTotal();\n  }\n");
  // The body calls its own name, which must not give a fragment an edge to itself.
  Fragment compute = member(path, "computeTotal", 5, "  int computeTotal() {\n    return computeTotal();\n  }\n");
  // The name appears here only in a comment and in a string. Masking blanks both before the scan,
  // so neither counts as a call.
  Fragment quiet = member(path, "quiet", 8, "  void quiet() {\n    // computeTotal()\n    String s = \"computeTotal()\";\n  }\n");
  // An unqualified Java call is resolved within its own file, so a method of the same name
  // elsewhere must stay unlinked.
  Fragment foreign = member("/r/Other.java", "computeTotal", 1, "int computeTotal() { return 0; }\n");
  EdgeMap map = build({cart, run, compute, quiet, foreign});
  EXPECT_EQ(weight_of(map, run, compute), 0.65);
  EXPECT_FALSE(links(map, run, foreign));
  EXPECT_FALSE(links(map, compute, compute));
  EXPECT_FALSE(links(map, quiet, compute));

  // The scan of unqualified calls does not extend to Scala, even for two members of the same file.
  Fragment scala = member("/r/S.scala", "run", 1, "def run() = computeTotal()\n");
  Fragment scala_target = member("/r/S.scala", "computeTotal", 2, "def computeTotal() = 1\n");
  map = build({scala, scala_target});
  EXPECT_FALSE(links(map, scala, scala_target));
}

// The call scan's masked texts are recorded per Java file and read back by
// the next build: the same edges from the record as from the masking parse;
// a planted record is what the scan reads, a damaged one is absent.
TEST(JvmMembers, TheCallScanReadsItsFilesMaskRecord) {
  tavolin::testing::TempDir cache;
  // Points the record directory at the temporary one, so the test starts without records and can
  // find the one it causes to be written.
  test_support::ScopedEnv cache_dir{"TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str()};
  namespace ts = parsers::tree_sitter_strategy;
  const std::string path = "/r/Cart.java";
  Fragment cart = code(path, "class Cart {\n", 1, FragmentKind::Class, "Cart");
  cart.id = types::fragment_id(cart.id.path, 1, 20);
  Fragment run = member(path, "run", 2, "  void run() {\n    computeTotal(); // then \"more\"\n  }\n");
  Fragment compute = member(path, "computeTotal", 5, "  int computeTotal() {\n    return 1;\n  }\n");
  Fragment quiet = member(path, "quiet", 8, "  void quiet() {\n    // computeTotal()\n  }\n");
  const std::vector<Fragment> fragments = {cart, run, compute, quiet};
  // The outcome whenever the masking is right, whether it comes from a parse or from a record:
  // run's call links, and the name in quiet's comment does not.
  auto expect_plain = [&](const EdgeMap& map) {
    EXPECT_EQ(weight_of(map, run, compute), 0.65);
    EXPECT_FALSE(links(map, quiet, compute));
  };
  // Masked texts are also kept in memory. Clearing them before each build keeps an earlier result
  // from hiding whether the disk record was used.
  ts::clear_masked_cache();
  expect_plain(build(fragments));
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path()))
    if (entry.path().extension() == ".jmask") records.push_back(entry.path());
  // One record per Java file, not one per fragment: the two masked texts share it.
  ASSERT_EQ(records.size(), 1u);
  ts::clear_masked_cache();
  expect_plain(build(fragments));

  // The masked texts are run's and quiet's, in fragment order.
  const std::vector<std::string_view> texts = {run.content_view(), quiet.content_view()};
  // The key is made from the path and the texts, so the test can rebuild it and decode the record
  // by itself.
  const std::string key = mask_record_key(path, texts);
  std::vector<BlankedForm> forms;
  // A form describes what masking blanked in a text, so it has to be worked out from the text and
  // its masked copy together.
  for (std::string_view text : texts) forms.push_back(*ts::blanked_form(text, *ts::masked_source(path, text)));
  std::ifstream in(records[0], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_EQ(decode_mask_record(bytes, key, texts), forms);
  // Every shorter prefix must be refused, the empty one included, so that a partly written record
  // is never read as a complete one with fewer forms.
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(decode_mask_record(bytes.substr(0, cut), key, texts));
  // The record holds two forms, so it must not be accepted for a single text, nor under another
  // key.
  EXPECT_FALSE(decode_mask_record(bytes, key, std::vector<std::string_view>{texts[0]}));
  EXPECT_FALSE(decode_mask_record(bytes, key + "x", texts));

  // Planted: run's text blanked whole, so its call is gone.
  std::vector<BlankedForm> planted = forms;
  // One blanked span from 0 to the end of the text. The form is valid in shape and differs only in
  // what it hides.
  planted[0] = {static_cast<uint32_t>(texts[0].size()), {{0, static_cast<uint32_t>(texts[0].size())}}};
  std::ofstream(records[0], std::ios::binary | std::ios::trunc) << encode_mask_record(key, planted);
  ts::clear_masked_cache();
  // The source still has the call, so the missing link shows that the build took the masked text
  // from the record and did not parse again.
  EXPECT_FALSE(links(build(fragments), run, compute));
  // A form longer than its text, and a record cut short: absent.
  planted[0].size += 1;
  EXPECT_FALSE(decode_mask_record(encode_mask_record(key, planted), key, texts));
  std::filesystem::resize_file(records[0], bytes.size() - 1);
  ts::clear_masked_cache();
  // A refused record costs only a new parse: the link hidden by the planted form is back.
  expect_plain(build(fragments));
}

// The call scan is skipped only where it would link nothing: a fragment whose
// text names no member of its file that a call could reach. A name spelled
// only in a comment or a string is still scanned and links nothing; a call
// with a comment before its parenthesis, or in a text that is not ASCII
// (whose lower-cased names are not the ASCII ones), links as before.
TEST(JvmMembers, JavaCallScanSkipsOnlyTextsNamingNoMember) {
  const std::string path = "/r/Box.java";
  Fragment target = member(path, "computeTotal", 1, "int computeTotal() { return 1; }\n");
  // The cases see only the resulting links. A scan skipped in error shows up as a missing link,
  // while a needless scan would not show here at all.
  struct Case {
    std::string body;
    bool linked;
  } cases[] = {
      {"  void run() {\n    computeTotal();\n  }\n", true},
      {"  void run() {\n    computeTotal/* why */();\n  }\n", true},
      {"  void run() {\n    COMPUTETOTAL();\n  }\n", true},
      {"  void run() {\n    String s = \"\u00e9\"; computeTotal();\n  }\n", true},
      {"  void run() {\n    // computeTotal()\n  }\n", false},
      {"  void run() {\n    other();\n  }\n", false},
  };
  for (const Case& c : cases) {
    Fragment run = member(path, "run", 3, c.body);
    EXPECT_EQ(links(build({target, run}), run, target), c.linked) << c.body;
  }
}

// A file's members are found whatever the order of the fragments: after
// another file's, which has a member of the same name, or on both sides of it.
TEST(JvmMembers, JavaCallScanFindsMembersOfInterleavedFiles) {
  Fragment run = member("/r/Box.java", "run", 3, "  void run() {\n    computeTotal();\n  }\n");
  Fragment other = member("/r/Crate.java", "computeTotal", 1, "int computeTotal() { return 2; }\n");
  Fragment target = member("/r/Box.java", "computeTotal", 1, "int computeTotal() { return 1; }\n");
  // In the second order Crate.java stands between the two Box.java fragments. Grouping only
  // neighbouring fragments of one path would split Box.java in two, and run would not find its
  // target.
  for (const std::vector<Fragment>& order : {std::vector{other, run, target}, std::vector{run, other, target}}) {
    EdgeMap map = build(order);
    EXPECT_TRUE(links(map, run, target)) << order[0].id.path;
    EXPECT_FALSE(links(map, run, other)) << order[0].id.path;
  }
}

TEST(JvmMembers, ShortMembersOfRelatedFiles) {
  // Names of one and two letters are reached only as a qualified member such as Point.x, where the
  // type in front tells which file is meant.
  Fragment user = code("/r/app/Use.java", "import geo.Point;\nint a = Point.x + Point.xy;\n");
  Fragment point = code("/r/geo/Point.java", "package geo;\nclass Point {\n", 1, FragmentKind::Class, "Point");
  point.id = types::fragment_id(point.id.path, 1, 10);
  Fragment x = code("/r/geo/Point.java", "  int x;\n", 3, FragmentKind::Property, "x");
  Fragment xy = code("/r/geo/Point.java", "  int xy;\n", 4, FragmentKind::Property, "xy");
  // Kotlin's short members enter no index, though P.kt is related through the name Point.
  Fragment kotlin_point = code("/r/geo/P.kt", "class Point {\n", 1, FragmentKind::Class, "Point");
  kotlin_point.id = types::fragment_id(kotlin_point.id.path, 1, 10);
  Fragment kotlin_x = code("/r/geo/P.kt", "  val x = 1\n", 2, FragmentKind::Property, "x");
  EdgeMap map = build({user, point, x, xy, kotlin_point, kotlin_x});
  EXPECT_EQ(weight_of(map, user, x), 0.65);
  EXPECT_EQ(weight_of(map, user, xy), 0.65);
  // The first check shows that the file is related, so the second fails to link because of the
  // member itself and not for want of a tie.
  EXPECT_TRUE(links(map, user, kotlin_point));
  EXPECT_FALSE(links(map, user, kotlin_x));

  // Naming the type relates the file; inside Point's own file nothing links.
  Fragment stranger = code("/r/z/Z.java", "int a = Point.x;\n");
  // This fragment lies in Point.java, the file that declares x, so the same access that links from
  // Z.java gives nothing here.
  Fragment inside = code("/r/geo/Point.java", "  int b = Point.x;\n", 5);
  map = build({stranger, inside, point, x});
  EXPECT_EQ(weight_of(map, stranger, x), 0.65);
  EXPECT_FALSE(links(map, inside, x));
}

TEST(JvmMembers, KotlinCallsLinkOnlyWhereTheBinderBinds) {
  tavolin::testing::KotlinRepo repo({
      {"a/A.kt", "package p\n\nfun foo() = 1\n"},
      {"b/B.kt", "package p\n\nfun bar() {\n  foo()\n}\n"},
      {"c/C.kt", "package q\n\nfun foo() = 2\n"},
  });
  const std::string root = repo.path();
  Fragment foo = member(root + "/a/A.kt", "foo", 3, "fun foo() = 1\n");
  Fragment bar = code(root + "/b/B.kt", "fun bar() {\n  foo()\n}\n", 3, FragmentKind::Function, "bar");
  // This foo is in package q, which B.kt does not import, so the call in bar cannot mean it.
  Fragment other_foo = member(root + "/c/C.kt", "foo", 3, "fun foo() = 2\n");
  EdgeMap map = build({foo, bar, other_foo}, root);
  EXPECT_EQ(weight_of(map, bar, foo), 0.65);
  EXPECT_FALSE(links(map, bar, other_foo));

  // Without a root there is no repository to resolve against. The call then stays unlinked rather
  // than being matched by name alone.
  map = build({foo, bar, other_foo}, std::nullopt);
  EXPECT_FALSE(links(map, bar, foo));
}

TEST(JvmMembers, KotlinNamesSpreadOverNineFilesAndEnclosingDeclarationsLinkNothing) {
  const std::string box_text = "class Box {\n  fun run() {\n    run()\n    helper()\n  }\n}\n";
  // Eight files declaring helper are within the limit and nine are not. The import of q0.helper
  // binds the call clearly in both rounds, so only the count makes the difference.
  for (int count : {8, 9}) {
    std::map<std::string, std::string> files = {{"b/B.kt", "package p\n\nimport q0.helper\n\n" + box_text}};
    for (int i = 0; i < count; ++i)
      files["h" + std::to_string(i) + "/H.kt"] = "package q" + std::to_string(i) + "\n\nfun helper() = 1\n";
    tavolin::testing::KotlinRepo repo(files);
    const std::string root = repo.path();
    Fragment box = code(root + "/b/B.kt", box_text, 5, FragmentKind::Class, "Box");
    Fragment run = code(root + "/b/B.kt", box_text.substr(12, 41), 6, FragmentKind::Function, "run");
    std::vector<Fragment> fragments = {box, run};
    for (int i = 0; i < count; ++i)
      fragments.push_back(member(root + "/h" + std::to_string(i) + "/H.kt", "helper", 3, "fun helper() = 1\n"));
    EdgeMap map = build(fragments, root);
    // The recursive call resolves to run itself, and Box encloses it; neither may become an edge.
    EXPECT_FALSE(links(map, run, run));
    EXPECT_FALSE(links(map, run, box));
    // Index 2 is the helper in h0, after box and run: the one the import names. The others share
    // only the name and must stay unlinked in both rounds.
    EXPECT_EQ(links(map, run, fragments[2]), count == 8) << count;
    for (size_t i = 3; i < fragments.size(); ++i) EXPECT_FALSE(links(map, run, fragments[i])) << count << " " << i;
  }
}

using Pair = edges::testing::MapPair;

// Runs the same build on the given number of threads. The result can be compared as a whole, and
// its second part holds the edges as paths, start lines and weight.
edges::testing::ThreadedMap build_on(int threads, const std::vector<Fragment>& fragments, Root root) {
  return edges::testing::map_on(threads, [&] { return build(fragments, root); });
}

// The declaration and member passes run over the pool: the map, identities
// in their order included, is the one a single thread writes, and the member
// accesses see every file the declarations tied together.
TEST(JvmEdges, TheMapIsTheSameOnAnyNumberOfThreads) {
  constexpr int kFiles = 90;
  std::vector<Fragment> fragments;
  for (int i = 0; i < kFiles; ++i) {
    // The files form a ring in which each type extends the next one, and the last leads back to
    // T0. File 0 is in package p0, imports p3.* and q.T1, extends T1 and calls x.value1().
    const std::string n = std::to_string(i), next = std::to_string((i + 1) % kFiles);
    const std::string path = "/r/p" + std::to_string(i % 7) + "/T" + n + ".java";
    const std::string header = "package p" + std::to_string(i % 7) + ";\nimport p" + std::to_string((i + 3) % 7) +
                               ".*;\nimport q.T" + next + ";\n";
    fragments.push_back(code(path, header, 1));
    fragments.push_back(code(path, "class T" + n + " extends T" + next + " {\n", 4, FragmentKind::Class, "T" + n));
    fragments.push_back(member(path, "value" + n, 5, "int value" + n + "() { return x.value" + next + "(); }\n"));
  }
  const auto serial = build_on(1, fragments, "/r");
  // value0 must reach value1 in the serial map. Without this check, two maps that both lost their
  // member edges would still compare equal.
  EXPECT_TRUE(serial.second.contains(Pair{"/r/p0/T0.java", 5, "/r/p1/T1.java", 5, 0.65}));
  EXPECT_EQ(build_on(8, fragments, "/r"), serial);
}

TEST(JvmMembers, KotlinMemberEdgesAreTheSameOnAnyNumberOfThreads) {
  constexpr int kFiles = 40;
  std::map<std::string, std::string> files;
  auto text = [](int i) {
    // Each g calls two functions from other files, and the modulo wraps at the end: g0 calls f1
    // and f7, g39 calls f0 and f6.
    return "fun f" + std::to_string(i) + "() = 1\n\nfun g" + std::to_string(i) + "() {\n  f" +
           std::to_string((i + 1) % kFiles) + "()\n  f" + std::to_string((i + 7) % kFiles) + "()\n}\n";
  };
  for (int i = 0; i < kFiles; ++i) files["k" + std::to_string(i) + "/F.kt"] = "package p\n\n" + text(i);
  tavolin::testing::KotlinRepo repo(files);
  std::vector<Fragment> fragments;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = repo.path() + "/k" + std::to_string(i) + "/F.kt";
    // The chunk spans the whole declaration text and overlaps the two function fragments after it,
    // so a call has an enclosing fragment as well as its own.
    fragments.push_back(code(path, text(i), 3, FragmentKind::Chunk));
    fragments.push_back(member(path, "f" + std::to_string(i), 3, "fun f" + std::to_string(i) + "() = 1\n"));
    fragments.push_back(code(path, text(i).substr(text(i).find("fun g")), 5, FragmentKind::Function, "g" + std::to_string(i)));
  }
  const auto serial = build_on(1, fragments, repo.path());
  EXPECT_TRUE(serial.second.contains(Pair{fragments[2].id.path_view(), 5, fragments[4].id.path_view(), 3, 0.65}));
  EXPECT_EQ(build_on(8, fragments, repo.path()), serial);
}

// The Java member pass runs over the pool: its map, identities in their order
// included, is the one a single thread writes.
TEST(JvmMembers, JavaCallEdgesAreTheSameOnAnyNumberOfThreads) {
  constexpr int kFiles = 30;
  std::vector<Fragment> fragments;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "/r/C" + std::to_string(i % 4) + ".java";
    const uint32_t line = static_cast<uint32_t>(1 + 3 * (i / 4));
    // Four steps ahead is the next member of the same file, so step0 calls step4 within C0.java.
    // Only the last four wrap round, and they name a member of another file: step26 in C2.java
    // calls step0 in C0.java.
    const std::string next = "step" + std::to_string((i + 4) % kFiles);
    fragments.push_back(member(path, "step" + std::to_string(i), line,
                               "void step" + std::to_string(i) + "() {\n  " + next + "();\n}\n"));
  }
  const auto serial = build_on(1, fragments, "/r");
  // Two empty maps would also be equal, so the serial one must hold something first.
  EXPECT_FALSE(serial.second.empty());
  EXPECT_EQ(build_on(8, fragments, "/r"), serial);
}

TEST(JvmDiscovery, TypeNamesForTwoHops) {
  // A names B, B names C and C names D, so D.java is three hops away and stays out. The lower-case
  // widget in A and W is there to show that discovery, unlike the type links, respects letter
  // case.
  MapCache cache({
      {"A.java", "class A { B b; widget w; }\n"},
      {"B.java", "class B { C c; }\n"},
      {"C.kt", "class C { val d: D }\n"},
      {"D.java", "class D {}\n"},
      {"W.java", "class W { widget w; }\n"},
      {"V.java", "class Widget {}\n"},
  });
  // The candidates are out of order, list B.java twice and include the changed A.java. The result
  // names B.java once and leaves out the changed file.
  std::vector<CandidateEntry> result =
      JVMEdgeBuilder().discover(entries({"A.java"}), entries({"D.java", "C.kt", "W.java", "B.java", "A.java", "V.java", "B.java"}),
                                std::nullopt, cache);
  EXPECT_EQ(paths_of(result), (std::vector<std::string>{"B.java", "C.kt"}));

  result = JVMEdgeBuilder().discover(entries({"W.java"}), entries({"V.java"}), std::nullopt, cache);
  EXPECT_TRUE(result.empty());  // "widget" is not "Widget"
  // The counterpart to the case above: with a capital W the mention does find the declaring file.
  MapCache mentions({{"M.java", "Widget w;\n"}, {"V.java", "class Widget {}\n"}});
  result = JVMEdgeBuilder().discover(entries({"M.java"}), entries({"V.java", "M.java"}), std::nullopt, mentions);
  EXPECT_EQ(paths_of(result), std::vector<std::string>{"V.java"});
}

// Here the link runs the other way: the changed file declares the type, and the candidates that
// import it are found. Far.java imports another type of the same package, which is not enough. The
// result comes in path order, not in the order of the candidates.
TEST(JvmDiscovery, ImportsOfADeclaredType) {
  MapCache cache({
      {"src/Widget.java", "package shop.model;\npublic class Widget {}\n"},
      {"k/Use.kt", "import shop.model.Widget\n"},
      {"j/Use.java", "import shop.model.Widget;\n"},
      {"j/Far.java", "import shop.model.Gadget;\n"},
  });
  std::vector<CandidateEntry> result = JVMEdgeBuilder().discover(
      entries({"src/Widget.java"}), entries({"j/Far.java", "k/Use.kt", "j/Use.java"}), std::nullopt, cache);
  EXPECT_EQ(paths_of(result), (std::vector<std::string>{"j/Use.java", "k/Use.kt"}));
}

TEST(JvmDiscovery, EachCandidateIsReadOnceAndAnEmptyHopEnds) {
  MapCache cache({{"A.java", "class A { B b; }\n"}, {"B.java", "class B {}\n"}, {"X.java", "class X {}\n"}});
  std::vector<CandidateEntry> result =
      JVMEdgeBuilder().discover(entries({"A.java"}), entries({"B.java", "X.java"}), std::nullopt, cache);
  EXPECT_EQ(paths_of(result), std::vector<std::string>{"B.java"});
  // One lookup each for A.java, B.java and X.java. The second hop must reuse the names taken from
  // X.java in the first and not read it again.
  EXPECT_EQ(cache.lookups, 3u);

  MapCache none({{"A.java", "class A {}\n"}, {"X.java", "class X {}\n"}});
  EXPECT_TRUE(JVMEdgeBuilder().discover(entries({"A.java"}), entries({"X.java"}), std::nullopt, none).empty());
  // A.java names nothing but itself, so the first hop finds no file and no second one follows.
  EXPECT_EQ(none.lookups, 2u);
}

// The pool's names are kept by blob id, a table per language: a repeat
// answers as the first reading did and reads only the changed file.
TEST(JvmDiscovery, ARepeatTakesEveryUnchangedFilesNamesFromTheRecord) {
  tavolin::testing::TempDir records;
  test_support::ScopedEnv cache_dir{"TAVOLIN_TOKEN_CACHE_DIR", records.path().c_str()};
  tavolin::testing::GitRepo repo;
  const std::map<std::string, std::string> files = {{"src/A.java", "package p;\nclass A { B b; }\n"},
                                                    {"src/B.java", "class B { C c; }\n"},
                                                    {"src/C.kt", "class C { val d: D }\n"},
                                                    {"src/D.scala", "class D\n"},
                                                    {"src/Use.scala", "import p.A\n"},
                                                    {"src/X.java", "class X {}\n"}};
  std::vector<std::string> candidates;
  for (const auto& [path, text] : files) {
    repo.write(path, text);
    // The changed file is the starting point and is kept out of the candidates.
    if (path != "src/A.java") candidates.push_back(repo / path);
  }
  // Names are kept by blob id, so the files have to be committed before a record can be found for
  // them.
  repo.commit("base");
  auto discover_in_repo = [&] {
    // Each run gets a new text cache, so a lower count in the second run cannot come from texts
    // the first one read.
    MapCache texts;
    std::vector<std::string> found = paths_of(JVMEdgeBuilder().discover(
        entries({repo / "src/A.java"}), entries(candidates), std::string_view(repo.path()), texts));
    return std::pair(found, texts.lookups);
  };
  // B.java is one hop away, C.kt is two, and Use.scala imports p.A. D.scala would take a third
  // hop, and nothing ties X.java to the others.
  const std::vector<std::string> expected = {repo / "src/B.java", repo / "src/C.kt", repo / "src/Use.scala"};
  // The first run reads all six files, the changed one included. The second reads only the changed
  // file and must still give the same answer.
  EXPECT_EQ(discover_in_repo(), std::pair(expected, files.size()));
  EXPECT_EQ(discover_in_repo(), std::pair(expected, size_t{1}));
}

TEST(JvmDiscovery, NothingWithoutAChangedJvmFile) {
  MapCache cache({{"a.py", "Widget\n"}, {"W.java", "class Widget {}\n"}});
  EXPECT_TRUE(JVMEdgeBuilder().discover(entries({"a.py"}), entries({"W.java"}), std::nullopt, cache).empty());
  // The builder must return before reading anything when no changed file is a JVM one; otherwise
  // every change in another language would pay for reading the candidates.
  EXPECT_EQ(cache.lookups, 0u);
}

}  // namespace
}  // namespace tavolin::edges::semantic::jvm
