// The Perl builder: use and require, inheritance, method calls and identifiers.
#include <gtest/gtest.h>

#include "edges/semantic/perl.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::perl;
using semantic::NameSet;
using testing::discovered;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

// The extension decides: .pl, .pm and .t count in either case, and a script without an extension
// is not recognised.
TEST(PerlEdges, FilesAndLoadedModules) {
  for (const char* path : {"a.pl", "Lib/Foo.PM", "t/basic.t"}) EXPECT_TRUE(is_perl_file(path)) << path;
  for (const char* path : {"a.pod", "a.cgi", "app.psgi", "script"}) EXPECT_FALSE(is_perl_file(path)) << path;
  struct Case {
    const char* text;
    NameSet modules;
  };
  const Case cases[] = {
      {"use strict;\nuse warnings;\nuse lib 'lib';\nuse Data::Dumper;\n", {}},
      {"use data::dumper;\n", {"data::dumper"}},
      {"use Foo::Bar;\n", {"Foo::Bar"}},
      {"require \"lib/Util.pl\";\nrequire Foo::Bar;\nrequire $path;\n", {"lib/Util.pl", "Foo::Bar"}},
      {"require 'strict';\n", {"strict"}},  // require operands skip the pragma test
      {"use 5.010;\n", {"5"}},
      {"use strict; use POSIX;\n", {}},
      {"  use parent -norequire, 'Shape::Base';\n", {"parent"}},
  };
  for (const Case& c : cases) EXPECT_EQ(used_modules(c.text), c.modules) << c.text;
  EXPECT_EQ(last_component("Foo::Bar"), "Bar");
  EXPECT_EQ(last_component("Foo"), "Foo");
  // An anonymous sub has no name to record. Indentation is allowed, and the brace may follow the
  // name directly.
  EXPECT_EQ(sub_names("sub run {\n  my $f = sub { 1 };\n}\n  sub Go{}\n"), (NameSet{"run", "Go"}));
}

// Two main strengths are at work: 0.65 for loaded modules and quoted parent classes, 0.55 for
// identifiers that match a package or sub. A pair reached by both keeps the larger.
TEST(PerlEdges, UsesInheritanceMethodsAndIdentifiers) {
  auto bar_file = fragment("/r/lib/Foo/Bar.pm", "package Foo::Bar;\nsub render { 1 }\nsub go { 1 }\n");
  auto base = fragment("/r/lib/Shape/Base.pm", "package Shape::Base;\nsub new { 1 }\n");
  auto animal = fragment("/r/lib/Animal.pm", "package Animal;\nsub new { 1 }\n");
  auto a_pkg = fragment("/r/lib/A.pm", "package A;\n");
  auto b_pkg = fragment("/r/lib/B.pm", "package B;\n");
  auto util = fragment("/r/lib/Util.pl", "1;\n");
  auto user = fragment("/r/bin/app.pl", "use Foo::Bar;\nrequire \"lib/Util.pl\";\n");
  auto parent = fragment("/r/lib/Square.pm", "use parent -norequire, 'Shape::Base';\n");
  // No file here is called parent. The directory name is what "use parent" can match.
  auto parent_dir = fragment("/r/vendor/parent/lib.pm", "1;\n");
  auto isa = fragment("/r/lib/Dog.pm", "our @ISA = ('Animal');\nuse base qw(Shape::Base);\n");
  auto two = fragment("/r/lib/C.pm", "use parent 'A', 'B';\n");
  // This fragment calls run and also defines it. Names a fragment defines are not looked up
  // elsewhere, so it gets no edge to other_run.
  auto runner = fragment("/r/lib/Runner.pm", "sub run { $self->run }\n");
  auto other_run = fragment("/r/lib/Other.pm", "sub run { 1 }\n");
  auto caller = fragment("/r/t/run.t", "$x->run;\nmy $o = BAR;\n");
  std::vector<types::Fragment> all{bar_file, base, animal, a_pkg, b_pkg, util, user, parent, parent_dir,
                                   isa, two, runner, other_run, caller};
  EdgeMap map = PerlEdgeBuilder().build(all, kRoot);
  EXPECT_DOUBLE_EQ(weight(map, user, util), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, util, user), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, user, bar_file), 0.55);  // "Bar" names no file Bar.pm; the identifier Bar links
  EXPECT_DOUBLE_EQ(weight(map, parent, base), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, base, parent), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, parent, parent_dir), 0.65);  // "parent" is loaded like a module
  EXPECT_DOUBLE_EQ(weight(map, isa, animal), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, isa, base), 0.55);  // qw() lists hold no quote: only the identifier Base
  EXPECT_DOUBLE_EQ(weight(map, two, a_pkg), 0.65);
  // Only the first quoted class after "use parent" is read, and the single letter B makes no
  // identifier link to fall back on.
  EXPECT_DOUBLE_EQ(weight(map, two, b_pkg), 0.0);
  EXPECT_DOUBLE_EQ(weight(map, runner, other_run), 0.0);  // run is its own sub
  // The caller defines no run of its own, so the call reaches both fragments that do. Nothing
  // tells which class $x belongs to.
  EXPECT_DOUBLE_EQ(weight(map, caller, runner), 0.55);
  EXPECT_DOUBLE_EQ(weight(map, caller, other_run), 0.55);
  EXPECT_DOUBLE_EQ(weight(map, caller, bar_file), 0.55);  // the identifier BAR names package Foo::Bar
}

