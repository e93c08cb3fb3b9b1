/*
 * Checks when an edit to a definition leaves its existing users working. Each case pairs the new
 * text of a definition with a few hunks and sends them through compatible to is_compatible. A
 * signature edit has to stay within the header, and a class edit has to append optional members
 * after the existing fields. The last test covers the helpers that cut out a header, split a
 * signature and spot defaults that still mean required.
 */
#include <gtest/gtest.h>

#include <memory>

#include "change_run_support.hpp"
#include "impact/compatible.hpp"

namespace tavolin::impact {
namespace {

using change_class::ChangeRun;
using types::Fragment;
using types::FragmentKind;

// The end line comes from the number of newlines, so the text must end with one: two lines from
// start 3 give 3-4. The count has to be taken before the text is moved into content.
Fragment definition(uint32_t start, std::string text, FragmentKind kind = FragmentKind::Function) {
  Fragment f;
  uint32_t lines = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
  f.id = types::fragment_id(std::make_shared<const std::string>("a.py"), start, start + lines - 1);
  f.content = std::make_shared<const std::string>(std::move(text));
  f.kind = kind;
  f.symbol = "f";
  return f;
}

ChangeRun hunk(uint32_t new_start, const std::vector<std::string>& removed, const std::vector<std::string>& added) {
  ChangeRun run = change_class::run_of_lines("a.py", removed, added);
  run.new_start = new_start;
  return run;
}

bool compatible(const Fragment& d, const std::vector<ChangeRun>& runs) {
  std::vector<const ChangeRun*> hunks;
  for (const ChangeRun& r : runs) hunks.push_back(&r);
  return is_compatible(d, hunks);
}

TEST(ImpactCompatible, PythonSignatureEdits) {
  struct Case {
    std::string new_line;
    bool expected;
  };
  // Calls that pass a and b must keep working, so an added parameter needs a default or must be
  // variadic, and has to come after b. A new function name or return type is refused, and so is a
  // default of Field(...) or a bare ellipsis, which marks the value as required.
  const std::vector<Case> cases = {
      {"def f(a, b, c=None):", true},
      {"def f(a, b, c):", false},
      {"def f(a, c=None, b):", false},
      {"def f(a, b, *args, **kwargs):", true},
      {"def g(a, b, c=None):", false},
      {"def f(a, b, c=None) -> int:", false},
      {"def f(a, b, name: str = Field(...)):", false},
      {"def f(a, b, x: int = ...):", false},
  };
  for (const Case& c : cases) {
    Fragment plain = definition(3, "def f(a, b):\n    return a + b\n");
    EXPECT_EQ(compatible(plain, {hunk(3, {"def f(a, b):"}, {c.new_line})}), c.expected) << c.new_line;
    // A decorator above the def counts toward the header's end.
    Fragment decorated = definition(3, "@dec\ndef f(a, b):\n    return a + b\n");
    EXPECT_EQ(compatible(decorated, {hunk(4, {"def f(a, b):"}, {c.new_line})}), c.expected) << c.new_line;
  }
}

TEST(ImpactCompatible, ScriptParameters) {
  Fragment f = definition(1, "function f(a) {\n  return a;\n}\n");
  EXPECT_TRUE(compatible(f, {hunk(1, {"function f(a) {"}, {"function f(a, opts?: Options) {"})}));
  EXPECT_TRUE(compatible(f, {hunk(1, {"function f(a) {"}, {"function f(a, ...rest) {"})}));
  EXPECT_FALSE(compatible(f, {hunk(1, {"function f(a) {"}, {"function f(a, cb = () => x) {"})}));
}

TEST(ImpactCompatible, BodyEditsAndMissingHunks) {
  Fragment f = definition(1, "def f(a):\n    x = 1\n    return a\n");
  // Without hunks there is no edit to judge, and the answer is false, not true by default.
  EXPECT_FALSE(compatible(f, {}));
  EXPECT_FALSE(compatible(f, {hunk(2, {}, {"    y = 2"})}));           // an insertion in the body
  EXPECT_FALSE(compatible(f, {hunk(2, {"    x = 1"}, {"    x = 2"})}));  // outside the header
}

TEST(ImpactCompatible, ClassMembers) {
  const std::string model =
      "class Model:\n"
      "    name: str\n"
      "    size: int = 0\n"
      "\n"
      "    def area(self):\n"
      "        return 1\n";
  Fragment cls = definition(1, model, FragmentKind::Class);
  // Appended after the last field, before a method.
  EXPECT_TRUE(compatible(cls, {hunk(4, {}, {"    color: str = 'red'"})}));
  EXPECT_TRUE(compatible(cls, {hunk(4, {}, {"    label: Optional[str] = None", "    tag?: string"})}));
  // Inserted above an existing field.
  EXPECT_FALSE(compatible(cls, {hunk(2, {}, {"    color: str = 'red'"})}));
  // Required markers and dunder members.
  EXPECT_FALSE(compatible(cls, {hunk(4, {}, {"    color: str = Field(...)"})}));
  EXPECT_FALSE(compatible(cls, {hunk(4, {}, {"    x: int = ..."})}));
  EXPECT_FALSE(compatible(cls, {hunk(4, {}, {"    __slots__ = ()"})}));
  EXPECT_FALSE(compatible(cls, {hunk(4, {}, {"    color: str"})}));
}

TEST(ImpactCompatible, HeaderAndSignatureParts) {
  EXPECT_EQ(definition_header("@dec\ndef f(a,\n      b):\n    pass\n"), "def f(a,\n      b):");
  EXPECT_EQ(definition_header("const f = (a) => {\n"), "const f = (a) =>");
  EXPECT_EQ(definition_header("fn f(a: u8) -> u8 {\n  a\n}\n"), "fn f(a: u8) -> u8 {");
  EXPECT_EQ(definition_header(""), "");
  std::string long_header;
  for (int i = 0; i < 20; ++i) long_header += "  a" + std::to_string(i) + ",\n";
  std::string cut = definition_header("def f(\n" + long_header);
  // The bracket never closes, so the header is cut after eleven newlines instead of running
  // through all 21 lines.
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 11);
  EXPECT_EQ(header_line_count("@a\n@b\ndef f():\n    pass\n"), 3u);
  EXPECT_EQ(header_line_count(""), 1u);

  // The commas inside Dict[str, int] and (1, 2) do not split a parameter, and runs of spaces
  // shrink to one. The tail starts at the closing bracket.
  auto parts = parse_signature("def  f(a, b: Dict[str, int] = {},  c=(1, 2)) ->  X:");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->head, "def f");
  EXPECT_EQ(parts->parameters, (std::vector<std::string>{"a", "b: Dict[str, int] = {}", "c=(1, 2)"}));
  EXPECT_EQ(parts->tail, ") -> X:");
  EXPECT_FALSE(parse_signature("no parens"));
  EXPECT_FALSE(parse_signature("f(a, (b"));

  EXPECT_TRUE(is_required_default("name: str = Field(...)"));
  EXPECT_TRUE(is_required_default("name: str = Field( ...),"));
  EXPECT_TRUE(is_required_default("x = ... ,"));
  EXPECT_FALSE(is_required_default("x = 1"));
  EXPECT_FALSE(is_required_default("x"));
}

}  // namespace
}  // namespace tavolin::impact
