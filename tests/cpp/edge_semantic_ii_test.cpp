// The Clojure, Elixir, Lua, Erlang, Julia and dbt builders.
#include <gtest/gtest.h>

#include "edges/semantic/clojure.hpp"
#include "edges/semantic/dbt.hpp"
#include "edges/semantic/elixir.hpp"
#include "edges/semantic/erlang.hpp"
#include "edges/semantic/julia.hpp"
#include "edges/semantic/lua.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::NameSet;

using testing::discovered;
using testing::fragment;
using testing::weight;

// Fragment a requires my.app.db and calls into it, c merely shares the last segment of that name,
// and e calls two functions that d defines. The weights are checked first, then the extraction of
// names, then discovery.
TEST(ClojureEdges, NamespacesCallsAndFileTests) {
  using namespace semantic::clojure;
  // The extension is compared without regard to case.
  for (const char* path : {"a.clj", "a.cljs", "a.cljc", "a.edn", "A.CLJ"}) EXPECT_TRUE(is_clojure_file(path)) << path;
  // The last extension decides, so a .clj in the middle of a name does not count.
  for (const char* path : {"a.bb", "project.clj.bak"}) EXPECT_FALSE(is_clojure_file(path)) << path;

  auto a = fragment("src/my/app/handler.clj", "(ns my.app.handler (:require [my.app.db :as db]))\n(db/save! conn x)\n");
  auto b = fragment("src/my/app/db.clj", "(ns my.app.db)\n(defn save! [c x] x)\n");
  auto c = fragment("src/other/db.clj", "(ns other.db)\n");
  auto d = fragment("src/str.clj", "(defn join [s xs] xs)\n(defn map [f] f)\n");
  auto e = fragment("src/use.clj", "(str/join sep xs)\n(clojure.core/map f xs)\n");
  std::vector<types::Fragment> all{a, b, c, d, e};
  EdgeMap map = ClojureEdgeBuilder().build(all, std::string_view("/r"));
  EXPECT_DOUBLE_EQ(weight(map, a, b), 0.65);
  // The way back is the forward weight times 0.4, here 0.26.
  EXPECT_DOUBLE_EQ(weight(map, b, a), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, a, c), 0.65);  // the shared last segment "db"
  EXPECT_DOUBLE_EQ(weight(map, e, d), 0.6);   // str/join; map is a special name
  // The helper reports 0.0 where there is no link, so this says that a fragment is not linked to
  // itself.
  EXPECT_DOUBLE_EQ(weight(map, a, a), 0.0);

  // In a bracketed import the package and its classes become separate names; they are not joined
  // to java.util.Date.
  EXPECT_EQ(extract_namespace_refs("(:import [java.util Date UUID])"), (NameSet{"java.util", "Date", "UUID"}));
  // The same import written as a parenthesised list yields no names.
  EXPECT_TRUE(extract_namespace_refs("(:import (java.io File))").empty());
  // A required namespace is entered whole and by its last segment, which is what lets my.app.db
  // meet other.db above. The words after it are taken as names too, the option refer included.
  EXPECT_EQ(extract_namespace_refs("(:require [x.y :refer [f g]])"), (NameSet{"x.y", "y", "refer", "f", "g"}));
  EXPECT_EQ(discovered(ClojureEdgeBuilder(), {"src/h.clj"}, {"src/my/app/core.clj", "src/x.clj"},
                       {{"src/h.clj", "(ns h (:require [my.app.core :as c]))"}}),
            std::vector<std::string>{"src/my/app/core.clj"});
}

