/*
 * Checks how seed fragments and change hunks are narrowed to the definitions worth analysing, and
 * what is recorded when one is opened. ScoredRun wires both into a state and a context;
 * seed_candidates and finish_candidates turn these into definitions and excluded ids.
 * open_definition then takes one fragment with that list and a report, and either returns facts or
 * notes the fragment as layout-only and returns nothing. The last test needs no run and covers the
 * text helpers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "bindings/fragment_context.hpp"
#include "change_run_support.hpp"
#include "impact/changed_definitions.hpp"

namespace tavolin::impact {
namespace {

using change_class::ChangeRun;
using types::Fragment;
using types::FragmentKind;

constexpr const char* kRoot = "/repo";

// The id carries the absolute path, so "a.py" becomes "/repo/a.py", while hunks keep the relative
// path. The line span is not checked against the text: a fragment spanning 1-30 may hold a single
// line.
Fragment fragment(const std::string& path, uint32_t start, uint32_t end, std::string text, FragmentKind kind,
                  std::optional<std::string> symbol = std::nullopt) {
  Fragment f;
  f.id = types::fragment_id(std::make_shared<const std::string>(std::string(kRoot) + "/" + path), start, end);
  f.content = std::make_shared<const std::string>(std::move(text));
  f.kind = kind;
  f.symbol = std::move(symbol);
  return f;
}

// new_start counts on the new side and is set after the lines. With start 2 and three added lines
// the hunk covers 2-4; with no added lines it marks a deletion just after that line.
ChangeRun hunk(std::string path, uint32_t new_start, const std::vector<std::string>& removed,
               const std::vector<std::string>& added) {
  ChangeRun run = change_class::run_of_lines(std::move(path), removed, added);
  run.new_start = new_start;
  return run;
}

// A scored run over hand-made fragments and hunks; every fragment is a seed unless told otherwise.
struct ScoredRun {
  // context points back into state, so a copied ScoredRun would still refer to the original's
  // state. Build it in place and leave it there.
  pipeline::ScoredState state;
  AnalysisContext context;

  ScoredRun(std::vector<Fragment> fragments, std::vector<ChangeRun> hunks, std::optional<std::string> symbol = std::nullopt) {
    state.root = kRoot;
    state.budget = resource::RunBudget::unbounded();
    // The fragments must be in their final place before fragment_map runs, because the map holds
    // addresses inside this vector; growing it later would leave them dangling.
    state.fragments = std::move(fragments);
    state.diff_files = std::move(hunks);
    for (const Fragment& f : state.fragments) state.core_ids.insert(f.id);
    context.state = &state;
    context.symbol = std::move(symbol);
    context.fragments = fragment_map(state.fragments);
    index_files(context, state.fragments);
  }

  CandidateList candidates() { return finish_candidates(seed_candidates(context), context); }

  std::vector<std::string> symbols() {
    std::vector<std::string> out;
    for (const Fragment* f : candidates().definitions) out.push_back(f->symbol.value_or("-"));
    return out;
  }
};

// The chunk at 8-12 lies inside both outer (1-30) and middle (5-20), and the narrower span wins. A
// definition maps to itself, even when it encloses others. A chunk with no definition around it,
// or an id missing from the map, gives null.
TEST(ImpactChangedDefinitions, SeedsMapToTheirSmallestDefinition) {
  ScoredRun run({fragment("a.py", 1, 30, "def outer():", FragmentKind::Function, "outer"),
           fragment("a.py", 5, 20, "def middle():", FragmentKind::Function, "middle"),
           fragment("a.py", 8, 12, "    x = 1", FragmentKind::Chunk),
           fragment("a.py", 40, 41, "print(1)", FragmentKind::Chunk),
           fragment("a.py", 50, 50, "LIMIT = 3", FragmentKind::Variable, "LIMIT")},
          {});
  const auto& fragments = run.state.fragments;
  EXPECT_EQ(seed_definition(fragments[2].id, run.context.fragments, run.context.file_fragments), &fragments[1]);
  EXPECT_EQ(seed_definition(fragments[0].id, run.context.fragments, run.context.file_fragments), &fragments[0]);
  EXPECT_EQ(seed_definition(fragments[3].id, run.context.fragments, run.context.file_fragments), nullptr);
  EXPECT_EQ(seed_definition(fragments[4].id, run.context.fragments, run.context.file_fragments), &fragments[4]);
  EXPECT_EQ(seed_definition(types::fragment_id(std::make_shared<const std::string>("x"), 1, 1), run.context.fragments,
                            run.context.file_fragments),
            nullptr);
}

TEST(ImpactChangedDefinitions, FragmentMapPrefersNonSignatureEntries) {
  // All three share path and lines and therefore one id, so the map keeps a single entry. The
  // Function wins over the signature before it and the Chunk after it, so position in the list
  // does not decide.
  std::vector<Fragment> fragments = {fragment("a.py", 1, 9, "def f():", FragmentKind::FunctionSignature, "f"),
                                     fragment("a.py", 1, 9, "def f():", FragmentKind::Function, "f"),
                                     fragment("a.py", 1, 9, "def f():", FragmentKind::Chunk)};
  auto map = fragment_map(fragments);
  EXPECT_EQ(map.at(fragments[0].id), &fragments[1]);
}

TEST(ImpactChangedDefinitions, InnermostImplAndConstructorRules) {
  {
    // A class and one of its methods both edited: the method stays.
    ScoredRun run({fragment("a.py", 1, 20, "class C:", FragmentKind::Class, "C"),
             fragment("a.py", 5, 9, "    def m(self):", FragmentKind::Function, "m")},
            {hunk("a.py", 2, {"    x = 1"}, {"    x = 2"}), hunk("a.py", 6, {"        y = 1"}, {"        y = 2"})});
    EXPECT_EQ(run.symbols(), (std::vector<std::string>{"m"}));
  }
  {
    // A changed __init__ (even with a bracketed suffix) stands as its class.
    ScoredRun run({fragment("a.py", 1, 20, "class C:", FragmentKind::Class, "C"),
             fragment("a.py", 2, 4, "    def __init__(self):", FragmentKind::Function, "__init__[T]"),
             fragment("b.js", 1, 9, "class D {", FragmentKind::Class, "D"),
             fragment("b.js", 2, 4, "  constructor() {", FragmentKind::Function, "constructor")},
            {hunk("a.py", 3, {"        self.x = 1"}, {"        self.x = 2"}), hunk("b.js", 3, {"x"}, {"y"})});
    // The innermost rule alone would leave the two constructors. Each is swapped for its class,
    // which is a seed too, and the class must still be listed only once.
    EXPECT_EQ(run.symbols(), (std::vector<std::string>{"C", "D"}));
  }
  {
    // A struct with its impl of the same name: the struct; a lone impl stays.
    ScoredRun run({fragment("a.rs", 1, 3, "struct S {", FragmentKind::Struct, "S"),
             fragment("a.rs", 5, 9, "impl S {", FragmentKind::Impl, "S"),
             fragment("a.rs", 11, 15, "impl T {", FragmentKind::Impl, "T")},
            {hunk("a.rs", 2, {"a"}, {"b"}), hunk("a.rs", 6, {"a"}, {"b"}), hunk("a.rs", 12, {"a"}, {"b"})});
    // The two S fragments do not overlap, so no rule about nesting can join them; the shared name
    // does. T has no struct beside it and keeps its impl.
    EXPECT_EQ(run.symbols(), (std::vector<std::string>{"S", "T"}));
    EXPECT_EQ(run.candidates().definitions[0]->kind, FragmentKind::Struct);
  }
}

TEST(ImpactChangedDefinitions, NeighbourDeletionsAndUntouchedSeedsAreExcluded) {
  Fragment f = fragment("a.py", 1, 3, "def f():\n    x = 1\n    return x\n", FragmentKind::Function, "f");
  {
    ScoredRun run({f}, {hunk("a.py", 3, {"", "def g():", "    pass"}, {})});
    EXPECT_TRUE(run.candidates().excluded.contains(f.id));
  }
  {
    // Same position, but the removed line is indented like the body of f and may have belonged to
    // it, so f has to stay.
    ScoredRun run({f}, {hunk("a.py", 3, {"    y = 2"}, {})});
    EXPECT_FALSE(run.candidates().excluded.contains(f.id));
  }
  {
    // A seed no hunk touches in a changed file goes; one in a file without hunks stays.
    ScoredRun run({f, fragment("b.py", 1, 2, "def h():", FragmentKind::Function, "h")}, {hunk("a.py", 10, {"a"}, {"b"})});
    CandidateList list = run.candidates();
    EXPECT_TRUE(list.excluded.contains(f.id));
    EXPECT_EQ(list.excluded.size(), 1u);
  }
}

TEST(ImpactChangedDefinitions, OverlapUsesNewSideSpans) {
  Fragment f = fragment("src/a.py", 5, 9, "def f():", FragmentKind::Function, "f");
  pipeline::ScoredState state;
  state.root = kRoot;
  state.diff_files = {hunk("src/a.py", 2, {}, {"a", "b", "c"}),  // 2-4: before
                      hunk("src/a.py", 3, {}, {"a", "b", "c"}),  // 3-5: touches
                      hunk("src/a.py", 9, {"x"}, {}),            // deletion after line 9
                      hunk("src/a.py", 10, {}, {"z"}),           // after
                      hunk("other.py", 6, {}, {"z"})};
  // The result points into state.diff_files and keeps its order, so the checks compare addresses.
  // The deletion has no new lines, but its position 9 still falls inside 5-9 and counts as
  // touching.
  std::vector<const ChangeRun*> hunks = overlapping_hunks(f, state);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0], &state.diff_files[1]);
  EXPECT_EQ(hunks[1], &state.diff_files[2]);
}

TEST(ImpactChangedDefinitions, LayoutOnlyDefinitionsAreListedNotAnalysed) {
  Fragment f = fragment("src/a.py", 3, 9, "def f():\n    x = 1  # new\n", FragmentKind::Function, "f");
  std::vector<ChangeRun> cosmetic = {hunk("src/a.py", 4, {"    x = 1  # old"}, {"    x = 1  # new"})};
  {
    ScoredRun run({f}, cosmetic);
    ImpactReport report;
    EXPECT_FALSE(open_definition(run.state.fragments[0], run.context, run.candidates(), report));
    EXPECT_EQ(report.layout_only, (std::vector<std::string>{"src/a.py::f (3-9)"}));
  }
  {
    ScoredRun run({f}, cosmetic, "f");
    ImpactReport report;
    auto facts = open_definition(run.state.fragments[0], run.context, run.candidates(), report);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(report.layout_only.empty());
    EXPECT_EQ(facts->path, "src/a.py");
    EXPECT_FALSE(facts->compatible);
  }
  {
    // A block moved within the file: removed in one hunk, added unchanged in another.
    Fragment g = fragment("src/a.py", 20, 30, "def g():", FragmentKind::Function);
    // Only the second hunk touches g, so the removed text has to be found among the file's other
    // hunks. Blank lines and trailing spaces do not count, which leaves x = compute() on both
    // sides.
    ScoredRun run({g}, {hunk("src/a.py", 2, {"x = compute()", "  "}, {}), hunk("src/a.py", 22, {}, {"x = compute()  "})});
    ImpactReport report;
    EXPECT_FALSE(open_definition(run.state.fragments[0], run.context, run.candidates(), report));
    EXPECT_EQ(report.layout_only, (std::vector<std::string>{"src/a.py:20-30"}));
  }
  {
    Fragment g = fragment("src/a.py", 20, 30, "def g():", FragmentKind::Function, "g");
    ScoredRun run({g}, {hunk("src/a.py", 22, {}, {"y = 1"})});
    ImpactReport report;
    EXPECT_TRUE(open_definition(run.state.fragments[0], run.context, run.candidates(), report));
    EXPECT_TRUE(report.layout_only.empty());
  }
}

TEST(ImpactChangedDefinitions, AttributesOfAnOpenedDefinition) {
  // Despite its name this also holds Python and Kotlin. Three functions per language share the
  // name call, one Ruby symbol differing in case; the Ruby one is expected to be ambiguous, the
  // binding_capable Python one is not.
  std::vector<Fragment> ruby;
  for (const char* path : {"a.rb", "b.rb", "c.rb"})
    ruby.push_back(fragment(path, 1, 3, "def call\n  1\nend\n", FragmentKind::Function, path[0] == 'b' ? "Call" : "call"));
  ruby.push_back(fragment("x.py", 1, 3, "def call():\n  1\n", FragmentKind::Function, "call"));
  ruby.push_back(fragment("y.py", 1, 3, "def call():\n  1\n", FragmentKind::Function, "call"));
  ruby.push_back(fragment("z.py", 1, 3, "def call():\n  1\n", FragmentKind::Function, "call"));
  ruby.push_back(fragment("Main.KT", 1, 3, "fun String.trimAll() = 1", FragmentKind::Function, "trimAll"));
  std::vector<ChangeRun> hunks;
  for (const Fragment& f : ruby) hunks.push_back(hunk(bindings::relative_path(kRoot, f.id.path_view()), 2, {"1"}, {"2"}));
  auto facts_of = [&](size_t i, std::optional<std::string> symbol) {
    ScoredRun run(ruby, hunks, std::move(symbol));
    ImpactReport report;
    return open_definition(run.state.fragments[i], run.context, run.candidates(), report).value();
  };
  DefinitionFacts rb = facts_of(0, std::nullopt);
  EXPECT_TRUE(rb.ambiguous);
  EXPECT_FALSE(rb.binding_capable);
  EXPECT_EQ(rb.language, "ruby");
  EXPECT_EQ(rb.file_stem, "a");
  EXPECT_FALSE(facts_of(0, "a.rb:call").ambiguous);
  EXPECT_TRUE(facts_of(0, "a.rb:call").path_qualified);
  DefinitionFacts py = facts_of(3, std::nullopt);
  EXPECT_TRUE(py.binding_capable);
  EXPECT_FALSE(py.ambiguous);
  DefinitionFacts kt = facts_of(6, std::nullopt);
  EXPECT_TRUE(kt.binding_capable);
  EXPECT_TRUE(kt.receiver);
  EXPECT_EQ(kt.file_stem, "Main");
}

TEST(ImpactFragmentText, NormalizedLinesAndImportBlocks) {
  // same is the expected verdict. Blank lines and trailing whitespace are ignored but leading
  // whitespace is not, so "a" and " a" differ.
  struct Sides {
    std::vector<std::string> removed, added;
    bool same;
  };
  for (const Sides& c : {Sides{{"  a  ", "", " \t", "b\t"}, {"  a", "b"}, true},
                         Sides{{"a", "b"}, {"", "a", "  ", "b  ", ""}, true}, Sides{{}, {" ", ""}, true},
                         Sides{{"a"}, {" a"}, false}, Sides{{"a", "b"}, {"a"}, false}, Sides{{"a"}, {"a", "b"}, false}}) {
    const change_class::ChangeRun run = change_class::run_of_lines("a.py", c.removed, c.added);
    EXPECT_EQ(bindings::same_normalized_lines(run.removed, run.added), c.same) << ::testing::PrintToString(c.added);
  }
  struct Case {
    std::string text;
    bool expected;
  };
  // The lines "b," and "c," are no imports by themselves; they pass because they stand inside the
  // bracket an import opened. In "foo(a," no import opened it, so the text is refused. Empty text
  // counts as an import block, a bare import without a name does not.
  const std::vector<Case> cases = {
      {"", true},
      {"import os\nfrom a import (\n    b,\n    c,\n)\n", true},
      {"use std::io;\npub use crate::x;\nmod y;\nextern crate z;\n", true},
      {"const fs = require('fs');\nexport { a } from './a';\n// note\n", true},
      {"\"\"\"Module doc.\nwith text\n\"\"\"\nimport os\n", true},
      {"'''one line'''\nimport os\n", true},
      {"import os\nx = 1\n", false},
      {"import\n", false},
      {"package main\nimport \"fmt\"\n", true},
      {"foo(a,\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bindings::is_import_block(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tavolin::impact
