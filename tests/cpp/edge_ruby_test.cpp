// The Ruby builder: requires, mixins and constant references.
#include <gtest/gtest.h>

#include <algorithm>

#include "edges/semantic/ruby.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::NameSet;
using semantic::ruby::RubyEdgeBuilder;
using testing::code;
using testing::weight_of;

EdgeMap build(const std::vector<types::Fragment>& fragments) {
  return RubyEdgeBuilder().build(fragments, std::string_view("/r"));
}

TEST(RubyEdges, FileTestAndExtractors) {
  // Recognition goes by extension, in either case, so Ruby files known by their whole name, such
  // as Gemfile, are refused.
  for (const char* path : {"a.rb", "A.RB", "tasks.rake", "x.gemspec"}) EXPECT_TRUE(semantic::ruby::is_ruby_file(path)) << path;
  for (const char* path : {"Gemfile", "Rakefile", "config.ru", "a.erb"}) EXPECT_FALSE(semantic::ruby::is_ruby_file(path)) << path;
  // A qualified class name keeps its last part, so Outer::Widget gives Widget. The method pattern
  // stops at the first character outside a word: "self.call" gives self and "valid?" gives valid.
  EXPECT_EQ(semantic::ruby::defined_names("class Outer::Widget\n  def self.call\n  def valid?\nmodule M"),
            (NameSet{"Widget", "self", "valid", "M"}));
  // Both kinds of require go into one set. The form with parentheses and the unquoted argument are
  // not picked up.
  EXPECT_EQ(semantic::ruby::required_paths("require 'foo'\nrequire_relative \"../x\"\nrequire('json')\nrequire path"),
            (NameSet{"foo", "../x"}));
}

TEST(RubyEdges, RequireLinksTheRequiredFile) {
  auto a = code("/r/lib/a.rb", 1, 2, "require 'foo'\nputs 1");
  // Two fragments of one file that differ in their last argument. The require must link to the one
  // given 5 and leave the other without an edge, so a file is reached through a single fragment.
  auto foo = code("/r/lib/foo.rb", 1, 1, "x = 1", 5);
  auto foo_small = code("/r/lib/foo.rb", 2, 2, "y = 2", 1);
  EdgeMap map = build({a, foo, foo_small});
  EXPECT_DOUBLE_EQ(*weight_of(map, a.id, foo.id), 0.65);
  EXPECT_DOUBLE_EQ(*weight_of(map, foo.id, a.id), 0.65 * 0.4);
  EXPECT_FALSE(weight_of(map, a.id, foo_small.id));

  auto self = code("/r/lib/a.rb", 1, 1, "require 'a'");
  auto elsewhere = code("/r/vendor/a.rb", 1, 1, "z = 3");
  EXPECT_TRUE(build({self, elsewhere}).empty());  // the own file matched: no name fallback

  // The required name is compared without case: "Foo" finds foo.rb at the full weight.
  auto upper = code("/r/lib/b.rb", 1, 1, "require \"Foo\"");
  EXPECT_DOUBLE_EQ(*weight_of(build({upper, foo}), upper.id, foo.id), 0.65);
}

