// Every builder's own kind of file, intact, damaged in many ways and swapped
// for another language's text, through the parse stage and the edge run: no
// crash, every edge between fragments that were given, finite weights, and
// discover steps that answer only candidates. The run's own deadline bounds a
// builder that would not stop.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "edges/registry.hpp"
#include "edges/run.hpp"
#include "fragmentation/file_loading.hpp"
#include "fragmentation/parse_stage.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "semantic_test_support.hpp"
#include "tokens/tokens.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges {
namespace {

// A file to be written below the temporary directory; path is relative to that directory and may
// contain subdirectories.
struct SampleFile {
  std::string path;
  std::string text;
};

// The builders a row is written for, and its files; the first is the one damaged.
struct Row {
  // These must equal what the builders return from name(), because the tests look them up in the
  // registry's run list and in the edge counts.
  std::vector<std::string_view> builders;
  std::vector<SampleFile> files;
};

// A function long enough to be cut into chunks that it contains.
std::string long_function() {
  std::string text = "def settle(entries):\n";
  // Sixty assignments between the header and the return make a body of 61 lines, 62 with the
  // header.
  for (int i = 0; i < 60; ++i) text += "    step_" + std::to_string(i) + " = entries[" + std::to_string(i) + "] * 2\n";
  return text + "    return step_0\n";
}

// Two notes that share rare words among enough others for those words to count.
std::vector<SampleFile> similar_notes() {
  std::vector<SampleFile> files = {
      {"notes/pricing.txt", "The pricing engine applies RebateSchedule to every CheckoutBasket and LoyaltyLedger.\n"},
      {"notes/checkout.txt", "A CheckoutBasket holds items; RebateSchedule and LoyaltyLedger are read at checkout.\n"}};
  // The number is glued to the words, as in Topic3, wanders3 and meadow3, so the fillers share
  // little with each other and nothing rare with the two notes. They bring the set to 18 files.
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    files.push_back({"notes/filler" + n + ".txt", "Topic" + n + " wanders" + n + " through meadow" + n + ".\n"});
  }
  return files;
}