// One file defines MyApp.Store, and four others refer to it by a directive or a mere mention. Each
// kind has its own weight, so the number tells which rule made the link.
TEST(ElixirEdges, DirectiveWeightsMentionsAndCalls) {
  using namespace semantic::elixir;
  auto store = fragment("lib/store.ex", "defmodule MyApp.Store do\n  def put(x), do: x\nend\n");
  auto both = fragment("lib/a.ex", "@behaviour MyApp.Store\nuse MyApp.Store\n");
  auto use = fragment("lib/b.ex", "use MyApp.Store\n");
  auto import = fragment("lib/c.ex", "import MyApp.Store\n");
  auto mention = fragment("lib/d.exs", "x = Store.get()\nput(x)\n");
  std::vector<types::Fragment> all{store, both, use, import, mention};
  EdgeMap map = ElixirEdgeBuilder().build(all, std::nullopt);
  // The fragment has both directives for one module. The result is the 0.55 of the behaviour line
  // and not the 0.65 that use gives on its own, so the larger weight does not win here.
  EXPECT_DOUBLE_EQ(weight(map, both, store), 0.55);
  EXPECT_DOUBLE_EQ(weight(map, store, both), 0.55 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, use, store), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, import, store), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, mention, store), 0.5);  // the mention and the call of put
  EXPECT_FALSE(is_elixir_file("a.eex"));
  // A name that consists of nothing but .ex is a hidden file without an extension.
  EXPECT_FALSE(is_elixir_file(".ex"));
  EXPECT_TRUE(is_elixir_file("LIB/A.EXS"));
  // The reference ends at the brace, leaving the prefix with its dot and none of the grouped
  // modules.
  EXPECT_EQ(extract_module_refs("alias Foo.{Bar, Baz}\n").all, NameSet{"Foo."});
  // GenServer is looked up as genserver. UserStore does not turn into user_store, so the file with
  // the underscore stays out.
  EXPECT_EQ(discovered(ElixirEdgeBuilder(), {"lib/x.ex"}, {"lib/genserver.ex", "lib/my_app/user_store.ex"},
                       {{"lib/x.ex", "use GenServer\nalias MyApp.UserStore\n"}}),
            std::vector<std::string>{"lib/genserver.ex"});
}

// The loader reaches one file by path and another by the functions it calls, so the two kinds of
// link can be told apart by weight: 0.65 for a load, 0.55 for a call.
TEST(LuaEdges, LoadsCallsAndReceivers) {
  using namespace semantic::lua;
  auto setup = fragment("scripts/setup.lua", "local x = 1\n");
  auto loader = fragment("main.lua", "dofile(\"scripts/setup.lua\")\nlocal t = M.trim(x)\nformat_row(t)\n");
  // Defines one function on a table and one by assignment to a local. Both forms must enter the
  // index for the calls in main.lua to find this file.
  auto lib = fragment("lib/str.lua", "local M = {}\nfunction M.trim(s) return s end\nlocal format_row = function(x) end\n");
  auto models = fragment("app/models/user.lua", "return {}\n");
  auto dotted = fragment("b.lua", "require(\"app.models.user\")\n");
  std::vector<types::Fragment> all{setup, loader, lib, models, dotted};
  EdgeMap map = LuaEdgeBuilder().build(all, std::string_view("/r"));
  EXPECT_DOUBLE_EQ(weight(map, loader, setup), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, setup, loader), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, loader, lib), 0.55);  // trim and format_row
  EXPECT_DOUBLE_EQ(weight(map, dotted, models), 0.0);  // dots stay dots
  // Just the last part of a qualified name is kept, after a colon as after a dot, because a call
  // names its receiver freely.
  EXPECT_EQ(extract_function_defs("function Account:deposit(v)\nfunction M.util.trim(s)\n"), (NameSet{"deposit", "trim"}));
  // A quoted name needs no parentheses. The long-bracket string gives nothing, and dofile is not
  // counted among the requires.
  EXPECT_EQ(extract_requires("require 'utils'\nrequire [[a]]\ndofile \"x\"\n"), NameSet{"utils"});
  EXPECT_FALSE(is_lua_file("a.luau"));
  EXPECT_TRUE(is_lua_file("A.LUA"));
}

