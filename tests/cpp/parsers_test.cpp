// The strategy list, the line-based parsers (generic, Markdown, TOML) and the
// common rules by which they make fragments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser_test_support.hpp"
#include "parsers/config_parser.hpp"
#include "parsers/generic.hpp"
#include "parsers/markdown.hpp"
#include "parsers/strategy.hpp"
#include "parsers/tree_sitter_strategy.hpp"

namespace tavolin::parsers {
namespace {

using testing::describe;
using testing::numbered_lines;
using Listing = std::vector<std::string>;

const SharedText kPath = make_shared_text("/repo/file");

std::vector<types::Fragment> generic_parse(std::string_view text) { return generic::GenericParser().parse(kPath, text); }
std::vector<types::Fragment> markdown_parse(std::string_view text) {
  return markdown::MarkdownParser().parse(kPath, text);
}
std::vector<types::Fragment> toml_parse(std::string_view text) { return config_parser::ConfigParser().parse(kPath, text); }

// The chain of the parse job: the first strategy that accepts and finds something.
std::vector<types::Fragment> first_yield(std::string_view path, std::string_view text) {
  SharedText shared = make_shared_text(path);
  for (const ParserStrategy* strategy : STRATEGIES) {
    if (!strategy->can_parse(path, text)) continue;
    std::vector<types::Fragment> found = strategy->parse(shared, text);
    if (!found.empty()) return found;
  }
  return {};
}

TEST(Strategies, AreTriedInTheirFixedOrder) {
  ASSERT_EQ(STRATEGIES.size(), 4u);
  EXPECT_NE(dynamic_cast<const tree_sitter_strategy::TreeSitterStrategy*>(STRATEGIES[0]), nullptr);
  EXPECT_NE(dynamic_cast<const markdown::MarkdownParser*>(STRATEGIES[1]), nullptr);
  EXPECT_NE(dynamic_cast<const config_parser::ConfigParser*>(STRATEGIES[2]), nullptr);
  EXPECT_NE(dynamic_cast<const generic::GenericParser*>(STRATEGIES[3]), nullptr);
  EXPECT_EQ(PARSER_LIMITS.generic_chunk_lines, 200u);
  EXPECT_EQ(PARSER_LIMITS.max_definition_lines, 30u);
  EXPECT_EQ(PARSER_LIMITS.chunk_lines, 20u);
  EXPECT_EQ(PARSER_LIMITS.max_depth, 500u);
  EXPECT_EQ(PARSER_LIMITS.wrapper_search_depth, 3u);
  EXPECT_EQ(PARSER_LIMITS.min_fragment_lines, 1u);
}

TEST(Strategies, AFileNoParserYieldsForHasNoFragments) {
  EXPECT_TRUE(first_yield("/r/empty.py", "").empty());
  EXPECT_TRUE(first_yield("/r/blank.txt", "\n  \n\t\n").empty());
  EXPECT_TRUE(first_yield("/r/blank.toml", "\n\n").empty());
}

TEST(ExtensionOf, FromTheLastDotOfTheWholePath) {
  EXPECT_EQ(extension_of("docs/README.MARKDOWN"), ".markdown");
  EXPECT_EQ(extension_of("Makefile"), "");
  EXPECT_EQ(extension_of("a.d/Makefile"), ".d/makefile");
  EXPECT_EQ(extension_of("x.tar.GZ"), ".gz");
}

TEST(GenericParser, CutsTwoHundredLineChunks) {
  EXPECT_EQ(describe(generic_parse(numbered_lines(450))), (Listing{"chunk 1-200", "chunk 201-400", "chunk 401-450"}));
  EXPECT_EQ(describe(generic_parse(numbered_lines(200))), (Listing{"chunk 1-200"}));
  EXPECT_EQ(describe(generic_parse(numbered_lines(201))), (Listing{"chunk 1-200", "chunk 201-201"}));
  EXPECT_TRUE(generic_parse("").empty());
  EXPECT_TRUE(generic_parse(" \n\t\n").empty());
}

TEST(GenericParser, ContentFollowsTheCommonRules) {
  std::vector<types::Fragment> chunks = generic_parse("alpha beta\r\nxy");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].content_view(), "alpha beta\nxy\n");  // no "\r", a final "\n" added
  EXPECT_EQ(chunks[0].id, types::fragment_id(kPath, 1, 2));
  EXPECT_EQ(chunks[0].identifiers, (types::IdentifierSet{"alpha", "beta"}));
  EXPECT_EQ(chunks[0].token_count, 0u);
  EXPECT_FALSE(chunks[0].symbol);
}

TEST(GenericParser, SkipsABlankStretch) {
  std::string text = numbered_lines(200) + std::string(200, '\n') + "tail\n";
  EXPECT_EQ(describe(generic_parse(text)), (Listing{"chunk 1-200", "chunk 401-401"}));
}