// The table is built on the first call and then shared by reference, so all tests walk the same
// rows in the same order. A row needs at least one file, since files[0] is read without a check.
// The other files are there to be linked to: the first text must refer to them, or they to each
// other, strongly enough for each named builder to produce an edge while the row is intact. The
// order matters to the last test, which pairs rows by their distance.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {{"containment", "sibling"}, {{"src/ledger.py", long_function()}, {"src/audit.py", "def audit():\n    return 1\n"}}},
      {{"tags", "lexical"}, similar_notes()},
      {{"python", "test"},
       {{"src/app.py", "from pkg.store import Store\nimport pkg.util\n\n\ndef main():\n    s = Store()\n    return s.save()\n"},
        {"src/pkg/store.py", "class Store:\n    def save(self):\n        return 1\n\n\ndef helper():\n    return 2\n"},
        {"tests/test_app.py", "from app import main\n\n\ndef test_main():\n    assert main() == 1\n"}}},
      {{"javascript"},
       {{"src/index.js", "import { load } from './util.js';\nexport function main() {\n  return load([1, 2]);\n}\n"},
        {"src/util.js", "export function load(items) {\n  return items.length;\n}\n"}}},
      {{"javascript"},
       {{"src/App.tsx", "import { Store } from './store';\nexport const App = () => <div>{new Store().name}</div>;\n"},
        {"src/store.ts", "export class Store {\n  name: string = 'x';\n}\n"}}},
      {{"javascript"},
       {{"src/Card.vue", "<template><div>{{ title }}</div></template>\n<script>\nimport { format } from './format';\nexport default { data() { return { title: format('a') }; } };\n</script>\n"},
        {"src/format.js", "export function format(text) {\n  return text.trim();\n}\n"}}},
      {{"go"},
       {{"pkg/store/store.go", "package store\n\nimport \"example.com/app/pkg/util\"\n\nfunc Save() int {\n\treturn util.Helper()\n}\n"},
        {"pkg/util/util.go", "package util\n\nfunc Helper() int {\n\treturn 1\n}\n"},
        {"go.mod", "module example.com/app\n\ngo 1.21\n"}}},
      {{"rust"},
       {{"src/main.rs", "mod store;\nuse crate::store::Store;\n\nfn main() {\n    let s = Store::new();\n    s.save();\n}\n"},
        {"src/store.rs", "pub struct Store;\n\nimpl Store {\n    pub fn new() -> Self { Store }\n    pub fn save(&self) {}\n}\n"}}},
      {{"cargo"},
       {{"Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[[bin]]\nname = \"app\"\npath = \"src/main.rs\"\n\n[dependencies]\nutil = { path = \"util\" }\n\n[workspace]\nmembers = [\"util\"]\n"},
        {"util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n"},
        {"src/main.rs", "fn main() {}\n"}}},
      {{"jvm"},
       {{"src/main/java/com/acme/shop/Cart.java", "package com.acme.shop;\n\nimport com.acme.model.Item;\n\npublic class Cart extends Item {\n  private Item first;\n  public int size() { return 1; }\n}\n"},
        {"src/main/java/com/acme/model/Item.java", "package com.acme.model;\n\npublic class Item {\n  public int price() { return 1; }\n}\n"}}},
      {{"jvm"},
       {{"src/main/kotlin/com/acme/Order.kt", "package com.acme\n\nimport com.acme.model.Item\n\nclass Order(val item: Item) {\n    fun total(): Int = item.price()\n}\n"},
        {"src/main/kotlin/com/acme/model/Item.kt", "package com.acme.model\n\nclass Item {\n    fun price(): Int = 1\n}\n"}}},
      {{"jvm"},
       {{"src/main/scala/com/acme/Shop.scala", "package com.acme\n\nimport com.acme.model.Item\n\nclass Shop extends Item {\n  def total: Int = price\n}\n"},
        {"src/main/scala/com/acme/model/Item.scala", "package com.acme.model\n\nclass Item {\n  def price: Int = 1\n}\n"}}},
      {{"cfamily"},
       {{"src/list.c", "#include \"list.h\"\n#include <stdio.h>\n\nint list_len(struct list *l) {\n  return l->n;\n}\n"},
        {"src/list.h", "#ifndef LIST_H\n#define LIST_H\nstruct list { int n; };\nint list_len(struct list *l);\n#endif\n"}}},
      {{"cfamily"},
       {{"src/tree.cpp", "#include \"tree.hpp\"\n\nnamespace shop {\nint Tree::size() const { return count_; }\n}  // namespace shop\n"},
        {"src/tree.hpp", "#pragma once\nnamespace shop {\nclass Tree : public Node {\n public:\n  int size() const;\n private:\n  int count_ = 0;\n};\n}\n"}}},
      {{"cfamily"},
       {{"src/View.m", "#import \"View.h\"\n\n@implementation View\n- (void)draw {\n}\n@end\n"},
        {"src/View.h", "#import <Foundation/Foundation.h>\n@interface View : NSObject\n- (void)draw;\n@end\n"}}},
      {{"dart"},
       {{"lib/main.dart", "import 'model.dart';\n\nvoid main() {\n  final m = Model();\n  print(m.name);\n}\n"},
        {"lib/model.dart", "class Model {\n  String name = 'a';\n}\n"}}},
      {{"dotnet"},
       {{"src/Basket.cs", "using Acme.Model;\n\nnamespace Acme.Shop\n{\n    public class Basket : Item\n    {\n        public Item First { get; set; }\n    }\n}\n"},
        {"src/Item.cs", "namespace Acme.Model\n{\n    public class Item\n    {\n        public int Price() => 1;\n    }\n}\n"}}},
      {{"dotnet"},
       {{"src/Price.fs", "module Acme.Price\n\nopen Acme.Model\n\nlet total (item: Item) = item.Price\n"},
        {"src/Model.fs", "namespace Acme.Model\n\ntype Item = { Price: int }\n"}}},
      {{"haskell"},
       {{"src/Main.hs", "module Main where\n\nimport Shape (area)\n\nmain :: IO ()\nmain = print (area 2)\n"},
        {"src/Shape.hs", "module Shape (area) where\n\narea :: Double -> Double\narea r = r * r\n"}}},
      {{"shell"},
       {{"scripts/run.sh", "#!/bin/bash\nsource ./scripts/lib.sh\n. scripts/lib.sh\nbuild_all \"$@\"\n"},
        {"scripts/lib.sh", "build_all() {\n  echo building\n}\n"}}},
      {{"ruby"},
       {{"lib/invoice.rb", "require_relative 'tax'\n\nclass Invoice < Tax\n  def total\n    rate * 2\n  end\nend\n"},
        {"lib/tax.rb", "class Tax\n  def rate\n    1\n  end\nend\n"}}},
      {{"php"},
       {{"src/render.php", "<?php\nrequire_once 'helpers.php';\nuse App\\Helpers;\n\nfunction render() {\n  return Helpers::escape('x');\n}\n"},
        {"src/helpers.php", "<?php\nnamespace App;\n\nclass Helpers {\n  public static function escape($s) { return $s; }\n}\n"}}},
      {{"swift"},
       {{"Sources/App/main.swift", "import Foundation\n\nlet c = Circle(radius: 2)\nprint(c.area())\n"},
        {"Sources/App/Circle.swift", "struct Circle {\n    let radius: Double\n    func area() -> Double { radius * radius }\n}\n"}}},
      {{"elixir"},
       {{"lib/billing.ex", "defmodule Billing do\n  alias Billing.Tax\n  import Billing.Tax\n\n  def run, do: Tax.rate()\nend\n"},
        {"lib/billing/tax.ex", "defmodule Billing.Tax do\n  def rate, do: 1\nend\n"}}},
      {{"sql"},
       {{"db/orders.sql", "SELECT o.id FROM orders o JOIN customers c ON c.id = o.customer_id;\nINSERT INTO orders (id) VALUES (1);\n"},
        {"db/schema.sql", "CREATE TABLE customers (id INT PRIMARY KEY);\nCREATE TABLE orders (id INT, customer_id INT REFERENCES customers(id));\n"}}},
      {{"dbt"},
       {{"models/orders.sql", "select * from {{ ref('customers') }}\nwhere {{ is_active('status') }}\n"},
        {"models/customers.sql", "select * from {{ source('raw', 'customers') }}\n"},
        {"macros/active.sql", "{{ config(materialized='view') }}\n{% macro is_active(column) %}\n{{ column }} = 'active'\n{% endmacro %}\n"},
        {"dbt_project.yml", "name: shop\nversion: '1.0'\nmodel-paths: [\"models\"]\n"}}},
      {{"lua"},
       {{"src/main.lua", "local clamp = require('clamp')\n\nlocal function run()\n  return clamp.clamp(1, 0, 2)\nend\n"},
        {"src/clamp.lua", "local M = {}\nfunction M.clamp(v, lo, hi)\n  return math.max(lo, math.min(v, hi))\nend\nreturn M\n"}}},
      {{"css"},
       {{"styles/main.css", "@import 'theme.css';\n\n.card {\n  color: var(--accent);\n}\n"},
        {"styles/theme.css", ":root {\n  --accent: #c00;\n}\n.card-title { font-weight: bold; }\n"}}},
      {{"protobuf"},
       {{"proto/order.proto", "syntax = \"proto3\";\nimport \"proto/item.proto\";\n\nmessage Order {\n  Item item = 1;\n}\n"},
        {"proto/item.proto", "syntax = \"proto3\";\n\nmessage Item {\n  string name = 1;\n}\n"}}},
      {{"graphql"},
       {{"schema/order.graphql", "type Order implements Node {\n  id: ID!\n  items: [Item]\n}\n"},
        {"schema/item.graphql", "interface Node {\n  id: ID!\n}\n\ntype Item {\n  name: String\n}\n"}}},
      {{"latex"},
       {{"doc/main.tex", "\\documentclass{article}\n\\usepackage{shop}\n\\begin{document}\n\\input{intro.tex}\nAs shown \\cite{knuth84}.\n\\bibliography{refs.bib}\n\\end{document}\n"},
        {"doc/intro.tex", "\\section{Intro}\nSee \\cite{knuth84}.\n"},
        {"doc/refs.bib", "@book{knuth84,\n  title = {The Book},\n}\n"},
        {"doc/shop.sty", "\\ProvidesPackage{shop}\n"}}},
      {{"prisma"},
       {{"prisma/schema.prisma", "model Order {\n  id    Int  @id\n  items Item[]\n}\n"},
        {"prisma/item.prisma", "model Item {\n  id      Int   @id\n  order   Order @relation(fields: [orderId], references: [id])\n  orderId Int\n}\n"}}},
      {{"openapi"},
       {{"api/openapi.yaml", "x-api:\n  openapi: 3.0.0\n  item:\n    $ref: 'schemas/item.yaml#/Item'\n  order:\n    $ref: '#/components/schemas/Order'\n"},
        {"api/schemas/item.yaml", "Item:\n  type: object\n"}}},
      {{"rlang"},
       {{"R/main.r", "source('R/stats.r')\nlibrary(stats)\n\nrun <- function() {\n  mean_of(c(1, 2))\n}\n"},
        {"R/stats.r", "mean_of <- function(x) {\n  sum(x) / length(x)\n}\n"}}},
      {{"perl"},
       {{"bin/tool.pl", "use strict;\nuse Acme::Cart;\nrequire 'lib/Acme/Util.pm';\n\nmy $c = Acme::Cart->new;\n"},
        {"lib/Acme/Cart.pm", "package Acme::Cart;\nuse parent 'Acme::Util';\n\nsub new { bless {}, shift }\n1;\n"},
        {"lib/Acme/Util.pm", "package Acme::Util;\nsub helper { 1 }\n1;\n"}}},
      {{"julia"},
       {{"src/Shop.jl", "module Shop\ninclude(\"cart.jl\")\nusing .Cart\n\ntotal() = Cart.price(1)\nend\n"},
        {"src/cart.jl", "module Cart\nprice(x) = x * 2\nend\n"}}},
      {{"zig"},
       {{"src/main.zig", "const std = @import(\"std\");\nconst add = @import(\"add.zig\");\n\npub fn main() void {\n    _ = add.add(1, 2);\n}\n"},
        {"src/add.zig", "pub fn add(a: i32, b: i32) i32 {\n    return a + b;\n}\n"}}},
      {{"nix"},
       {{"default.nix", "{ pkgs ? import <nixpkgs> {} }:\nlet\n  tools = import ./nix/tools.nix { inherit pkgs; };\nin\npkgs.mkShell { buildInputs = [ tools ]; }\n"},
        {"nix/tools.nix", "{ pkgs }:\npkgs.hello\n"}}},
      {{"ocaml"},
       {{"lib/main.ml", "open Cart\n\nlet () = print_int (Cart.total [1; 2])\n"},
        {"lib/cart.ml", "let total items = List.fold_left ( + ) 0 items\n"},
        {"lib/cart.mli", "val total : int list -> int\n"}}},
      {{"nim"},
       {{"src/main.nim", "import cart\nfrom util import helper\n\nproc run() =\n  echo total(1)\n"},
        {"src/cart.nim", "type\n  Cart* = object\n    n: int\n\nproc total*(x: int): int = x * 2\n"},
        {"src/util.nim", "proc helper*(): int = 1\n"}}},
      {{"erlang"},
       {{"src/shop.erl", "-module(shop).\n-include(\"cart.hrl\").\n-export([run/0]).\n\nrun() -> cart:total([1, 2]).\n"},
        {"src/cart.erl", "-module(cart).\n-export([total/1]).\n\ntotal(L) -> lists:sum(L).\n"},
        {"src/cart.hrl", "-record(item, {name}).\n"}}},
      {{"clojure"},
       {{"src/app/core.clj", "(ns app.core\n  (:require [app.cart :as cart]))\n\n(defn run [] (cart/total [1 2]))\n"},
        {"src/app/cart.clj", "(ns app.cart)\n\n(defn total [xs] (reduce + xs))\n"}}},
      {{"bazel"},
       {{"pkg/BUILD.bazel", "load(\"//tools:defs.bzl\", \"shop_library\")\n\nshop_library(\n    name = \"list\",\n    srcs = [\"list.c\"],\n    deps = [\"//util:helpers\"],\n)\n"},
        {"tools/defs.bzl", "def shop_library(name, srcs, deps = []):\n    native.cc_library(name = name, srcs = srcs, deps = deps)\n"},
        {"util/BUILD", "cc_library(\n    name = \"helpers\",\n    srcs = [\"helpers.c\"],\n)\n"},
        {"pkg/list.c", "int list(void) { return 0; }\n"}}},
      {{"ansible"},
       {{"roles/web/tasks/main.yml", "- include_tasks: setup.yml\n- name: render\n  template:\n    src: site.conf.j2\n    dest: /etc/site.conf\n  notify: restart web\n"},
        {"roles/web/tasks/setup.yml", "- name: install\n  apt:\n    name: nginx\n"},
        {"roles/web/handlers/main.yml", "- name: restart web\n  service:\n    name: nginx\n    state: restarted\n"},
        {"playbook.yml", "- hosts: all\n  vars_files:\n    - vars/main.yml\n  roles:\n    - web\n"}}},
      {{"terraform"},
       {{"main.tf", "module \"net\" {\n  source = \"./modules/net\"\n  cidr   = var.cidr\n}\n\nresource \"aws_instance\" \"web\" {\n  subnet_id = module.net.subnet_id\n  tags      = local.tags\n}\n"},
        {"variables.tf", "variable \"cidr\" {\n  default = \"10.0.0.0/16\"\n}\n\nlocals {\n  tags = { app = \"shop\" }\n}\n"},
        {"modules/net/main.tf", "output \"subnet_id\" {\n  value = \"s-1\"\n}\n"}}},
      {{"configtocode"},
       {{"config/settings.yaml", "database:\n  pool_size: 5\n  retry_delay_ms: 200\n"},
        {"src/db.py", "def connect(settings):\n    return settings['database']['pool_size'], settings['database']['retry_delay_ms']\n"}}},
      {{"cicd"},
       {{".github/workflows/ci.yml", "name: ci\non: [push]\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: ./scripts/build.sh\n      - run: python tools/check.py\n"},
        {"scripts/build.sh", "#!/bin/sh\nmake all\n"},
        {"tools/check.py", "print('ok')\n"}}},
      {{"docker"},
       {{"Dockerfile", "FROM python:3.12\nCOPY app.py requirements.txt /srv/\nRUN pip install -r /srv/requirements.txt\nCMD [\"python\", \"/srv/app.py\"]\n"},
        {"app.py", "print('serving')\n"},
        {"docker-compose.yml", "services:\n  web:\n    build: .\n    env_file: .env\n"},
        {"requirements.txt", "flask\n"}}},
      {{"buildsystem"},
       {{"Makefile", "all: app\n\napp: src/main.c src/util.c\n\tcc -o app src/main.c src/util.c\n\ntest:\n\tpython tests/run.py\n"},
        {"CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(app C)\nadd_executable(app src/main.c src/util.c)\n"},
        {"src/main.c", "int main(void) { return 0; }\n"},
        {"package.json", "{\n  \"name\": \"app\",\n  \"main\": \"src/index.js\",\n  \"scripts\": { \"build\": \"node scripts/build.js\" }\n}\n"},
        {"src/index.js", "module.exports = {};\n"}}},
      {{"helm"},
       {{"charts/app/templates/deploy.yaml", "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ include \"app.fullname\" . }}\nspec:\n  template:\n    spec:\n      containers:\n        - image: {{ .Values.image.repository }}\n"},
        {"charts/app/values.yaml", "image:\n  repository: shop\n"},
        {"charts/app/Chart.yaml", "apiVersion: v2\nname: app\nversion: 0.1.0\n"},
        {"charts/app/templates/_helpers.tpl", "{{- define \"app.fullname\" -}}\n{{ .Release.Name }}\n{{- end -}}\n"}}},
      {{"kubernetes"},
       {{"k8s/deploy.yaml", "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\nspec:\n  template:\n    spec:\n      containers:\n        - name: web\n          envFrom:\n            - configMapRef:\n                name: web-config\n"},
        {"k8s/config.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: web-config\ndata:\n  MODE: prod\n"},
        {"k8s/service.yaml", "apiVersion: v1\nkind: Service\nmetadata:\n  name: web\nspec:\n  selector:\n    app: web\n"}}},
      {{"documentstructure", "anchorlink", "citation"},
       {{"docs/guide.md", "# Guide\n\nSee [install](../README.md#install) and [usage](#usage), as argued [@knuth84].\n\n## Usage\n\nRun it.\n\n## Limits\n\nNone.\n"},
        {"README.md", "# Shop\n\nIntro text [@knuth84].\n\n## Install\n\nRun the installer.\n\n## Configure\n\nEdit the file.\n"}}},
  };
  return table;
}