// Fragment a refers to five files in five ways: an include, a behaviour, an import, a call with a
// module name and a plain call. Each target holds a single thing to be found, so each weight below
// belongs to one of these forms.
TEST(ErlangEdges, IncludesModulesAndFunctions) {
  using namespace semantic::erlang;
  auto records = fragment("include/records.hrl", "-record(user, {id}).\n");
  auto a = fragment("src/a.erl", "-include(\"records.hrl\").\n-behaviour(gen_server).\n-import(lists, [map/2]).\n"
                                 "start() -> Pid = my_mod:start(Args), handle_call(x).\n");
  auto gen = fragment("src/gen_server.erl", "-module(gen_server).\n");
  auto lists = fragment("src/lists.erl", "-module(lists).\n");
  auto mod = fragment("src/my_mod.erl", "-module(my_mod).\nstart(A) -> A.\n");
  auto handler = fragment("src/h.erl", "handle_call(X) -> X.\n");
  std::vector<types::Fragment> all{records, a, gen, lists, mod, handler};
  EdgeMap map = ErlangEdgeBuilder().build(all, std::string_view("/r"));
  // The include gives a bare file name, yet it finds the header in another directory, include
  // instead of src.
  EXPECT_DOUBLE_EQ(weight(map, a, records), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, records, a), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, a, gen), 0.6);
  // The import of lists weighs more than the behaviour above it, 0.65 against 0.6.
  EXPECT_DOUBLE_EQ(weight(map, a, lists), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, a, mod), 0.55);
  EXPECT_DOUBLE_EQ(weight(map, a, handler), 0.55);
  // Nine files of one name: none of them is linked.
  std::vector<types::Fragment> many{a};
  for (int i = 0; i < 9; ++i) many.push_back(fragment("d" + std::to_string(i) + "/records.hrl", "x.\n"));
  EdgeMap none = ErlangEdgeBuilder().build(many, std::string_view("/r"));
  // Starts at 1, since position 0 holds the including fragment itself.
  for (size_t i = 1; i < many.size(); ++i) EXPECT_DOUBLE_EQ(weight(none, a, many[i]), 0.0);
  // The name from the behaviour line is compared with the stem of a candidate, so the Markdown
  // file of the same name is found as well. The call io:format does not bring in io.erl.
  EXPECT_EQ(discovered(ErlangEdgeBuilder(), {"src/x.erl"}, {"src/gen_server.erl", "doc/gen_server.md", "io.erl"},
                       {{"src/x.erl", "-behaviour(gen_server).\nf() -> io:format(x).\n"}}),
            (std::vector<std::string>{"src/gen_server.erl", "doc/gen_server.md"}));
}

// The user mentions a type and a function of the same file, and the includer names a file. Later
// lines check the extractors and discovery on their own.
TEST(JuliaEdges, UsingIncludesTypesAndFunctions) {
  using namespace semantic::julia;
  auto point = fragment("src/geo.jl", "struct Point\n  x\nend\narea(s::Square) = s.side^2\n");
  auto user = fragment("src/main.jl", "p = Point(1, 2)\nq = area(p)\n");
  auto utils = fragment("src/utils.jl", "helper() = 1\n");
  auto includer = fragment("src/run.jl", "include(\"utils.jl\")\n");
  std::vector<types::Fragment> all{point, user, utils, includer};
  EdgeMap map = JuliaEdgeBuilder().build(all, std::string_view("/r"));
  // The type Point sets this weight. The function area alone would give 0.55, as the case table
  // further down expects.
  EXPECT_DOUBLE_EQ(weight(map, user, point), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, point, user), 0.6 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, includer, utils), 0.6);

  EXPECT_EQ(extract_references("using LinearAlgebra, Statistics").modules, (NameSet{"LinearAlgebra", "Statistics"}));
  // After the colon come names inside Foo, so bar and baz do not count as modules here.
  EXPECT_EQ(extract_references("using Foo: bar, baz").modules, NameSet{"Foo"});
  EXPECT_EQ(extract_references("import Foo: bar, baz").modules, (NameSet{"Foo", "baz"}));
  EXPECT_EQ(extract_references("using A, B\nx = 1").modules, (NameSet{"A", "B\nx"}));
  // The short form g(x) = 1 is indented and not taken as a definition, whereas area(s::Square) at
  // the start of a line in the first fragment is.
  EXPECT_EQ(extract_definitions("mutable struct Buffer\nabstract type Shape end\nfunction f(s)\nmacro check(x)\n  g(x) = 1\n"),
            (NameSet{"Buffer", "Shape", "f", "check"}));
  // The included name is matched by file name, so lib/common.jl is found from src. The module
  // DataFrames finds the file with that stem.
  EXPECT_EQ(discovered(JuliaEdgeBuilder(), {"src/x.jl"}, {"src/DataFrames.jl", "lib/common.jl", "src/y.jl"},
                       {{"src/x.jl", "include(\"common.jl\")\nusing DataFrames"}}),
            (std::vector<std::string>{"src/DataFrames.jl", "lib/common.jl"}));
}

