// The R builder: source calls, calls of defined functions and the S4 weight.
#include <gtest/gtest.h>

#include "edges/semantic/r_lang.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::r_lang;
using semantic::NameSet;
using testing::discovered;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

TEST(RLangEdges, FilesAndDefinitions) {
  // The extension alone decides, in either case; a file named just "R" has none and is refused.
  for (const char* path : {"plot.R", "Report.RMD", "a.r"}) EXPECT_TRUE(is_r_file(path)) << path;
  for (const char* path : {"notes.Rd", "x.rda", "R"}) EXPECT_FALSE(is_r_file(path)) << path;
  struct Case {
    const char* text;
    NameSet names;
  };
  // Only the arrow form counts as a function definition, so "=" gives nothing, and a dotted name
  // isn't recorded even in part. setClass and setMethod add their first quoted argument, whichever
  // quotes it uses.
  const Case cases[] = {
      {"tidy <- function(x) x\n", {"tidy"}},
      {"   tidy <- function (x) x\n", {"tidy"}},
      {"my.tidy <- function(x) x\n", {}},
      {"tidy = function(x) x\n", {}},
      {"setClass(\"Person\", representation())\nsetMethod('show', \"Person\", f)\n", {"Person", "show"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_definitions(c.text), c.names) << c.text;
  // Only quoted arguments are taken; source(path) names a variable, whose value the text doesn't
  // tell.
  EXPECT_EQ(extract_source_paths("source(\"utils.R\")\nsource( 'R/io/read.R' )\nsource(path)\n"),
            (NameSet{"utils.R", "R/io/read.R"}));
}

TEST(RLangEdges, SourcesAndCalls) {
  // This file and the next define the same name in different case. The single call Tidy(1) in the
  // caller must reach both, so call names are matched without regard to case.
  auto tidy = fragment("/r/R/tidy.R", "tidy <- function(x) x\n");
  auto tidy_upper = fragment("/r/R/more.R", "Tidy <- function(x) x\n");
  auto caller = fragment("/r/analysis.R", "source(\"utils.R\")\ny <- Tidy(1)\nlibrary(x)\nc(1, 2)\nif (a) b\n");
  auto s4_caller = fragment("/r/s4.R", "setClass(\"Shape\", representation())\nz <- tidy(2)\n");
  auto self_caller = fragment("/r/self.R", "tidy <- function(x) x\ntidy(3)\n");
  auto utils = fragment("/r/lib/utils.R", "helper <- function() 1\n");
  auto utils_tail = fragment("/r/lib/utils.R", "x <- 2\n", 5);
  auto reader = fragment("/r/R/io/read.R", "read <- function() 1\n");
  auto by_path = fragment("/r/main.Rmd", "source('R/io/read.R')\ndf <- data.frame(x)\n");
  auto frame = fragment("/r/frame.R", "frame <- function() 1\n");
  std::vector<types::Fragment> all{tidy, tidy_upper, caller, s4_caller, self_caller, utils, utils_tail, reader, by_path, frame};
  EdgeMap map = RLangEdgeBuilder().build(all, kRoot);
  // The sourced path "utils.R" finds lib/utils.R by its file name. The way back gets 0.4 of the
  // weight, here 0.24.
  EXPECT_DOUBLE_EQ(weight(map, caller, utils), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, utils, caller), 0.6 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, caller, utils_tail), 0.0);  // files link through their representative
  EXPECT_DOUBLE_EQ(weight(map, caller, tidy), 0.5);
  EXPECT_DOUBLE_EQ(weight(map, caller, tidy_upper), 0.5);
  EXPECT_DOUBLE_EQ(weight(map, tidy, caller), 0.5 * 0.4);
  // A file that defines tidy is a target like the others, even though it also calls it.
  EXPECT_DOUBLE_EQ(weight(map, caller, self_caller), 0.5);
  // The setClass call in the calling fragment lifts its call edges from 0.5 to 0.55, and the
  // reverse edge follows with 0.55 * 0.4 = 0.22.
  EXPECT_DOUBLE_EQ(weight(map, s4_caller, tidy), 0.55);
  EXPECT_DOUBLE_EQ(weight(map, tidy, s4_caller), 0.22000000000000003);
  EXPECT_DOUBLE_EQ(weight(map, self_caller, tidy), 0.0);  // it defines tidy itself
  EXPECT_DOUBLE_EQ(weight(map, by_path, reader), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, by_path, frame), 0.0);  // data.frame( names ".frame"

  std::vector<types::Fragment> many{caller};
  // Nine files share the sourced name. One candidate gave an edge above; with this many the name
  // is too ambiguous and none is linked.
  for (int i = 0; i < 9; ++i) many.push_back(fragment("/r/d" + std::to_string(i) + "/utils.R", "x <- 1\n"));
  EdgeMap none = RLangEdgeBuilder().build(many, kRoot);
  EXPECT_TRUE(none.empty());
  std::vector<types::Fragment> no_r{fragment("/r/a.py", "tidy(1)\n")};
  EXPECT_TRUE(RLangEdgeBuilder().build(no_r, kRoot).empty());
}

TEST(RLangEdges, SourcingOwnFile) {
  // Both fragments source their own file, whose representative is the head. The tail links to it,
  // while the head would only link to itself and adds nothing, so the map holds just the tail's
  // edge and its reverse.
  auto head = fragment("/r/a.R", "source(\"a.R\")\nlonger_text <- 1\nmore <- 2\n");
  auto tail = fragment("/r/a.R", "source(\"a.R\")\n", 10);
  std::vector<types::Fragment> all{head, tail};
  EdgeMap map = RLangEdgeBuilder().build(all, kRoot);
  EXPECT_DOUBLE_EQ(weight(map, tail, head), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, head, tail), 0.6 * 0.4);
  EXPECT_EQ(map.size(), 2u);
}

TEST(RLangEdges, DiscoverSourcedFiles) {
  // "lib/plot.R" finds other/Plot.R by file name, ignoring case and directory. R/plot.R fits too,
  // but it is one of the starting files and isn't reported again.
  EXPECT_EQ(discovered(RLangEdgeBuilder(), {"analysis.Rmd", "R/plot.R"}, {"R/plot.R", "other/Plot.R", "x.R"},
                       {{"analysis.Rmd", "source(\"lib/plot.R\")\n"}, {"R/plot.R", "source('x.R')"}}),
            (std::vector<std::string>{"other/Plot.R", "x.R"}));
  // The source call stands in a Python file, so it isn't followed.
  EXPECT_TRUE(discovered(RLangEdgeBuilder(), {"a.py"}, {"x.R"}, {{"a.py", "source('x.R')"}}).empty());
}

}  // namespace
}  // namespace tavolin::edges
