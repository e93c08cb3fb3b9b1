/*
 * Checks how uses in Kotlin code are tied to declarations, on small repositories whose sources are
 * written inline. The receiver tests pick a use by name and line from a file's facts and ask for
 * the type of what stands before the dot. The binding tests look up a target by the line of its
 * declaration, then fold the uses within a line range of some file into one evidence: Bound,
 * Unresolved with a reason, or no verdict at all. Lines are 1-based and count the embedded source,
 * so inserting a source line means renumbering the expectations below it.
 */
#include <gtest/gtest.h>

#include "kotlin_bindings/binding.hpp"
#include "kotlin_bindings/receivers.hpp"
#include "kotlin_bindings/resolver.hpp"
#include "kotlin_test_support.hpp"

namespace tavolin {
namespace {

using bindings::BindingEvidence;
using bindings::Verdict;
using facts::kotlin::KotlinReference;
using kotlin_bindings::KotlinSymbol;
using kotlin_bindings::KotlinTypeRef;
using testing::KotlinRepo;

// Gives the first match, so two uses of one name on the same line cannot be told apart. The result
// refers into `facts`, which must outlive it.
const KotlinReference& use_of(const facts::kotlin::KotlinFacts& facts, std::string_view name, uint32_t line) {
  for (const KotlinReference& r : facts.references) {
    if (r.name == name && r.line == line) return r;
  }
  ADD_FAILURE() << "no use of " << name << " on line " << line;
  // Static, so the returned reference stays valid; the failure is already recorded and the caller
  // can go on with an empty record.
  static const KotlinReference kNone;
  return kNone;
}

// The tests pass the line where `name` is declared, not one where it is used. A failed lookup is
// recorded without stopping the test and yields an empty symbol.
KotlinSymbol symbol(KotlinRepo& repo, const std::string& path, const std::string& name, uint32_t line) {
  auto found = kotlin_bindings::resolve_name_at(repo.resolver(), path, name, line);
  EXPECT_TRUE(found) << name << " at " << path << ":" << line;
  return found ? *found : KotlinSymbol{};
}

// The type of the receiver of the use of `name` on `line`.
std::optional<KotlinTypeRef> receiver_type(KotlinRepo& repo, const std::string& path, std::string_view name,
                                           uint32_t line) {
  auto facts = kotlin_bindings::facts_for_path(repo.resolver(), path);
  EXPECT_TRUE(facts);
  // EXPECT_TRUE does not leave the function, so missing facts must be caught here before they are
  // dereferenced.
  if (!facts) return std::nullopt;
  // `use` refers into `*facts`, so `facts` has to stay alive until the call below returns.
  const KotlinReference& use = use_of(*facts, name, line);
  return kotlin_bindings::type_of_receiver(repo.resolver(), path, *facts, use.start_byte, use);
}

BindingEvidence bind(KotlinRepo& repo, const std::string& path, uint32_t first, uint32_t last, const KotlinSymbol& t) {
  return kotlin_bindings::bind_references(repo.resolver(), path, first, last, t);
}

// The reason is compared even when the caller gives none, so a Bound or absent verdict must also
// come with an empty reason.
void expect_evidence(const BindingEvidence& evidence, std::optional<Verdict> verdict, std::string_view reason = {}) {
  EXPECT_EQ(evidence.verdict, verdict);
  EXPECT_EQ(evidence.reason, reason);
}

TEST(KotlinReceivers, LocalsPathsAndCallResults) {
  KotlinRepo repo({{"R.kt",
                    "package r\n"
                    "class Repository {\n"
                    "  fun find(): Item = Item()\n"
                    "}\n"
                    "class Item\n"
                    "class LruCache { fun get(k: String) = 1 }\n"
                    "class Store {\n"
                    "  val cache: LruCache = LruCache()\n"
                    "  fun read(k: String) = this.cache.get(k)\n"
                    "}\n"
                    "class Widget { fun draw() {} }\n"
                    "fun make(): Widget = Widget()\n"
                    "fun use() {\n"
                    "  val repo = Repository()\n"
                    "  repo.find()\n"
                    "  make().draw()\n"
                    "  val n = 3\n"
                    "  n.inc()\n"
                    "}\n"}});
  EXPECT_EQ(receiver_type(repo, "R.kt", "find", 15), (KotlinTypeRef{"R.kt", "Repository", {}}));
  // Two steps: `this` is Store, and Store's property `cache` is declared as LruCache.
  EXPECT_EQ(receiver_type(repo, "R.kt", "get", 9), (KotlinTypeRef{"R.kt", "LruCache", {}}));
  // The receiver is itself a call, so its type is the declared return type of `make`.
  EXPECT_EQ(receiver_type(repo, "R.kt", "draw", 16), (KotlinTypeRef{"R.kt", "Widget", {}}));
  // `n` starts from the literal 3, which is neither a written type nor a call, so no type is
  // inferred.
  EXPECT_EQ(receiver_type(repo, "R.kt", "inc", 18), std::nullopt);
}

TEST(KotlinReceivers, ImplicitReceiversThroughInnerClassesAndCompanions) {
  KotlinRepo repo({{"O.kt",
                    "class Label { fun show() {} }\n"
                    "class Outer {\n"
                    "  val name: Label = Label()\n"
                    "  inner class In {\n"
                    "    fun f() { name.show() }\n"
                    "  }\n"
                    "  class Nested {\n"
                    "    fun g() { name.show() }\n"
                    "  }\n"
                    "  companion object {\n"
                    "    fun h() { name.show() }\n"
                    "  }\n"
                    "}\n"}});
  auto facts = kotlin_bindings::facts_for_path(repo.resolver(), "O.kt");
  ASSERT_TRUE(facts);
  auto receivers_at = [&](uint32_t line) {
    // The position of the use decides which classes surround it, so the lookup goes by start byte
    // and not by line.
    return kotlin_bindings::implicit_receivers("O.kt", facts->declarations, use_of(*facts, "show", line).start_byte);
  };
  // Innermost first. An `inner` class holds an instance of Outer, so Outer's members can be
  // reached without a qualifier too.
  EXPECT_EQ(receivers_at(5), (std::vector<KotlinTypeRef>{{"O.kt", "In", {"Outer"}}, {"O.kt", "Outer", {}}}));
  // Nested lacks `inner` and therefore has no Outer instance; Outer shows up only as the owner in
  // its name.
  EXPECT_EQ(receivers_at(8), (std::vector<KotlinTypeRef>{{"O.kt", "Nested", {"Outer"}}}));
  // A companion without a name is listed as "Companion", and like Nested it brings no Outer
  // instance.
  EXPECT_EQ(receivers_at(11), (std::vector<KotlinTypeRef>{{"O.kt", "Companion", {"Outer"}}}));
  // An offset beyond the end of the source lies in no class, which gives an empty list and not an
  // error.
  EXPECT_EQ(kotlin_bindings::implicit_receivers("O.kt", facts->declarations, 100000), std::vector<KotlinTypeRef>{});
  // `name` is not a member of In, so the type is found through the second implicit receiver,
  // Outer.
  EXPECT_EQ(receiver_type(repo, "O.kt", "show", 5), (KotlinTypeRef{"O.kt", "Label", {}}));
  // With Nested as the only implicit receiver, `name` cannot be found and the use has no receiver
  // type.
  EXPECT_EQ(receiver_type(repo, "O.kt", "show", 8), std::nullopt);
}

TEST(KotlinReceivers, ALocalDeclaredLaterIsNotSeen) {
  KotlinRepo repo({{"H.kt",
                    "class Item { fun use() {} }\n"
                    "class Other { fun use() {} }\n"
                    "class Holder {\n"
                    "  val item: Item = Item()\n"
                    "  fun f() {\n"
                    "    item.use()\n"
                    "    val item = Other()\n"
                    "    item.use()\n"
                    "  }\n"
                    "}\n"}});
  EXPECT_EQ(receiver_type(repo, "H.kt", "use", 6), (KotlinTypeRef{"H.kt", "Item", {}}));
  EXPECT_EQ(receiver_type(repo, "H.kt", "use", 8), (KotlinTypeRef{"H.kt", "Other", {}}));
}

TEST(KotlinReceivers, InferenceThroughMemberCallsNestsFourDeep) {
  // Only p1 has a written type. Each later property is initialized by calling `next()` on the one
  // before, so pN needs N - 1 inferences.
  std::string text = "class Node { fun next(): Node = this }\nclass Chain {\n  val p1: Node = Node()\n";
  for (int i = 2; i <= 6; ++i)
    text += "  val p" + std::to_string(i) + " = p" + std::to_string(i - 1) + ".next()\n";
  text += "  val n = 3\n}\n";
  KotlinRepo repo({{"C.kt", text}});
  const KotlinTypeRef chain{"C.kt", "Chain", {}}, node{"C.kt", "Node", {}};
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(kotlin_bindings::type_of_member(repo.resolver(), chain, "p" + std::to_string(i)), node) << i;
  // p5 goes through p4, p3 and p2 to reach p1, four inferences, and still gets Node; p6 needs a
  // fifth and gets no type.
  EXPECT_EQ(kotlin_bindings::type_of_member(repo.resolver(), chain, "p6"), std::nullopt);
  EXPECT_EQ(kotlin_bindings::type_of_member(repo.resolver(), chain, "n"), std::nullopt);
  // The depth counter lives on the resolver and is shared by its queries. It must be back at zero
  // even after p6 gave up, or later queries would start with less room.
  EXPECT_EQ(repo.resolver().inference_depth, 0u);
}

TEST(KotlinBinding, ImportedQualifiedAndHalfQualifiedTypes) {
  KotlinRepo repo({{"com/ui/Widget.kt", "package com.ui\nclass Widget\n"},
                   {"app/Use.kt", "package app\nimport com.ui.Widget\nfun f() {\n  Widget()\n}\n"},
                   {"app/Qualified.kt", "package app\nfun f() {\n  com.ui.Widget()\n}\n"},
                   {"app/Short.kt", "package app\nfun f() {\n  ui.Widget()\n}\n"}});
  const KotlinSymbol widget = symbol(repo, "com/ui/Widget.kt", "Widget", 2);
  expect_evidence(bind(repo, "app/Use.kt", 1, 5, widget), Verdict::Bound);
  // The full package path in front of the name does the work of an import.
  expect_evidence(bind(repo, "app/Qualified.kt", 1, 4, widget), Verdict::Bound);
  // `ui` is only the tail of the package `com.ui`, and a partial package path does not name the
  // class.
  expect_evidence(bind(repo, "app/Short.kt", 1, 4, widget), std::nullopt);
  expect_evidence(bind(repo, "app/Use.kt", 1, 2, widget), std::nullopt);
  // A path that is not in the repository gives no verdict and does not fail.
  expect_evidence(bind(repo, "missing.kt", 1, 9, widget), std::nullopt);
}

TEST(KotlinBinding, OverridesDispatchThroughTheSupertype) {
  KotlinRepo repo({{"S.kt",
                    "package s\n"
                    "interface Shape { fun area(): Double }\n"
                    "class Circle : Shape {\n"
                    "  override fun area(): Double = 1.0\n"
                    "}\n"
                    "fun use(shape: Shape, circle: Circle) {\n"
                    "  shape.area()\n"
                    "  circle.area()\n"
                    "}\n"},
                   {"N.kt",
                    "package n\n"
                    "open class Shape\n"
                    "class Circle : Shape() {\n"
                    "  fun area(): Double = 1.0\n"
                    "}\n"
                    "fun use(shape: Shape) {\n"
                    "  shape.area()\n"
                    "}\n"}});
  const KotlinSymbol area = symbol(repo, "S.kt", "area", 4);
  EXPECT_TRUE(area.declaration.is_override);
  // The receiver is typed as the interface, so the call may run Circle's override or another one;
  // the evidence stays open.
  expect_evidence(bind(repo, "S.kt", 7, 7, area), Verdict::Unresolved, "dispatch");
  // Here the receiver's own type is Circle, which declares the target.
  expect_evidence(bind(repo, "S.kt", 8, 8, area), Verdict::Bound);
  // In N.kt Shape has no `area` and Circle's is not an override, so a call on a Shape has no path
  // to it.
  expect_evidence(bind(repo, "N.kt", 7, 7, symbol(repo, "N.kt", "area", 4)), std::nullopt);
}

TEST(KotlinBinding, OverloadsAndCompanions) {
  KotlinRepo repo({{"L.kt",
                    "package l\n"
                    "class Logger {\n"
                    "  fun log(text: String) {}\n"
                    "  fun log(err: Throwable) {}\n"
                    "  fun run() { log(\"x\") }\n"
                    "}\n"
                    "class Box {\n"
                    "  companion object {\n"
                    "    fun create(): Box = Box()\n"
                    "  }\n"
                    "}\n"
                    "fun f() { Box.create() }\n"}});
  // Both `log` functions take one argument, so the argument count cannot pick between them.
  expect_evidence(bind(repo, "L.kt", 5, 5, symbol(repo, "L.kt", "log", 3)), Verdict::Unresolved, "overloaded");
  // The call is written on Box although `create` belongs to its companion; Kotlin lets the class
  // name stand for the companion.
  expect_evidence(bind(repo, "L.kt", 12, 12, symbol(repo, "L.kt", "create", 9)), Verdict::Bound);
}

TEST(KotlinBinding, WildcardImports) {
  KotlinRepo repo({{"a/Fn.kt", "package a\nfun helper() {}\n"},
                   {"b/Fn.kt", "package b\nfun other() {}\n"},
                   {"u/Two.kt", "package u\nimport a.*\nimport b.*\nfun f() { helper() }\n"},
                   {"u/One.kt", "package u\nimport a.*\nfun f() { helper() }\n"},
                   {"u/None.kt", "package u\nimport b.*\nfun f() { helper() }\n"}});
  const KotlinSymbol helper = symbol(repo, "a/Fn.kt", "helper", 2);
  // `helper` could come from either wildcard. The result stays open even though package b declares
  // no such function.
  expect_evidence(bind(repo, "u/Two.kt", 4, 4, helper), Verdict::Unresolved, "wildcard_import");
  // With a single wildcard import there is only one package it can bring the name from.
  expect_evidence(bind(repo, "u/One.kt", 3, 3, helper), Verdict::Bound);
  // Package a is not imported here, so the name cannot mean the target.
  expect_evidence(bind(repo, "u/None.kt", 3, 3, helper), std::nullopt);
}

TEST(KotlinBinding, EvidenceFoldsTheUsesOfARange) {
  // The two build files make app and core separate modules with no declared dependency. Use.kt has
  // the same package as the target, and also imports it under the alias W.
  KotlinRepo repo({{"app/build.gradle.kts", "\n"},
                   {"core/build.gradle.kts", "\n"},
                   {"core/src/Widget.kt", "package com.ui\nclass Widget\n"},
                   {"app/src/Use.kt",
                    "package com.ui\n"
                    "\n"
                    "import com.ui.Widget as W\n"
                    "\n"
                    "fun build() {\n"
                    "  val a = 1\n"
                    "  val b = 2\n"
                    "  val c = 3\n"
                    "  println(a + b + c)\n"
                    "  W()\n"
                    "  println(a)\n"
                    "  Widget()\n"
                    "  println(b)\n"
                    "  println(c)\n"
                    "  val w: W = make()\n"
                    "}\n"}});
  const KotlinSymbol widget = symbol(repo, "core/src/Widget.kt", "Widget", 2);
  const BindingEvidence evidence = bind(repo, "app/src/Use.kt", 1, 16, widget);
  expect_evidence(evidence, Verdict::Bound);
  EXPECT_EQ(evidence.lines, (std::vector<uint32_t>{10, 15}));
  EXPECT_FALSE(evidence.reference_only);
  // The plain name relies on the shared package, which reaches across modules only along a known
  // dependency.
  expect_evidence(bind(repo, "app/src/Use.kt", 12, 12, widget), Verdict::Unresolved, "project_dependency_unknown");
  const BindingEvidence type_only = bind(repo, "app/src/Use.kt", 13, 16, widget);
  expect_evidence(type_only, Verdict::Bound);
  EXPECT_TRUE(type_only.reference_only);
}

TEST(KotlinBinding, SelfUseLocalsAndVisibility) {
  KotlinRepo repo({{"settings.gradle.kts", ""},
                   {"one/build.gradle.kts", "\n"},
                   {"two/build.gradle.kts", "implementation(project(':one'))\n"},
                   {"one/W.kt",
                    "package w\n"
                    "fun walk() {\n"
                    "  walk()\n"
                    "}\n"
                    "fun other() {\n"
                    "  walk()\n"
                    "}\n"
                    "fun run() {}\n"
                    "fun f() {\n"
                    "  val run = { 1 }\n"
                    "  run()\n"
                    "  run\n"
                    "}\n"
                    "private fun secret() {}\n"
                    "internal class Inside\n"},
                   {"one/Same.kt", "package w\nfun g() { secret(); Inside() }\nfun k() { far() }\n"},
                   {"two/Far.kt", "package w\nfun h() { Inside() }\nfun far() { other() }\n"}});
  // The only use in the range is the recursive call, and uses inside the target's own body are not
  // counted.
  expect_evidence(bind(repo, "one/W.kt", 2, 4, symbol(repo, "one/W.kt", "walk", 2)), std::nullopt);
  const BindingEvidence walk = bind(repo, "one/W.kt", 1, 7, symbol(repo, "one/W.kt", "walk", 2));
  expect_evidence(walk, Verdict::Bound);
  EXPECT_EQ(walk.lines, std::vector<uint32_t>{6});
  expect_evidence(bind(repo, "one/W.kt", 9, 13, symbol(repo, "one/W.kt", "run", 8)), std::nullopt);
  // A private top-level function is visible only within its own file, even to the same package and
  // module.
  expect_evidence(bind(repo, "one/Same.kt", 2, 2, symbol(repo, "one/W.kt", "secret", 14)), std::nullopt);
  const KotlinSymbol inside = symbol(repo, "one/W.kt", "Inside", 15);
  expect_evidence(bind(repo, "one/Same.kt", 2, 2, inside), Verdict::Bound);
  // `internal` stops at the module border, although module two does depend on module one.
  expect_evidence(bind(repo, "two/Far.kt", 2, 2, inside), std::nullopt);
  // Same package across modules: only along a Gradle dependency.
  expect_evidence(bind(repo, "two/Far.kt", 3, 3, symbol(repo, "one/W.kt", "other", 5)), Verdict::Bound);
  // The dependency runs from two to one, so a use in one of something declared in two has nothing
  // to back it.
  expect_evidence(bind(repo, "one/Same.kt", 3, 3, symbol(repo, "two/Far.kt", "far", 3)), Verdict::Unresolved,
                  "project_dependency_unknown");
}

TEST(KotlinBinding, ExtensionsAndPackageQualifiedCalls) {
  KotlinRepo repo({{"ext/Ext.kt", "package ext\nfun String.shout(): String = this\nfun Item.name(): String = \"\"\n"
                                  "class Item { fun name(): String = \"\" }\n"},
                   {"u/Use.kt",
                    "package u\n"
                    "import ext.shout\n"
                    "import ext.name\n"
                    "import ext.Item\n"
                    "fun f(item: Item) {\n"
                    "  val name: String = \"x\"\n"
                    "  name.shout()\n"
                    "  item.name()\n"
                    "  mystery().shout()\n"
                    "}\n"},
                   {"app/util/Log.kt", "package app.util\nfun log() {}\n"},
                   {"q/Q.kt", "package q\nfun g() {\n  app.util.log()\n  other.util.log()\n}\n"}});
  const KotlinSymbol shout = symbol(repo, "ext/Ext.kt", "shout", 2);
  // The receiver is the local `name` with the written type String, which matches the extension's
  // receiver type.
  expect_evidence(bind(repo, "u/Use.kt", 7, 7, shout), Verdict::Bound);
  // `mystery` is declared nowhere, so the receiver's type is unknown. The imported extension could
  // still be meant, hence an open verdict and not an absent one.
  expect_evidence(bind(repo, "u/Use.kt", 9, 9, shout), Verdict::Unresolved, "receiver_unresolved");
  // The member of the receiver's type wins over the extension.
  expect_evidence(bind(repo, "u/Use.kt", 8, 8, symbol(repo, "ext/Ext.kt", "name", 3)), std::nullopt);
  const KotlinSymbol log = symbol(repo, "app/util/Log.kt", "log", 2);
  expect_evidence(bind(repo, "q/Q.kt", 3, 3, log), Verdict::Bound);
  // The path ends in `util.log` like the target's, but the whole package has to match.
  expect_evidence(bind(repo, "q/Q.kt", 4, 4, log), std::nullopt);
}

TEST(KotlinBinding, ReferenceNamesTakeAliasesAndTheClassOfAConstructor) {
  KotlinRepo repo({{"k/K.kt", "package k\nclass K {\n  constructor(x: Int) {}\n}\n"}});
  const KotlinSymbol constructor = symbol(repo, "k/K.kt", "K", 3);
  ASSERT_EQ(constructor.declaration.kind, "constructor");
  // The first import path is the full name of the constructor: package k, class K, then K. The
  // second names only the class.
  std::vector<facts::kotlin::KotlinImport> imports = {{"k.K.K", std::string("Made"), 1, false},
                                                      {"k.K", std::string("Other"), 2, false}};
  // The alias Made belongs to the path that matches the symbol, while Other does not and is left
  // out. The name and the class name are both K, and the repeat is kept.
  EXPECT_EQ(kotlin_bindings::reference_names(imports, constructor), (std::vector<std::string>{"K", "K", "Made"}));
}

}  // namespace
}  // namespace tavolin