// The identifier links read identifiers lower-cased: the own-definition test
// compares the lower-cased identifier with the definitions as written, the
// index lookup ignores case, Clojure's special names are tested as written.
TEST(SemanticIiEdges, IdentifierLinksIgnoreCase) {
  // Both ends are positions in the files of the same case; a weight of 0.0 demands that there be
  // no link.
  struct Pair {
    size_t from, to;
    double weight;
  };
  struct Case {
    const char* name;
    // A reference to one of the builders declared below. They are created before the cases and so
    // outlive them.
    const EdgeBuilder& builder;
    std::vector<std::pair<const char*, const char*>> files;  // path, text
    std::vector<Pair> expected;
  };
  const semantic::julia::JuliaEdgeBuilder julia;
  const semantic::clojure::ClojureEdgeBuilder clojure;
  const semantic::elixir::ElixirEdgeBuilder elixir;
  const semantic::lua::LuaEdgeBuilder lua;
  const semantic::erlang::ErlangEdgeBuilder erlang;
  // Two cases show the own-definition test from both sides. In Elixir the file defines validate,
  // Validate is read as validate, and the match stops the link. In Lua the file defines Render,
  // the call is read as render, which differs from the definition as written, so the lookup goes
  // on and finds b.lua at 0.55. In Clojure, Count passes the test for special names that count
  // fails.
  const std::vector<Case> cases = {
      {"julia: struct Area links to a definer of area",
       julia,
       {{"src/shapes.jl", "struct Area\n  side\nend\n"}, {"src/square.jl", "area(s::Square) = s.side^2\n"}},
       {{0, 1, 0.55}, {1, 0, 0.55 * 0.4}}},
      {"julia: a mention of area reaches the definers of area and Area",
       julia,
       {{"src/shapes.jl", "struct Area\n  side\nend\n"}, {"src/square.jl", "area(s::Square) = s.side^2\n"},
        {"src/use.jl", "x = area(q)\n"}},
       {{2, 0, 0.55}, {2, 1, 0.55}}},
      {"clojure: Count is looked up like count, count is a special name",
       clojure,
       {{"src/rows.clj", "(defn count [xs] 0)\n"}, {"src/a.clj", "(println Count)\n"}, {"src/b.clj", "(count xs)\n"}},
       {{1, 0, 0.6}, {2, 0, 0.0}}},
      {"elixir: defining validate stops the link through Validate",
       elixir,
       {{"lib/a.ex", "def validate(x), do: x\nValidate.check(x)\n"}, {"lib/b.ex", "def validate(y), do: y\n"}},
       {{0, 1, 0.0}, {1, 0, 0.0}}},
      {"lua: defining Render still links to a definer of render",
       lua,
       {{"a.lua", "function Render() end\nRender()\n"}, {"b.lua", "function render() end\n"}},
       {{0, 1, 0.55}, {1, 0, 0.55 * 0.4}}},
      {"erlang: the variable Args reaches a definer of args",
       erlang,
       {{"src/a.erl", "init(Args) -> Args.\n"}, {"src/b.erl", "args(X) -> X.\n"}},
       {{0, 1, 0.55}, {1, 0, 0.55 * 0.4}}},
  };
  for (const Case& c : cases) {
    std::vector<types::Fragment> all;
    // Fragments are added in the order of the files, which keeps the positions in the expected
    // pairs valid.
    for (const auto& [path, text] : c.files) all.push_back(fragment(path, text));
    EdgeMap map = c.builder.build(all, std::string_view("/r"));
    for (const Pair& p : c.expected)
      EXPECT_DOUBLE_EQ(weight(map, all[p.from], all[p.to]), p.weight) << c.name << ": " << p.from << " -> " << p.to;
  }
}

