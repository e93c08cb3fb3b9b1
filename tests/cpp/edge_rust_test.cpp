/*
 * Checks how Rust sources turn into weighted links between fragments, and how a changed Rust file
 * leads to related files. The first tests call the text helpers on their own: use paths, mod
 * lines, module names and call patterns. The next ones pass small sets of fragments through
 * build() to a fresh builder and compare weights, where a link that must be absent matters as much
 * as a weight. The budget and thread tests repeat that build under a budget that stops it and on
 * different thread counts. The discovery tests go through a MapCache, whose counters are read
 * after the request to see how many texts it cost.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <set>
#include <tuple>

#include "edges/semantic/rust_lang.hpp"
#include "git_fixture.hpp"
#include "scoped_env.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::semantic::rust_lang {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::links_from;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;

using Strings = std::unordered_set<std::string>;
using List = std::vector<std::string>;

// Passes no repository root, so module names come from the paths exactly as a test writes them.
// The builder is created anew for each call and carries nothing from one test to the next.
EdgeMap build(const std::vector<types::Fragment>& fragments) {
  return RustEdgeBuilder().build(fragments, std::nullopt);
}

// Repeats one definition in src/d0.rs, src/d1.rs and so on, so that a name is defined in exactly
// as many files as the caller asks for. The tests of the file cap depend on that count.
std::vector<types::Fragment> defined_in(int files, const std::string& definition) {
  std::vector<types::Fragment> out;
  for (int i = 0; i < files; ++i) out.push_back(code("src/d" + std::to_string(i) + ".rs", definition));
  return out;
}

TEST(RustToolkit, UsePathsReexportsAndModuleDeclarations) {
  // A path ends before the brace, so a group leaves its prefix with the trailing colons and none
  // of its members.
  EXPECT_EQ(extract_use_paths("use std::collections::{HashMap, HashSet};\n"), Strings{"std::collections::"});
  // An indented use line counts, and the star is cut off like a brace. The pub use line is absent
  // here because re-exports are collected by a function of their own.
  EXPECT_EQ(extract_use_paths("use crate::a::b;\n    use super::*;\npub use a::b;\n"),
            (Strings{"crate::a::b", "super::"}));
  // Re-exports come back as a list in text order, so the repeated a::b stays twice, whereas the
  // other two extractors return sets.
  EXPECT_EQ(extract_pub_uses("pub use a::b;\npub use a::b;\npub use a::{b, c};\n"), (List{"a::b", "a::b", "a::"}));
  // A plain pub is accepted before mod, but pub(crate) is not, and neither is a mod that follows
  // an attribute on its line. An inline module with a body counts as a declaration, which is why
  // tests is in the result.
  EXPECT_EQ(extract_mod_declarations("pub(crate) mod baz;\n#[cfg(test)] mod t;\nmod tests{\npub mod net;\n"),
            (Strings{"tests", "net"}));
}

// In "a a b a" the third match is b, which leaves group one unset. Collection ends there, so the
// last a is not returned although it would match.
TEST(RustToolkit, CollectCaptureTextsStopsAtAMatchWithoutGroupOne) {
  util::Regex pattern("(a)|b");
  EXPECT_EQ(collect_capture_texts(pattern, "a a b a"), (List{"a", "a"}));
  EXPECT_EQ(collect_capture_texts(pattern, "xyz"), List{});
}

// A file called mod.rs or lib.rs takes the name of its directory, other files take their stem, and
// the result is lower-cased. With no usable directory, as in lib.rs, ./lib.rs or ../mod.rs, the
// stem is the name after all. src/main.rs stays main, since main.rs gets no such treatment.
TEST(RustToolkit, ModuleNames) {
  struct Case {
    const char* path;
    const char* module;
  };
  for (const Case& c : {Case{"src/net/mod.rs", "net"}, Case{"src/Net/Mod.rs", "net"}, Case{"src/lib.rs", "src"},
                        Case{"lib.rs", "lib"}, Case{"./lib.rs", "lib"}, Case{"src/main.rs", "main"},
                        Case{"src/Net.rs", "net"}, Case{"a/b/MOD.rs", "b"}, Case{"a/B/lib.rs", "b"},
                        Case{"a/b/module.rs", "module"}, Case{"../mod.rs", "mod"}})
    EXPECT_EQ(module_name_of(c.path, std::nullopt), c.module) << c.path;
  // Below a root, the checkout's folder names nothing.
  for (const Case& c : {Case{"/w/net/lib.rs", "lib"}, Case{"/w/net/mod.rs", "mod"}, Case{"/w/net/src/lib.rs", "src"},
                        Case{"/w/net/a/mod.rs", "a"}, Case{"/elsewhere/x/lib.rs", "x"}})
    EXPECT_EQ(module_name_of(c.path, "/w/net"), c.module) << c.path;
}

TEST(RustToolkit, CallAndImplPatterns) {
  std::vector<std::string> calls;
  // The text mixes a plain call, a path call with type arguments, a method call, a comparison and
  // a keyword before a parenthesis. The comparison has no parenthesis and gives nothing.
  const std::string text = "foo(1); Vec::<T>::new(); x.map(f); a<b; if(x)";
  // The match is given the text again to cut out its group, so it has to be the same string that
  // was searched.
  CALL_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) { calls.emplace_back(*m.group(text, 1)); });
  EXPECT_EQ(calls, (List{"foo", "new", "map", "if"}));
  // The pattern itself lets "if" through, as the list above shows, so a user of the pattern needs
  // this set to tell keywords from calls.
  EXPECT_TRUE(RUST_KEYWORDS->contains("if"));
  // Pins the size of the set: a keyword added or removed has to be matched by a change here.
  EXPECT_EQ(RUST_KEYWORDS->size(), 61u);
  std::optional<util::RegexMatch> m = IMPL_FOR_PATTERN->find("impl<T> Iterator for It<T> {}");
  // Ends the test when nothing was found, since the next line dereferences the optional.
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->group("impl<T> Iterator for It<T> {}", 1), "Iterator");
  EXPECT_FALSE(IMPL_FOR_PATTERN->find("impl<T: Clone> From<T> for Bar {}"));
}

// Both texts would read as Rust, but the paths end in .go and .py, so the extension decides and
// the text is not considered.
TEST(RustEdges, WithoutRustFragmentsTheMapIsEmpty) {
  EXPECT_TRUE(build({code("a.go", "use crate::b;\n"), code("b.py", "mod a;\n")}).empty());
}

// The path crate::net::Client names module net, which src/net.rs and src/net/mod.rs both stand
// for, so the user links to both at full weight. The way back carries 0.4 of the forward weight:
// 0.65 * 0.4 = 0.26.
TEST(RustEdges, UseLinesReachBothModuleFiles) {
  types::Fragment file = code("src/net.rs", "pub fn connect() {}\n");
  types::Fragment dir = code("src/net/mod.rs", "pub fn listen() {}\n");
  types::Fragment user = code("src/main.rs", "use crate::net::Client;\n");
  EdgeMap map = build({file, dir, user});
  EXPECT_DOUBLE_EQ(*weight_of(map, user, file), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, file, user), 0.26);
  EXPECT_DOUBLE_EQ(*weight_of(map, user, dir), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, dir, user), 0.26);
}

// Unlike a use line, a mod line looks for a file whose own name is net. The directory plays no
// part, so deep/tree/net.rs is linked as strongly as src/net.rs, while src/net/mod.rs is left out
// even though its module name is net.
TEST(RustEdges, ModDeclarationsReachOnlyTheFileNamedAfterTheModule) {
  types::Fragment file = code("src/net.rs", "pub fn connect() {}\n");
  types::Fragment dir = code("src/net/mod.rs", "pub fn listen() {}\n");
  types::Fragment other = code("deep/tree/net.rs", "pub fn other() {}\n");
  types::Fragment root = code("src/lib.rs", "mod net;\n");
  EdgeMap map = build({file, dir, other, root});
  EXPECT_DOUBLE_EQ(*weight_of(map, root, file), 0.7);
  EXPECT_DOUBLE_EQ(*weight_of(map, root, other), 0.7);
  EXPECT_FALSE(weight_of(map, root, dir));
}

// Nine files define the trait, a number at which plain calls no longer link, yet the impl reaches
// all nine.
TEST(RustEdges, TraitImplsLinkBeyondTheFileCap) {
  std::vector<types::Fragment> fragments = defined_in(9, "pub trait Display {}\n");
  fragments.push_back(code("src/money.rs", "impl Display for Money {}\n"));
  EdgeMap map = build(fragments);
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(*weight_of(map, fragments.back(), fragments[i]), 0.65);
}

// A called name links while at most eight files define it. With a ninth the name counts as too
// common, and the caller gets no link to any of them rather than to the first eight.
TEST(RustEdges, CallsOfNamesDefinedInNineFilesLinkNothing) {
  for (int files : {8, 9}) {
    std::vector<types::Fragment> fragments = defined_in(files, "pub fn tick() {}\n");
    fragments.push_back(code("src/user.rs", "tick();\n"));
    EdgeMap map = build(fragments);
    // Comparing optionals tells a missing link from a link with another weight; at nine files the
    // expected value is no link at all.
    for (int i = 0; i < files; ++i)
      EXPECT_EQ(weight_of(map, fragments.back(), fragments[i]), files == 8 ? std::optional(0.6) : std::nullopt);
  }
  // Types and functions share the count.
  std::vector<types::Fragment> mixed = defined_in(5, "pub fn tick() {}\n");
  // Four Tick types join the five tick functions, which makes nine files for one name once case is
  // ignored. Neither group would pass the cap of eight alone.
  for (int i = 0; i < 4; ++i) mixed.push_back(code("src/t" + std::to_string(i) + ".rs", "pub struct Tick;\n"));
  mixed.push_back(code("src/user.rs", "tick();\n"));
  EXPECT_FALSE(links_from(build(mixed), mixed.back()));
}

// A method call names no type, so x.len() links to the len of its own file and not to the one in
// src/b.rs. The trailing numbers keep the three fragments of src/a.rs apart, so caller and
// definitions are separate ends of a link.
TEST(RustEdges, MethodCallsStayInTheirFile) {
  types::Fragment here = code("src/a.rs", "fn len(&self) -> usize { 0 }\n", 1);
  types::Fragment caller = code("src/a.rs", "let n = x.len();\nlet m = Self::new();\n", 10);
  types::Fragment maker = code("src/a.rs", "pub fn new() -> Self { Self }\n", 20);
  types::Fragment there = code("src/b.rs", "fn len(&self) -> usize { 1 }\npub fn new() -> Self { Self }\n");
  EdgeMap map = build({here, caller, maker, there});
  EXPECT_DOUBLE_EQ(*weight_of(map, caller, here), 0.6);
  EXPECT_DOUBLE_EQ(*weight_of(map, caller, maker), 0.65);  // Self::new, a path pair
  EXPECT_FALSE(weight_of(map, caller, there));
}

// Two files define tick, so a definition misread as a call would show up as a link between them.
// The third file reaches tick through super:: and has no tick of its own, which leaves it without
// a link.
TEST(RustEdges, DefinitionsAndPathCallsAreNotPlainCalls) {
  types::Fragment def = code("src/a.rs", "pub fn tick() {}\n");
  types::Fragment other = code("src/b.rs", "pub fn tick() {}\n");
  types::Fragment path_call = code("src/c.rs", "super::tick();\n");
  EdgeMap map = build({def, other, path_call});
  EXPECT_FALSE(weight_of(map, def, other));  // pub fn tick( is no call
  EXPECT_FALSE(weight_of(map, path_call, def));  // super:: resolves in its own file only
}

// a::b links the definitions of b in every file of module a (the own file
// for self and super), whichever files define b elsewhere; with none, the
// files of module a.
TEST(RustEdges, PathPairsLinkTheDefinitionsOfTheirModule) {
  // The position of a fragment in this list is the number used in the table of links below.
  const std::vector<types::Fragment> fragments{
      code("src/shapes.rs", "pub fn new() {}\n"),           // 0: module shapes
      code("src/other/shapes.rs", "pub fn new() {}\n"),     // 1: module shapes
      code("src/geo.rs", "pub fn new() {}\n"),              // 2: module geo
      code("src/x/geo.rs", "pub fn new() {}\n"),            // 3: module geo
      code("src/app.rs", "Shapes::new();\n"),               // 4
      code("src/geo.rs", "self::new();\n", 5),              // 5
      code("src/geo.rs", "geo::new();\n", 9),               // 6: its own module
      code("src/app.rs", "x::missing();\ngeo::gone();\n", 5),  // 7
  };
  EdgeMap map = build(fragments);
  // Each row reads from, to, and whether a link must exist. Fragment 5 says self::new and stays in
  // src/geo.rs, while fragment 6 in the same file says geo::new and reaches both geo files.
  // Fragment 7 asks for geo::gone, which no file defines, so it falls back to the files of geo.
  const std::tuple<size_t, size_t, bool> links[] = {
      {4, 0, true},  {4, 1, true},  {4, 2, false}, {4, 3, false},  //
      {5, 2, true},  {5, 3, false}, {5, 0, false},                 //
      {6, 2, true},  {6, 3, true},  {6, 0, false},                 //
      {7, 3, true},  {7, 0, false}, {7, 1, false},                 // geo's files, none of shapes
  };
  for (const auto& [from, to, linked] : links)
    EXPECT_EQ(weight_of(map, fragments[from], fragments[to]).has_value(), linked) << from << " -> " << to;
  EXPECT_DOUBLE_EQ(*weight_of(map, fragments[4], fragments[0]), 0.65);
}

// After the pub use, src/lib.rs answers to the name Settings as if it were a module of that name:
// a use path ending in it links at 0.65 and mod settings, in lower case, at 0.7. The two users sit
// in src/app, so lying beside lib.rs cannot account for their links.
TEST(RustEdges, ReexportsLinkAndThenStandForTheirItem) {
  types::Fragment lib = code("src/lib.rs", "pub use crate::config::Settings;\n");
  types::Fragment config = code("src/config.rs", "pub struct Settings {}\n");
  types::Fragment user = code("src/app/main.rs", "use crate::Settings;\n");
  types::Fragment declarer = code("src/app/other.rs", "mod settings;\n");
  EdgeMap map = build({lib, config, user, declarer});
  EXPECT_DOUBLE_EQ(*weight_of(map, lib, config), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, user, lib), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, declarer, lib), 0.7);
}

TEST(RustEdges, CrateRootsTieTheFilesDirectlyBesideThem) {
  types::Fragment lib = code("src/lib.rs", "// crate\n");
  types::Fragment a = code("src/a.rs", "// a\n");
  types::Fragment b = code("src/b.rs", "// b\n");
  types::Fragment nested = code("src/sub/c.rs", "// c\n");
  types::Fragment top_lib = code("lib.rs", "// top\n");
  types::Fragment top = code("main.rs", "// main\n");
  EdgeMap map = build({lib, a, b, nested, top_lib, top});
  for (const types::Fragment* f : {&a, &b}) {
    EXPECT_DOUBLE_EQ(*weight_of(map, lib, *f), 0.05);
    EXPECT_DOUBLE_EQ(*weight_of(map, *f, lib), 0.02);
  }
  EXPECT_FALSE(weight_of(map, lib, nested));
  EXPECT_DOUBLE_EQ(*weight_of(map, top_lib, top), 0.05);
  EXPECT_FALSE(weight_of(map, top_lib, a));
  EXPECT_FALSE(links_from(map, nested));
}

// Fragment 0 defines helper and Shape, and 1 to 297 do nothing but call helper. The last two also
// carry a re-export and an impl, placed beyond the point where the budget stops the calls.
TEST(RustEdges, StopAtTheSecondPollKeepsImplAndReexportEdges) {
  std::vector<types::Fragment> fragments{code("src/def.rs", "pub fn helper() {}\npub trait Shape {}\n")};
  for (int i = 1; i < 298; ++i) fragments.push_back(code("src/u" + std::to_string(i) + ".rs", "helper();\n"));
  fragments.push_back(code("src/u298.rs", "pub use crate::def::helper;\nhelper();\n"));
  fragments.push_back(code("src/u299.rs", "impl Shape for Circle {}\nhelper();\n"));
  resource::BudgetHandle budget = edges::testing::budget_stopping_at_second_poll();
  EdgeMap map;
  {
    resource::BudgetScope scope(budget);
    map = build(fragments);
  }
  const types::Fragment& def = fragments[0];
  // Calls up to fragment 255 were linked before the second poll, those from 256 on were not.
  for (int i = 1; i < 298; ++i) EXPECT_EQ(weight_of(map, fragments[i], def).has_value(), i < 256) << i;
  // The weights show which step made the links: 0.65 belongs to the re-export and the impl,
  // whereas a call of helper would have given 0.6.
  EXPECT_DOUBLE_EQ(*weight_of(map, fragments[298], def), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, fragments[299], def), 0.65);
  EXPECT_TRUE(budget->stopped());
}

using Pair = edges::testing::MapPair;

// Wraps the whole build, so two results differ in nothing but the number of threads.
edges::testing::ThreadedMap build_on(int threads, const std::vector<types::Fragment>& fragments) {
  return edges::testing::map_on(threads, [&] { return build(fragments); });
}

// The reference pass runs over the pool: the map, identities in their order
// included, is the one a single thread writes.
TEST(RustEdges, TheMapIsTheSameOnAnyNumberOfThreads) {
  constexpr int kFiles = 700;
  std::vector<types::Fragment> fragments;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i), next = std::to_string((i + 1) % kFiles);
    // Seven files share each far target: files 0 and 100 both get 3, because 7 * 100 + 3 is 703
    // and 703 % 700 is 3. Links from distant files thus meet at one definition.
    const std::string far = std::to_string((i * 7 + 3) % kFiles);
    // For i = 10 this is src/m1/f10.rs, which uses crate::f11::Item11, defines Item10 and run10,
    // and calls run73, f11::run11 and Item73::new. The references therefore mix use lines, plain
    // calls and path pairs.
    fragments.push_back(code("src/m" + std::to_string(i % 9) + "/f" + n + ".rs",
                             "use crate::f" + next + "::Item" + next + ";\npub struct Item" + n + ";\npub fn run" + n +
                                 "() { run" + far + "(); f" + next + "::run" + next + "(); Item" + far + "::new(); }\n"));
  }
  const auto serial = build_on(1, fragments);
  // Without a lower bound two empty maps would also compare equal.
  EXPECT_GT(serial.second.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(build_on(8, fragments), serial);
}

// --- discovery ---------------------------------------------------------------

List discover(const std::vector<std::string>& changed, const std::vector<std::string>& candidates,
              MapCache& cache) {
  // The cache is the caller's, so a test can read its counters once the request is done.
  return paths_of(RustEdgeBuilder().discover(entries(changed), entries(candidates), std::nullopt, cache));
}

// One file declares net and one uses it. The file with mod Net; is left out, since the spelling of
// a declared module has to match here. The result is in path order, not in the order of the
// candidates.
TEST(RustDiscovery, FilesThatDeclareOrUseTheChangedModule) {
  MapCache cache({{"src/lib.rs", "mod net;\n"},
                  {"src/shout.rs", "mod Net;\n"},
                  {"src/user.rs", "use crate::net::Client;\n"},
                  {"src/none.rs", "fn main() {}\n"}});
  EXPECT_EQ(discover({"src/net.rs"}, {"src/shout.rs", "src/user.rs", "src/none.rs", "src/lib.rs"}, cache),
            (List{"src/lib.rs", "src/user.rs"}));
}

// From a.rs the first hop finds b.rs and the second c.rs; d.rs would take a third. The changed
// file itself is not reported.
TEST(RustDiscovery, TwoHopsAlongUsePaths) {
  MapCache cache({{"a.rs", "use crate::b;\n"}, {"b.rs", "use crate::c;\n"}, {"c.rs", "use crate::d;\n"}, {"d.rs", ""}});
  EXPECT_EQ(discover({"a.rs"}, {"d.rs", "c.rs", "b.rs", "a.rs"}, cache), (List{"b.rs", "c.rs"}));
}

// Paths are compared component by component: the directory a sorts before the file a.rs, so
// a/c/d.rs precedes it. As plain strings a.rs would come first, because a dot sorts before a
// slash. The two changed files name each other but are dropped, and so is notes.txt despite mod
// notes.
TEST(RustDiscovery, SortedByComponentsWithoutChangedOrOtherFiles) {
  MapCache cache({{"x.rs", "mod a;\nmod b;\nmod d;\nmod y;\nmod notes;\n"}, {"y.rs", "mod x;\n"}});
  EXPECT_EQ(discover({"x.rs", "y.rs"}, {"a.rs", "a/c/d.rs", "x.rs", "notes.txt", "a/b.rs", "y.rs"}, cache),
            (List{"a/b.rs", "a/c/d.rs", "a.rs"}));
}

// The Rust candidates are asked for at once; the hops then read no text.
TEST(RustDiscovery, TheRustCandidatesAreAskedAheadAtOnce) {
  MapCache cache({{"a.rs", "use crate::b;\n"}, {"b.rs", "use crate::c;\nmod c;\n"}, {"c.rs", "fn c() {}\n"}});
  EXPECT_EQ(discover({"a.rs"}, {"c.rs", "notes.md", "b.rs", "a.rs", "gone.rs"}, cache), (List{"b.rs", "c.rs"}));
  // One request holds the Rust candidates in the order given. The Markdown file is filtered out
  // beforehand, while gone.rs is asked for although the cache has no text for it.
  EXPECT_EQ(cache.read_aheads, (std::vector<List>{{"c.rs", "b.rs", "a.rs", "gone.rs"}}));
  // Four lookups for four Rust candidates: following the hops added none.
  EXPECT_EQ(cache.lookups, 4u);
}

// A repeat takes every candidate's use paths and modules from the facts
// table: it reads no text and finds what the first request found.
TEST(RustDiscovery, ARepeatReadsNoTextAndFindsTheSame) {
  // A fresh directory for the facts table makes the first pass start empty, whatever earlier runs
  // stored elsewhere. It is declared before the variable that points to it and so outlives it.
  tavolin::testing::TempDir cache_dir;
  test_support::ScopedEnv cache_env("TAVOLIN_TOKEN_CACHE_DIR", cache_dir.path().c_str());
  tavolin::testing::GitRepo repo;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/net.rs", "pub fn send() {}\n"},
      {"src/lib.rs", "mod net;\nuse crate::util::{a, b};\n"},
      {"src/user.rs", "use crate::net::Client;\n"},
      {"src/util.rs", "mod deep;\n"},
      {"src/deep.rs", ""}};
  List candidates;
  for (const auto& [path, text] : files) {
    repo.write(path, text);
    candidates.push_back(repo / path);
  }
  repo.commit("base");
  // src/util.rs is here because src/lib.rs uses it, one hop further on. src/deep.rs is not, as a
  // mod line in src/util.rs is its sole mention.
  const List expected{repo / "src/lib.rs", repo / "src/user.rs", repo / "src/util.rs"};
  // The first pass reads all five candidates, the second must read none and still return the same
  // paths.
  for (size_t reads : {candidates.size(), size_t{0}}) {
    // A new, empty cache for each pass, so the zero of the second cannot come from texts the first
    // one loaded.
    MapCache cache;
    EXPECT_EQ(paths_of(RustEdgeBuilder().discover(entries({repo / "src/net.rs"}), entries(candidates),
                                                  std::string_view(repo.path()), cache)),
              expected);
    EXPECT_EQ(cache.lookups, reads);
  }
}

// The candidate is a Rust file, but with a.go as the one changed file the request ends before any
// lookup.
TEST(RustDiscovery, WithoutAChangedRustFileNothingIsRead) {
  MapCache cache({{"a.rs", "mod b;\n"}});
  EXPECT_TRUE(discover({"a.go"}, {"a.rs"}, cache).empty());
  EXPECT_EQ(cache.lookups, 0u);
}

}  // namespace
}  // namespace tavolin::edges::semantic::rust_lang
