#include <gtest/gtest.h>

#include <cmath>

#include "parsers/strategy.hpp"
#include "render/diff_context.hpp"
#include "render/json_writers.hpp"
#include "render/symbol_patterns.hpp"
#include "selection_test_support.hpp"

namespace tavolin::render {
namespace {

using test_support::make_fragment;
using types::Fragment;
using types::FragmentKind;

const std::string kRoot = "/nonexistent/repo";

DiffContext rendered(const std::vector<Fragment>& fragments, const types::FragmentIdSet& core = {},
                     const types::FragmentIdMap<double>& scores = {}, bool no_content = false,
                     ContextHeader header = {}) {
  DiffContext doc;
  render_diff_context(doc, kRoot, fragments, no_content, core, {}, scores, std::move(header));
  return doc;
}

TEST(RenderDiffContext, AdjacentContextFragmentsJoinAsOneChunk) {
  const DiffContext doc = rendered({
      make_fragment({.path = kRoot + "/a.py", .start = 1, .end = 2, .kind = FragmentKind::Function,
                     .symbol = "f", .content = "def f():\n    pass\n"}),
      make_fragment({.path = kRoot + "/a.py", .start = 3, .end = 4, .kind = FragmentKind::Class,
                     .content = "class C:\n    pass\n"}),
  });
  ASSERT_EQ(doc.fragments.size(), 1u);
  EXPECT_EQ(doc.fragments[0].path, "a.py");
  EXPECT_EQ(doc.fragments[0].lines, "1-4");
  EXPECT_EQ(doc.fragments[0].kind, "chunk");
  EXPECT_EQ(doc.fragments[0].symbol, "f");
  EXPECT_EQ(*doc.fragments[0].content, "def f():\n    pass\nclass C:\n    pass");
  EXPECT_FALSE(doc.redactions);
}

// A run's content is the file's lines it names, whatever blank lines its
// pieces end in; one fragment alone keeps its content as it is.
TEST(RenderDiffContext, AJoinedRunHoldsEveryLineItNames) {
  const std::vector<std::string_view> file = {"a1", "a2", "", "b1", "", "", "   ", "c1", ""};
  struct Row {
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    std::string content;
  };
  for (const Row& row : {Row{{{1, 3}, {4, 8}}, "a1\na2\n\nb1\n\n\n   \nc1"},
                         Row{{{1, 3}, {4, 6}, {7, 8}}, "a1\na2\n\nb1\n\n\n   \nc1"},
                         Row{{{1, 2}, {3, 3}, {4, 4}}, "a1\na2\n\nb1"},
                         Row{{{4, 6}, {7, 9}}, "b1\n\n\n   \nc1"},
                         Row{{{1, 3}}, "a1\na2\n"}}) {
    std::vector<Fragment> fragments;
    for (const auto& [start, end] : row.pieces)
      fragments.push_back(make_fragment({.path = kRoot + "/a.txt", .start = start, .end = end,
                                         .content = parsers::join_lines(file, start, end)}));
    const DiffContext doc = rendered(fragments);
    ASSERT_EQ(doc.fragments.size(), 1u);
    EXPECT_EQ(*doc.fragments[0].content, row.content) << doc.fragments[0].lines;
  }
}

TEST(RenderDiffContext, RunRulesTable) {
  struct Row {
    uint32_t s2, e2;
    std::vector<std::string> lines;
  };
  for (const Row& row : {Row{3, 5, {"1-10"}}, Row{5, 15, {"1-10", "5-15"}}, Row{1, 20, {"1-20"}}}) {
    const DiffContext doc = rendered({
        make_fragment({.path = kRoot + "/a.py", .start = 1, .end = 10, .content = "x"}),
        make_fragment({.path = kRoot + "/a.py", .start = row.s2, .end = row.e2, .content = "y"}),
    });
    std::vector<std::string> lines;
    for (const FragmentEntry& e : doc.fragments) lines.push_back(e.lines);
    EXPECT_EQ(lines, row.lines) << row.s2 << "-" << row.e2;
  }
}

TEST(RenderDiffContext, ChangedEntriesFirstThenContextByScore) {
  const Fragment changed = make_fragment({.path = kRoot + "/z.py", .start = 1, .end = 10, .content = "c"});
  const Fragment low = make_fragment({.path = kRoot + "/a.py", .start = 1, .end = 3, .content = "a"});
  const Fragment high = make_fragment({.path = kRoot + "/b.py", .start = 1, .end = 3, .content = "b"});
  const DiffContext doc = rendered({low, high, changed}, {changed.id}, {{low.id, 0.2}, {high.id, 0.9}});
  ASSERT_EQ(doc.fragments.size(), 3u);
  EXPECT_EQ(doc.fragments[0].path, "z.py");
  EXPECT_EQ(doc.fragments[0].role, "changed");
  EXPECT_EQ(doc.fragments[1].path, "b.py");
  EXPECT_EQ(doc.fragments[2].path, "a.py");
}

TEST(RenderDiffContext, CredentialInContentAndHeadingIsRedactedAndCounted) {
  const std::string token = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
  const DiffContext doc = rendered({make_fragment({.path = kRoot + "/n.md", .start = 1, .end = 3,
                                                   .kind = FragmentKind::Section,
                                                   .content = "# Notes " + token + "\n\nkey " + token + "\n"})});
  ASSERT_EQ(doc.fragments.size(), 1u);
  ASSERT_TRUE(doc.fragments[0].symbol);
  EXPECT_EQ(doc.fragments[0].symbol->find(token), std::string::npos);
  EXPECT_NE(doc.fragments[0].symbol->find("[REDACTED:"), std::string::npos);
  EXPECT_EQ(doc.fragments[0].content->find(token), std::string::npos);
  ASSERT_TRUE(doc.redactions);
  EXPECT_EQ(doc.redactions->count, 3u);  // two in the content, one in the heading
}

TEST(RenderDiffContext, NoContentAndCommitCount) {
  ContextHeader header;
  header.commit_messages = {"one", "two"};
  header.commit_count = 5;
  header.changes = {{"a.py", change_class::ChangeClass::Content, "content"}};
  header.no_fragment_files = {"a.py"};
  const DiffContext doc = rendered({}, {}, {}, true, std::move(header));
  EXPECT_EQ(doc.commit_count, 5u);
  EXPECT_EQ(doc.fragment_count, 0u);
  ASSERT_EQ(doc.changes.size(), 1u);
  EXPECT_FALSE(doc.changes[0].represented);
  EXPECT_TRUE(doc.changes[0].no_fragments);
}

TEST(SymbolPatterns, NamesFromText) {
  EXPECT_EQ(symbol_from_text(FragmentKind::Function, "    async def load(self):\n"), "load");
  EXPECT_EQ(symbol_from_text(FragmentKind::Function, "func (s *Server) Start(ctx context.Context) error {"), "Start");
  EXPECT_EQ(symbol_from_text(FragmentKind::Function, " func (s *Server) Start(ctx context.Context) error {"),
            std::nullopt);
  EXPECT_EQ(symbol_from_text(FragmentKind::Class, "class Color(Enum):"), "Color");
  EXPECT_EQ(symbol_from_text(FragmentKind::Enum, "class Color(Enum):"), "Color");
  EXPECT_EQ(symbol_from_text(FragmentKind::Type, "export type Props = {"), "Props");
  EXPECT_EQ(symbol_from_text(FragmentKind::Section, "###   Notes   \n"), "Notes");
  EXPECT_EQ(symbol_from_text(FragmentKind::Section, "## " + std::string(67, 'x'))->size(), MAX_HEADING_CHARS);
  EXPECT_EQ(symbol_from_text(FragmentKind::Variable, "def f():"), std::nullopt);
  EXPECT_EQ(symbol_from_text(FragmentKind::Chunk, "def f():"), std::nullopt);
}

TEST(JsonWriters, TimingsRoundToOneDecimal) {
  EXPECT_EQ(one_decimal_ms(0.05).get<double>(), 0.1);
  EXPECT_EQ(one_decimal_ms(0.04).get<double>(), 0.0);
  EXPECT_EQ(one_decimal_ms(12.25).get<double>(), 12.3);
  EXPECT_EQ(one_decimal_ms(12.24).get<double>(), 12.2);
  EXPECT_TRUE(one_decimal_ms(std::nan("")).is_null());
  EXPECT_TRUE(one_decimal_ms(INFINITY).is_null());
}

TEST(JsonWriters, RecordsKeepTheirKeyOrder) {
  Object o = Object::object();
  json_edge_emissions(o, {{"semantic", 10, 7}});
  EXPECT_EQ(o.dump(), R"({"edge_emissions_by_category":{"semantic":{"deduped":7,"raw":10}}})");
  Object f = Object::object();
  json_fragments(f, {FragmentEntry{"a.py", "1-2", "function", std::nullopt, std::nullopt, nullptr}});
  EXPECT_EQ(f.dump(), R"({"fragments":[{"path":"a.py","lines":"1-2","kind":"function"}]})");
  Object r = Object::object();
  json_redactions(r, sanitize::RedactionSummary{3, {"jwt", "github_token"}});
  EXPECT_EQ(r.dump(), R"({"redactions":{"count":3,"categories":["jwt","github_token"]}})");
  Object c = Object::object();
  json_resources(c, resource::ResourceReport{"complete", {}, {}, {}, {}, {}});
  EXPECT_EQ(c.dump(),
            R"({"coverage":{"status":"complete","resources":{"source_bytes":0,"parsed_files":0,)"
            R"("candidate_files":0,"edge_contributions":0,"final_edges":0}}})");
  Object n = Object::object();
  json_field_u64(n, "big", UINT64_MAX);
  EXPECT_EQ(n.dump(), R"({"big":18446744073709551615})");
}

TEST(JsonWriters, DocumentOmitsAbsentKeysAndEndsWithLatency) {
  DiffContext doc;
  doc.name = "repo";
  Object with_elapsed = context_value(doc, 12.25);
  EXPECT_EQ(with_elapsed.dump(),
            R"({"schema":"tavolin.context.v1","name":"repo","type":"diff_context","fragment_count":0,)"
            R"("fragments":[],"latency":{"total_ms":12.3}})");
  EXPECT_EQ(context_value(doc, std::nullopt)["latency"].dump(), "{}");
}

}  // namespace
}  // namespace tavolin::render