// A method call is worth 0.5 and an identifier 0.55, so the method weight shows only where the
// identifier rule does not apply. That takes a two-letter name: go stays at 0.5, while render
// matches both rules and ends at 0.55.
TEST(PerlEdges, MethodWeightStandsAloneForShortNames) {
  auto subs = fragment("/r/lib/W.pm", "sub render { 1 }\nsub go { 1 }\n");
  auto render = fragment("/r/a.pl", "$self->render;\n");
  auto go = fragment("/r/b.pl", "$w->go;\n");
  // An arrow followed by a brace, a bracket or a parenthesis is a dereference, not a method call.
  // The key go inside the braces must therefore not link to sub go.
  auto hash = fragment("/r/c.pl", "$h->{go};\n$list->[0];\n$code->();\n");
  std::vector<types::Fragment> all{subs, render, go, hash};
  EdgeMap map = PerlEdgeBuilder().build(all, kRoot);
  EXPECT_DOUBLE_EQ(weight(map, render, subs), 0.55);
  // This is 0.55 * 0.4 as a double, written out in full.
  EXPECT_DOUBLE_EQ(weight(map, subs, render), 0.22000000000000003);
  EXPECT_DOUBLE_EQ(weight(map, go, subs), 0.5);
  EXPECT_DOUBLE_EQ(weight(map, subs, go), 0.5 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, hash, subs), 0.0);
  std::vector<types::Fragment> none{fragment("/r/a.py", "use Foo;\n")};
  EXPECT_TRUE(PerlEdgeBuilder().build(none, kRoot).empty());
}

TEST(PerlEdges, DiscoverLoadedModules) {
  EXPECT_EQ(discovered(PerlEdgeBuilder(), {"bin/a.pl"}, {"lib/Foo/Bar.pm", "lib/Foo.pm", "lib/Data/Dumper.pm"},
                       {{"bin/a.pl", "use Foo::Bar;\nuse Data::Dumper;\n"}}),
            std::vector<std::string>{});
  // "use Foo" accounts for lib/Foo.pm. The required path Foo/Bar.pm also brings in x/bar.PM, which
  // shares nothing but the file name, compared without case.
  EXPECT_EQ(discovered(PerlEdgeBuilder(), {"bin/a.pl"}, {"lib/Foo/Bar.pm", "lib/Foo.pm", "x/bar.PM"},
                       {{"bin/a.pl", "use Foo;\nrequire \"Foo/Bar.pm\";\n"}}),
            (std::vector<std::string>{"lib/Foo/Bar.pm", "lib/Foo.pm", "x/bar.PM"}));
  // The text would load Foo, but a changed file that is not Perl is not searched.
  EXPECT_TRUE(discovered(PerlEdgeBuilder(), {"a.py"}, {"lib/Foo.pm"}, {{"a.py", "use Foo;"}}).empty());
}

}  // namespace
}  // namespace tavolin::edges