// A fragment takes part by its own references or macros if it carries a dbt marker with a space
// after the opening braces. The fragments differ in just that respect where a missing link is
// expected.
TEST(DbtEdges, MarkersRefsSourcesAndMacros) {
  using namespace semantic::dbt;
  auto call = fragment("models/a.sql", "{{ config(materialized='table') }}\nselect {{ my_macro(x) }} from {{ ref('orders') }}\n");
  // The config call serves as the marker here. The macro is written My_Macro and called as
  // my_macro, so the link also shows that case is ignored.
  auto macro = fragment("macros/m.sql", "{{ config(x) }}\n{%- macro My_Macro(x) -%} 1 {%- endmacro %}\n");
  auto bare_macro = fragment("macros/n.sql", "{%- macro my_macro(x) -%}\n");
  auto orders = fragment("orders/x.sql", "select 1\n");
  // The same reference as in the first fragment, but without the space after the braces, so it is
  // not recognised.
  auto unspaced = fragment("models/b.sql", "select * from {{ref('orders')}}\n");
  std::vector<types::Fragment> all{call, macro, bare_macro, orders, unspaced};
  EdgeMap map = DbtEdgeBuilder().build(all, std::string_view("/r"));
  EXPECT_DOUBLE_EQ(weight(map, call, macro), 0.55);
  EXPECT_DOUBLE_EQ(weight(map, macro, call), 0.55 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, call, bare_macro), 0.0);  // no marker: not indexed
  EXPECT_DOUBLE_EQ(weight(map, call, orders), 0.65);     // a file below a directory named orders
  EXPECT_DOUBLE_EQ(weight(map, unspaced, orders), 0.0);
  EXPECT_FALSE(is_dbt_fragment(unspaced));

  // Of the two arguments the second, the table, is the name that counts.
  EXPECT_EQ(extract_sources("{{ source('raw', 'payments') }}"), NameSet{"payments"});
  // A ref with two arguments and a ref followed by a filter are both passed over.
  EXPECT_TRUE(extract_refs("{{ ref('analytics', 'orders') }} {{ ref('orders') | upper }}").empty());
  // A call qualified with a package is left out, and config is excluded as a built-in name. That
  // exclusion compares the exact spelling, so Ref is returned.
  EXPECT_EQ(extract_macro_calls("{{ dbt_utils.star(from=x) }} {{ Ref('x') }} {{ config(y) }}"), NameSet{"Ref"});
  // Both a referenced model and a called macro are found by the stem of their files, in whichever
  // directory these lie.
  EXPECT_EQ(discovered(DbtEdgeBuilder(), {"models/x.sql"},
                       {"models/staging/stg_orders.sql", "macros/my_macro.sql", "macros/other.sql"},
                       {{"models/x.sql", "{{ ref('stg_orders') }} {{ my_macro(x) }}"}}),
            (std::vector<std::string>{"models/staging/stg_orders.sql", "macros/my_macro.sql"}));
}

TEST(SemanticIiEdges, ChangedFilesWithoutTextContributeNothing) {
  // Nothing in the cache and nothing on disk under /r: no names, no candidates.
  EXPECT_TRUE(discovered(semantic::lua::LuaEdgeBuilder(), {"gone.lua"}, {"utils.lua"}, {}).empty());
  // Here the text exists and holds a behaviour line, but a .txt file is no Erlang source and so
  // contributes no names.
  EXPECT_TRUE(discovered(semantic::erlang::ErlangEdgeBuilder(), {"a.txt"}, {"gen_server.erl"},
                         {{"a.txt", "-behaviour(gen_server)."}})
                  .empty());
}

}  // namespace
}  // namespace tavolin::edges
