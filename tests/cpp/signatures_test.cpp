// Signature fragments: eligibility, the header rules and de-duplication.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signatures/signatures.hpp"

namespace tavolin::signatures {
namespace {

using types::FragmentKind;

types::Fragment definition(std::string_view path, uint32_t start, std::string_view content, FragmentKind kind,
                           std::optional<std::string> symbol = "f") {
  uint32_t lines = 0;
  for (char c : content) lines += c == '\n';
  types::Fragment f;
  f.symbol = std::move(symbol);
  f.id = types::fragment_id(make_shared_text(path), start, start + lines - 1);
  f.content = make_shared_text(content);
  f.identifiers = {"marker"};
  f.kind = kind;
  return f;
}

// The header of one definition of `content`, or "none".
std::string header(std::string_view content, FragmentKind kind = FragmentKind::Function,
                   std::string_view path = "/r/a.py") {
  std::vector<types::Fragment> one = {definition(path, 10, content, kind)};
  std::vector<types::Fragment> out = extract_signatures(one);
  return out.empty() ? "none" : std::string(out[0].content_view());
}

TEST(Signatures, OnlyLongEnoughDefinitionsOfEligibleKinds) {
  EXPECT_EQ(header("def f():\n    a\n    b\n    c\n"), "none");
  EXPECT_EQ(header("def f():\n    a\n    b\n    c\n    d\n"), "def f():");
  for (FragmentKind kind : {FragmentKind::Type, FragmentKind::Impl, FragmentKind::Module, FragmentKind::Record,
                            FragmentKind::Section, FragmentKind::Chunk, FragmentKind::Property}) {
    EXPECT_EQ(header("def f():\n    a\n    b\n    c\n    d\n", kind), "none") << types::kind_name(kind);
  }
}

TEST(Signatures, KindFollowsTheDefinition) {
  const std::pair<FragmentKind, FragmentKind> cases[] = {
      {FragmentKind::Function, FragmentKind::FunctionSignature}, {FragmentKind::Variable, FragmentKind::FunctionSignature},
      {FragmentKind::Class, FragmentKind::ClassSignature},       {FragmentKind::Struct, FragmentKind::StructSignature},
      {FragmentKind::Interface, FragmentKind::InterfaceSignature}, {FragmentKind::Enum, FragmentKind::EnumSignature},
  };
  for (auto [kind, expected] : cases) {
    std::vector<types::Fragment> one = {definition("/r/a.rs", 3, "struct S {\n a: u8,\n b: u8,\n c: u8,\n}\n", kind)};
    std::vector<types::Fragment> out = extract_signatures(one);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, expected);
  }
}

TEST(Signatures, TheSignatureFragment) {
  std::vector<types::Fragment> one = {definition("/r/a.py", 7, "@app.get('/')\ndef index(\n    request):\n    a\n    b\n",
                                                 FragmentKind::Function, "index")};
  std::vector<types::Fragment> out = extract_signatures(one);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].content_view(), "@app.get('/')\ndef index(\n    request):");
  EXPECT_EQ(out[0].id, types::fragment_id(one[0].id.path, 7, 9));
  EXPECT_EQ(out[0].symbol, "index");
  EXPECT_EQ(out[0].identifiers, one[0].identifiers);  // copied, not recomputed
  EXPECT_EQ(out[0].token_count, 0u);
  EXPECT_EQ(out[0].kind, FragmentKind::FunctionSignature);
}

TEST(Signatures, HeaderRules) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // One decorator line, then the header line.
      {"@cached\ndef f(a):\n  1\n  2\n  3\n", "@cached\ndef f(a):"},
      // Parameters over four lines.
      {"def f(a,\n      b,\n      c,\n      d):\n  1\n", "def f(a,\n      b,\n      c,\n      d):"},
      // A class line that opens a brace ends the header.
      {"class A {\n  int a;\n  int b;\n  int c;\n}\n", "class A {"},
      // No parentheses or braces: the next line ends it when it opens and closes a list.
      {"class A:\n    def __init__(self):\n        1\n        2\n        3\n", "class A:\n    def __init__(self):"},
      // A multi-line decorator argument is skipped with its decorator.
      {"@route(\n  path='/x')\nfn main() {\n  1\n  2\n}\n", "@route(\n  path='/x')\nfn main() {"},
      // An attribute line.
      {"#[derive(Debug)]\nstruct S {\n  a: u8,\n  b: u8,\n}\n", "#[derive(Debug)]\nstruct S {"},
      // Every line a decorator: from the first line, at most two lines.
      {"@a\n@b\n@c\n@d\n@e\n", "@a\n@b"},
      // Parentheses inside string defaults do not count.
      {"def f(a=\")(\",\n      b='(('):\n  1\n  2\n  3\n", "def f(a=\")(\",\n      b='(('):"},
      {"def f(a=`(`, b=\"\\\"(\"):\n  1\n  2\n  3\n  4\n", "def f(a=`(`, b=\"\\\"(\"):"},
  };
  for (auto [content, expected] : cases) EXPECT_EQ(header(content), expected) << content;
}

TEST(Signatures, RustSingleQuotesAreLifetimes) {
  std::string_view content = "fn f<'a>(x: &'a str) -> &'a str {\n  1\n  2\n  3\n}\n";
  EXPECT_EQ(header(content, FragmentKind::Function, "/r/a.rs"), "fn f<'a>(x: &'a str) -> &'a str {");
  // Elsewhere the quotes hide "(x: &" and the brace: no rule ends the header.
  EXPECT_EQ(header(content, FragmentKind::Function, "/r/a.py"), "fn f<'a>(x: &'a str) -> &'a str {\n  1");
}

TEST(Signatures, OnePerIdentityInInputOrder) {
  std::string_view body = "def f():\n  1\n  2\n  3\n  4\n";
  std::vector<types::Fragment> defs = {definition("/r/a.py", 1, body, FragmentKind::Function),
                                       definition("/r/a.py", 1, "def f():\n  x\n  y\n  z\n  w\n  v\n", FragmentKind::Function),
                                       definition("/r/b.py", 1, body, FragmentKind::Class)};
  std::vector<types::Fragment> out = extract_signatures(defs);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id.path_view(), "/r/a.py");
  EXPECT_EQ(out[1].id.path_view(), "/r/b.py");
  EXPECT_EQ(defs.size(), 3u);
}

// Many definitions, repeats far apart: the first of each identity is kept, in input order.
TEST(Signatures, FirstOfEachIdentityAmongManyDefinitions) {
  constexpr size_t kFiles = 400, kDefinitions = 1000;
  std::vector<types::Fragment> defs;
  for (size_t i = 0; i < kDefinitions; ++i) {
    const std::string body = "def f" + std::to_string(i) + "():\n  1\n  2\n  3\n  4\n";
    defs.push_back(definition("/r/f" + std::to_string(i % kFiles) + ".py", 1, body, FragmentKind::Function));
  }
  std::vector<types::Fragment> out = extract_signatures(defs);
  ASSERT_EQ(out.size(), kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    EXPECT_EQ(out[i].id.path_view(), "/r/f" + std::to_string(i) + ".py");
    EXPECT_EQ(out[i].content_view(), "def f" + std::to_string(i) + "():");
  }
}

}  // namespace
}  // namespace tavolin::signatures