TEST(RubyEdges, MixinsAndConstants) {
  // Three kinds of reference in one fragment: a qualified mixin, a second mixin after the comma,
  // and constants in plain code, one of them the class's own name.
  auto user = code("/r/app/user.rb", 1, 3, "class User\n  include Outer::Tracing, Enumerable\n  User.new(Render)\nend");
  auto tracing = code("/r/lib/tracing.rb", 1, 1, "module Outer::Tracing\nend");
  auto render = code("/r/lib/view.rb", 1, 1, "def render\nend");
  auto reopened = code("/r/lib/user_ext.rb", 1, 1, "class User\nend");
  auto enumerable = code("/r/lib/enum.rb", 1, 1, "module Enumerable\nend");
  EdgeMap map = build({user, tracing, render, reopened, enumerable});
  // Tracing is found by the last part of Outer::Tracing. The mixin weight 0.6 stands, not the 0.55
  // of a constant reference.
  EXPECT_DOUBLE_EQ(*weight_of(map, user.id, tracing.id), 0.6);
  EXPECT_DOUBLE_EQ(*weight_of(map, tracing.id, user.id), 0.6 * 0.4);
  // Render matches the method render, so constants are compared with defined names without regard
  // to case.
  EXPECT_DOUBLE_EQ(*weight_of(map, user.id, render.id), 0.55);
  EXPECT_DOUBLE_EQ(*weight_of(map, render.id, user.id), 0.55 * 0.4);
  EXPECT_FALSE(weight_of(map, user.id, reopened.id));  // User is its own name
  // Enumerable is only the second mixin name, yet still a constant reference.
  EXPECT_DOUBLE_EQ(*weight_of(map, user.id, enumerable.id), 0.55);

  // As a plain constant Widget would be skipped, being the fragment's own name. The mixin rule has
  // no such exception, so the edge to the other file stays.
  auto widget = code("/r/a.rb", 1, 2, "class Widget\n  include Widget\nend");
  auto other = code("/r/b.rb", 1, 1, "class Widget\nend");
  EXPECT_DOUBLE_EQ(*weight_of(build({widget, other}), widget.id, other.id), 0.6);

  // A constant is read as a whole word with its digits: Vec3 must not be cut down to Vec, nor
  // Sha256 to Sha.
  auto words = code("/r/c.rb", 1, 1, "Vec3 Sha256");
  auto vec = code("/r/d.rb", 1, 1, "class Vec\nclass Sha\nclass Base");
  EXPECT_FALSE(weight_of(build({words, vec}), words.id, vec.id));
  // The last part of a qualified constant is enough to reach the class Base.
  auto qualified = code("/r/e.rb", 1, 1, "ActiveRecord::Base");
  EXPECT_DOUBLE_EQ(*weight_of(build({qualified, vec}), qualified.id, vec.id), 0.55);
  // The Rakefile isn't taken as a Ruby file, so its require gives no edge.
  EXPECT_TRUE(build({code("/r/Rakefile", 1, 1, "require 'foo'"), code("/r/foo.rb", 1, 1, "")}).empty());
}

TEST(RubyEdges, DiscoverRelativeHitsThenNames) {
  // Beside a.rb lie util.rb and json.rb, which are the relative hits. b.rb lies there too but is a
  // starting file, so it is left out. "Foo" differs in case from foo.rb and is found only by name.
  testing::MapCache cache({{"/r/lib/a.rb", "require_relative 'util'\nrequire 'json'\nrequire 'b'\nrequire \"Foo\""}});
  auto found = RubyEdgeBuilder().discover(
      testing::entries({"/r/lib/a.rb", "/r/lib/b.rb"}),
      testing::entries({"/r/vendor/json/parser.rb", "/r/lib/util.rb", "/r/lib/json.rb", "/r/lib/b.rb", "/r/lib/foo.rb",
                        "/r/json", "/r/other.rb"}),
      std::string_view("/r"), cache);
  std::vector<std::string> paths = testing::paths_of(found);
  // Must be an ASSERT, as the sort below reaches two elements into the vector. After those two,
  // the name matches follow in candidate order.
  ASSERT_EQ(paths.size(), 5u);
  std::sort(paths.begin(), paths.begin() + 2);  // relative hits of one file: any order
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/lib/json.rb", "/r/lib/util.rb", "/r/vendor/json/parser.rb",
                                             "/r/lib/foo.rb", "/r/json"}));
  testing::MapCache none;
  EXPECT_TRUE(RubyEdgeBuilder()
                  .discover(testing::entries({"/r/a.py"}), testing::entries({"/r/lib/foo.rb"}), std::string_view("/r"), none)
                  .empty());
}

}  // namespace
}  // namespace tavolin::edges