// Damages a text the way a half-written, mangled or foreign file is damaged.
struct Damage {
  // Shown in the trace of a failing case, so that the row and the damage can be told apart.
  std::string_view name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; each
  // returns a new string and leaves the row's text as it was.
  std::string (*apply)(std::string_view);
};

// Keeps the whole text and adds piece after each full run of period bytes. With a period of 9, a
// text of 20 bytes gets it after the 9th and the 18th byte. The period must not be zero, and a
// text shorter than the period comes back unchanged.
std::string inserted_every(std::string_view text, size_t period, std::string_view piece) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (i % period == period - 1) out += piece;
  }
  return out;
}

// Zero copies or an empty text give an empty string.
std::string repeated(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The intact entry is the control: a fault there lies in the row or the builder and not in the
// damage. The cuts keep a half and about four fifths of the text, so 100 bytes become 50 and 80.
// The NUL entry passes an explicit length of 1, as a view made from the bare literal would be
// empty. Inserted NULs leave the text valid UTF-8, whereas the sequence of the entry after it does
// not, so the two take different ways through run_case.
const Damage kDamages[] = {
    {"intact", [](std::string_view t) { return std::string(t); }},
    {"empty", [](std::string_view) { return std::string(); }},
    {"truncated in half", [](std::string_view t) { return std::string(t.substr(0, t.size() / 2)); }},
    {"truncated near the end", [](std::string_view t) { return std::string(t.substr(0, t.size() - t.size() / 5)); }},
    {"opened brackets", [](std::string_view t) { return std::string(t) + "\n(((([[[[{{{{<<<<"; }},
    {"closed brackets first", [](std::string_view t) { return "))))]]]]}}}}>>>>\n" + std::string(t); }},
    {"open quotes and comments",
     [](std::string_view t) {
       std::string out(t);
       // The openers land in the middle, so what follows them may be read as the inside of a
       // string or comment that never ends. An empty text is no problem, since the position is
       // then 0.
       out.insert(out.size() / 2, "\"'`\"\"\"/*<!--{{{%");
       return out;
     }},
    {"random bytes",
     [](std::string_view t) {
       std::string out;
       // The fixed seed makes the bytes the same on each run, so a failing case can be repeated.
       uint32_t state = 12345;
       for (char c : t) {
         out += c;
         // Unsigned 32-bit arithmetic wraps around by definition, which this generator step relies
         // on.
         state = state * 1103515245u + 12345u;
         // Two middle bits decide whether a byte is added, about one time in four, and the top
         // eight bits supply it. The original bytes all stay in place between the additions.
         if ((state >> 16) % 4 == 0) out += static_cast<char>(state >> 24);
       }
       return out;
     }},
    {"NUL bytes", [](std::string_view t) { return inserted_every(t, 9, std::string_view("\0", 1)); }},
    {"invalid UTF-8", [](std::string_view t) { return inserted_every(t, 11, "\xff\xfe\xc3\x28\xe2\x82\xf0\x90\x80"); }},
    {"CR line ends",
     [](std::string_view t) {
       std::string out;
       // Each line feed turns into CR LF CR, so the text mixes a regular two-byte line end with a
       // lone CR that starts the next line.
       for (char c : t) out += c == '\n' ? std::string("\r\n\r") : std::string(1, c);
       return out;
     }},
    {"one very long line",
     [](std::string_view t) {
       std::string line;
       // Replacing line feeds by spaces keeps the length, so the result is exactly 400 times the
       // original size without a single line feed.
       for (char c : t) line += c == '\n' ? ' ' : c;
       return repeated(line, 400);
     }},
    {"deep nesting",
     [](std::string_view t) {
       // The first part nests 3000 brackets deep around the x and closes them in the right order,
       // since "]})" mirrors "({[". After that come 1000 braces, one to a line, that are never
       // closed. Code that recurses once per level is tried on both shapes.
       return std::string(t) + repeated("({[", 1000) + "x" + repeated("]})", 1000) + "\n" + repeated("{\n", 1000);
     }},
    {"many copies", [](std::string_view t) { return repeated(t, 100); }},
};

// Passes a builder's edges on, noting those that leave the given fragments.
class CheckedBuilder : public EdgeBuilder {
 public:
  // Takes ownership of the inner builder but keeps references to the other four, so the id set,
  // the fault list, the counts and the mutex must outlive the wrapper. run_case declares them
  // ahead of its run list for that reason.
  CheckedBuilder(BuilderPtr inner, const types::FragmentIdSet& given, std::vector<std::string>& faults,
                 std::map<std::string, size_t>& edge_counts, std::mutex& mutex)
      : inner_(std::move(inner)), given_(given), faults_(faults), edge_counts_(edge_counts), mutex_(mutex) {}

  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override {
    // The inner build runs before the lock is taken, so wrapped builders can work at the same time
    // and wait for each other just while noting results.
    EdgeMap map = inner_->build(fragments, root);
    std::lock_guard lock(mutex_);
    // An entry appears even when the map is empty, with a count of 0, and repeated calls under one
    // name add up. A reader must therefore test the count as well as the presence of the name.
    edge_counts_[inner_->name()] += map.size();
    map.for_each([&](const types::FragmentId& source, const types::FragmentId& target, double weight) {
      // Both ends have to be ids of fragments the run was given; an edge that fails at either end
      // is noted once.
      if (!given_.contains(source) || !given_.contains(target))
        faults_.push_back(inner_->name() + ": edge outside the fragments");
      // Catches NaN as well as both infinities. Zero and negative weights pass this check.
      if (!std::isfinite(weight)) faults_.push_back(inner_->name() + ": weight " + std::to_string(weight));
    });
    // The map goes on unchanged even when faults were noted, so the run merges exactly what the
    // inner builder produced.
    return map;
  }
  // These three forward to the inner builder, so that the edge run sees the wrapper under the same
  // category, name and fallback role as the builder inside it.
  std::optional<std::string_view> category() const override { return inner_->category(); }
  std::string name() const override { return inner_->name(); }
  bool is_fallback() const override { return inner_->is_fallback(); }

 private:
  BuilderPtr inner_;
  // Read without the lock being needed for it, since the set is complete before any wrapper is
  // created and isn't changed afterwards.
  const types::FragmentIdSet& given_;
  std::vector<std::string>& faults_;
  std::map<std::string, size_t>& edge_counts_;
  // Guards faults_ and edge_counts_, which all the wrappers of one run share.
  std::mutex& mutex_;
};

// What one case leaves behind. An empty fault list means that the case passed; the edge counts
// matter to the intact test alone.
struct Outcome {
  std::vector<std::string> faults;
  std::map<std::string, size_t> edge_counts;  // per builder name
};

// Every list but history, whose builder reads the git log rather than files.
std::vector<RegistrationList> file_lists() {
  std::vector<RegistrationList> lists;
  // Filters a copy and leaves the registry's own lists alone. The coverage test uses this function
  // too, so it asks for rows for the same builders that run_case runs.
  for (const RegistrationList& list : registration_lists())
    if (list.category != "history") lists.push_back(list);
  return lists;
}

// The files written, parsed as the parse stage parses them, run through the
// edge run and every discover step with the first file as the changed one.
Outcome run_case(const std::vector<std::pair<std::string, std::string>>& files) {
  // Declared first and so destroyed last: the directory is there for as long as anything below
  // might read from it.
  tavolin::testing::TempDir dir;
  std::vector<std::string> paths;
  std::map<std::string, std::string> texts;  // the valid UTF-8 ones, as discovery caches them
  for (const auto& [relative, bytes] : files) {
    dir.write(relative, bytes);
    // From here on files go by their full path in the temporary directory, and the fragments, the
    // cache keys and the request all use that same form.
    paths.push_back(dir / relative);
    // Bytes that aren't valid UTF-8 get no cache entry. The file is still on disk and still
    // parsed, because the parse loop below goes through decode_text.
    if (util::is_valid_utf8(bytes)) texts.emplace(paths.back(), bytes);
  }
  // Parsing and the edge run share this one budget of 60 seconds, so time spent in the first is
  // gone for the second. It is also installed as the current budget for code that isn't handed
  // one.
  const resource::BudgetHandle budget = resource::RunBudget::from_timeout(60);
  resource::BudgetScope installed(budget);
  fragmentation::ParseRequest request;
  request.files = paths;
  request.root = dir.path();
  request.budget = budget;
  std::vector<types::Fragment> fragments;
  for (size_t i = 0; i < files.size(); ++i) {
    // The text comes from the bytes in memory and not from the file just written; decode_text
    // turns damaged bytes into text before the parser sees them.
    fragmentation::LoadedFile file{paths[i], fragmentation::decode_text(files[i].second).text};
    // Fragments are appended in file order, and a file may contribute none, as may happen with the
    // empty damage.
    for (types::Fragment& f : fragmentation::parse_file_job(file, request).fragments) fragments.push_back(std::move(f));
  }
  // Counts are filled in before the edge run, which receives these same fragments.
  tokens::fill_token_counts(fragments);
  types::FragmentIdSet given;
  // Collected once parsing is over, so the set names each fragment of the case and can serve as
  // the limit for the edges.
  for (const types::Fragment& f : fragments) given.insert(f.id);

  // The wrappers will refer to this object and to the mutex, so both are declared before the run
  // list that owns the wrappers.
  Outcome outcome;
  std::mutex mutex;
  std::vector<RegisteredBuilder> run_list = assemble_run_list(file_lists(), false);
  // Replaces each builder in place by a wrapper that owns it. Just the builder pointer changes;
  // the rest of the entry and the order of the list stay as assembled.
  for (RegisteredBuilder& entry : run_list)
    entry.builder = std::make_unique<CheckedBuilder>(std::move(entry.builder), given, outcome.faults,
                                                     outcome.edge_counts, mutex);
  std::vector<CandidateEntry> candidates;
  for (const std::string& path : paths) candidates.push_back({path});
  candidates.push_back({dir / "src/absent.py"});
  std::set<std::string> allowed;
  for (const CandidateEntry& c : candidates) allowed.insert(c.path);
  const CandidateEntry changed[] = {{paths[0]}};
  // The texts are moved into the cache, so the map must not be read after this line.
  testing::MapCache cache(std::move(texts));
  for (const RegisteredBuilder& entry : run_list) {
    for (const CandidateEntry& found : entry.builder->discover(changed, candidates, dir.path(), cache))
      if (!allowed.contains(found.path)) outcome.faults.push_back(entry.builder->name() + ": discovered " + found.path);
  }
  // The run takes the list over, so run_list is not to be used below. During this call the
  // wrappers fill outcome with their faults and counts.
  const graph::EdgeBuildResult result = run_builders(std::move(run_list), fragments, dir.path(), budget);
  for (const graph::RawEdge& edge : result.edges) {
    // Edges here refer to nodes by index, so with 5 nodes the valid values are 0 to 4 and an index
    // equal to the size is already a fault. This looks at the merged result, whereas the wrappers
    // look at each builder's own map.
    if (edge.source >= result.nodes.size() || edge.target >= result.nodes.size())
      outcome.faults.push_back("the run: edge to an unknown node");
  }
  return outcome;
}

std::vector<std::pair<std::string, std::string>> files_of(const Row& row, std::string first_text) {
  std::vector<std::pair<std::string, std::string>> files;
  // Just the first file takes the given text and keeps its own path, so its extension still says
  // what the row is about. The companions are copied intact.
  files.emplace_back(row.files[0].path, std::move(first_text));
  for (size_t i = 1; i < row.files.size(); ++i) files.emplace_back(row.files[i].path, row.files[i].text);
  return files;
}

std::string describe(const std::vector<std::string>& faults) {
  std::string text;
  // One fault to a line, for the message of a failed expectation.
  for (const std::string& fault : faults) text += fault + "\n";
  return text;
}

TEST(DamagedInput, EveryBuilderThatReadsFilesHasARow) {
  std::set<std::string_view> covered;
  // Gathers the names from all rows; the views stay valid because the table is static.
  for (const Row& row : rows()) covered.insert(row.builders.begin(), row.builders.end());
  // Works from the registry and not from the table, so a newly registered builder fails here until
  // a row names it.
  for (const RegisteredBuilder& entry : assemble_run_list(file_lists(), false))
    EXPECT_TRUE(covered.contains(entry.builder->name())) << entry.builder->name();
}

TEST(DamagedInput, IntactRowsGiveTheirBuildersEdges) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.files[0].path);
    // Without this test the damage tests would prove little, since a row whose builder never finds
    // an edge can't produce a wrong one either.
    const Outcome outcome = run_case(files_of(row, row.files[0].text));
    EXPECT_TRUE(outcome.faults.empty()) << describe(outcome.faults);
    // Other builders may add edges to the row's files as well; those are checked for faults but
    // needn't be listed.
    for (std::string_view builder : row.builders) {
      // The map is keyed by std::string with the default ordering, so the view has to be turned
      // into a string for the lookup.
      auto count = outcome.edge_counts.find(std::string(builder));
      // The first half covers a builder that was never run, the second one that ran and found
      // nothing, as in the cargo row if the manifest no longer named util.
      EXPECT_TRUE(count != outcome.edge_counts.end() && count->second > 0) << builder;
    }
  }
}