TEST(GenericParser, TakesFilesWithoutAGrammar) {
  std::string perl;
  for (int i = 1; i <= 450; ++i) perl += "print " + std::to_string(i) + ";\n";
  EXPECT_EQ(describe(first_yield("/r/tool.pl", perl)), (Listing{"chunk 1-200", "chunk 201-400", "chunk 401-450"}));
  EXPECT_EQ(describe(first_yield("/r/Dockerfile", "FROM debian\nRUN true\n")), (Listing{"chunk 1-2"}));
}

TEST(MarkdownParser, AcceptsMarkdownExtensions) {
  markdown::MarkdownParser parser;
  for (std::string_view path : {"a.md", "a.mdx", "docs/A.MARKDOWN", "X.MD"}) EXPECT_TRUE(parser.can_parse(path, "")) << path;
  for (std::string_view path : {"README", "a.txt", "md"}) EXPECT_FALSE(parser.can_parse(path, "# x")) << path;
}

TEST(MarkdownParser, WhichLinesAreHeadings) {
  const std::pair<std::string_view, bool> cases[] = {
      {"# Title", true},   {"###### six", true}, {"#", true},       {"###", true},
      {"#\tTab", true},    {"####### seven", false}, {"#word", false}, {"  # indented", false},
      {"# ", false},       {"text # no", false},
  };
  for (auto [line, heading] : cases) EXPECT_EQ(markdown::HEADING_RE->matches_anywhere(line), heading) << line;
}

TEST(MarkdownParser, OneSectionPerHeading) {
  std::string text = "intro\nmore\n\ntext\n# One\nbody\n\n## Two\n### Three\n```\n# in fence\n```\n";
  std::vector<types::Fragment> sections = markdown_parse(text);
  EXPECT_EQ(describe(sections), (Listing{"section 5-7", "section 8-8", "section 9-10", "section 11-12"}));
  // The joined lines already end with "\n": nothing more is appended.
  EXPECT_EQ(sections[0].content_view(), "# One\nbody\n");
  EXPECT_EQ(sections[1].content_view(), "## Two\n");
}

TEST(MarkdownParser, WithoutHeadingsTheGenericParserChunks) {
  EXPECT_TRUE(markdown_parse("just text\n#word\n").empty());
  EXPECT_EQ(describe(first_yield("/r/notes.md", "just text\n#word\n")), (Listing{"chunk 1-2"}));
  EXPECT_EQ(describe(first_yield("/r/notes.md", "# Head\ntext")), (Listing{"section 1-2"}));
}

TEST(ConfigParser, AcceptsTomlExtension) {
  config_parser::ConfigParser parser;
  EXPECT_TRUE(parser.can_parse("Cargo.toml", ""));
  EXPECT_TRUE(parser.can_parse("X.TOML", ""));
  EXPECT_FALSE(parser.can_parse("x.tml", ""));
}

TEST(ConfigParser, OneChunkPerTableLessTrailingBlankLines) {
  // Headers on lines 3 and 10 of 15.
  std::string text =
      "top = 1\nother = 2\n[package]\nname = \"x\"\nversion = \"1\"\n\n\n\n\n"
      "[[bin]]\nname = \"y\"\npath = \"y.rs\"\n\n  [not.a.header]\n\n";
  std::vector<types::Fragment> tables = toml_parse(text);
  EXPECT_EQ(describe(tables), (Listing{"chunk 3-5", "chunk 10-14"}));
  EXPECT_EQ(tables[0].content_view(), "[package]\nname = \"x\"\nversion = \"1\"\n");
}

TEST(ConfigParser, FewerThanTwoTablesGiveTheWholeFile) {
  EXPECT_EQ(describe(toml_parse("top = 1\n[only]\nkey = 2\n")), (Listing{"chunk 1-3"}));
  EXPECT_EQ(describe(toml_parse("a = 1\nb = 2")), (Listing{"chunk 1-2"}));
  EXPECT_TRUE(toml_parse("\n \n").empty());
  EXPECT_TRUE(toml_parse("").empty());
}

TEST(WholeFileFragment, SpansTheLinesGiven) {
  using config_parser::whole_file_fragment;
  std::vector<std::string_view> three = {"a", "b", "c"};
  std::vector<types::Fragment> one = whole_file_fragment(kPath, three);
  ASSERT_EQ(describe(one), (Listing{"chunk 1-3"}));
  EXPECT_EQ(one[0].content_view(), "a\nb\nc\n");
  // A final empty piece counts as a line.
  std::vector<std::string_view> with_empty = {"a", "b", "c", ""};
  EXPECT_EQ(describe(whole_file_fragment(kPath, with_empty)), (Listing{"chunk 1-4"}));
  std::vector<std::string_view> blank = {" ", "", "\t"};
  EXPECT_TRUE(whole_file_fragment(kPath, blank).empty());
  EXPECT_TRUE(whole_file_fragment(kPath, {}).empty());
}

}  // namespace
}  // namespace tavolin::parsers