TEST(DamagedInput, DamagedTextStaysInsideTheFragments) {
  for (const Row& row : rows()) {
    // Each row goes through all 14 damages, each in a fresh directory with its own budget, so no
    // case can affect the next.
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(row.files[0].path + ", " + std::string(damage.name));
      const Outcome outcome = run_case(files_of(row, damage.apply(row.files[0].text)));
      // Damaged text may lose its edges, so their number isn't checked here; the case asks just
      // that nothing be reported as a fault.
      EXPECT_TRUE(outcome.faults.empty()) << describe(outcome.faults);
    }
  }
}

// Each row's first file holding another row's text, a few rows along.
TEST(DamagedInput, TextOfAnotherLanguageStaysInsideTheFragments) {
  const std::vector<Row>& table = rows();
  for (size_t i = 0; i < table.size(); ++i) {
    // With the 52 rows of the table the offsets are 1, 17 and 26. The neighbour is often a row for
    // the same builder, as with the three for javascript, and the larger steps reach other
    // languages. The table must have at least three rows, or a third of its size would be 0 and
    // pair a row with itself.
    for (size_t offset : {size_t{1}, table.size() / 3, table.size() / 2}) {
      // The remainder wraps past the end, so the last row, 51, takes the text of row 0 at offset
      // 1. Row 0, src/ledger.py, in turn holds the texts of notes/pricing.txt, src/Price.fs and
      // src/main.lua.
      const Row& other = table[(i + offset) % table.size()];
      SCOPED_TRACE(table[i].files[0].path + " holding " + other.files[0].path);
      // The path and the companions come from one row and the text from the other, so a builder
      // that picks files by extension meets text of a foreign kind.
      const Outcome outcome = run_case(files_of(table[i], other.files[0].text));
      EXPECT_TRUE(outcome.faults.empty()) << describe(outcome.faults);
    }
  }
}

}  // namespace
}  // namespace tavolin::edges
