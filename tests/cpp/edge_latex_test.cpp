// The LaTeX builder: input, package and bibliography commands to the files
// they name as written, and the candidates its discover step proposes.
#include <gtest/gtest.h>

#include "edges/semantic/latex.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::latex;

// One document body and the files around it. The map must hold exactly two edges per target, so an
// empty targets list asserts that the command links nothing.
struct CommandCase {
  const char* what;
  std::string command;
  std::vector<std::string> files;  // every file of the call besides the document
  // Path and forward weight. The backward weight is checked as 0.4 of it, so 0.65 expects 0.26
  // back.
  std::vector<std::pair<std::string, double>> targets;
};

TEST(LatexEdges, CommandsLinkNamedFiles) {
  std::vector<std::string> nine;
  // All nine paths end in chapters/intro.tex and the case expects no link at all, whereas the two
  // matches of the include case are both linked.
  for (int i = 0; i < 9; ++i) nine.push_back("v" + std::to_string(i) + "/chapters/intro.tex");
  const CommandCase cases[] = {
      {"input path", "\\input{chapters/intro.tex}", {"chapters/intro.tex", "intro.tex"}, {{"chapters/intro.tex", 0.65}}},
      {"nine matches", "\\input{chapters/intro.tex}", nine, {}},
      {"include in any case", "\\include{Intro.TEX}", {"a/intro.tex", "b/INTRO.tex"}, {{"a/intro.tex", 0.65}, {"b/INTRO.tex", 0.65}}},
      {"no extension added", "\\input{intro}", {"intro.tex"}, {}},
      {"blanks kept", "\\input{ intro.tex }", {"intro.tex"}, {}},
      {"package list", "\\usepackage[utf8]{inputenc, mystyle.sty}", {"sty/mystyle.sty", "mystyle"}, {{"sty/mystyle.sty", 0.55}}},
      {"subimport", "\\subimport{chapters/}{intro.tex}", {"x/intro.tex"}, {{"x/intro.tex", 0.65}}},
      {"bibliography resource", "\\addbibresource{refs.bib}", {"refs.bib"}, {{"refs.bib", 0.55}}},
      {"bibliography list", "\\bibliography{refs, extra.bib}", {"extra.bib", "refs.bib"}, {{"extra.bib", 0.55}}},
      {"not references", "\\includegraphics{fig.png}\\includeonly{fig.png}\\bibliographystyle{plain.bst}",
       {"fig.png", "plain.bst"}, {}},
  };
  for (const CommandCase& c : cases) {
    auto document = code("main.tex", 1, 1, c.command);
    std::vector<types::Fragment> all{document};
    for (const std::string& path : c.files) all.push_back(code(path, 1, 1, "x"));
    const EdgeMap map = LatexEdgeBuilder().build(all, std::string_view("/r"));
    // Counting the whole map catches links to files not listed as targets, such as intro.tex
    // beside chapters/intro.tex in the first case.
    EXPECT_EQ(map.size(), 2 * c.targets.size()) << c.what;
    for (const auto& [path, forward] : c.targets) {
      // Each target path must also stand in the case's files, since the search result is
      // dereferenced directly.
      const auto& target = *std::find_if(all.begin(), all.end(), [&](auto& f) { return f.id.path_view() == path; });
      EXPECT_EQ(weight_of(map, document.id, target.id), forward) << c.what;
      EXPECT_EQ(weight_of(map, target.id, document.id), forward * 0.4) << c.what;
    }
  }
  EXPECT_TRUE(is_latex_file("Thesis.TEX"));
  EXPECT_FALSE(is_latex_file("notes.txt"));
  // The command and the file it names are both present, but the command stands in a Markdown file,
  // so no edge may come out.
  EXPECT_TRUE(LatexEdgeBuilder().build(std::vector<types::Fragment>{code("a.md", 1, 1, "\\input{b.tex}"),
                                                                    code("b.tex", 1, 1, "x")},
                                       "/r")
                  .empty());
}

TEST(LatexDiscovery, NamesMatchWithoutExtensions) {
  // Unlike in build, a name without extension matches here: intro finds intro.tex but not
  // introduction.tex, refs finds refs.bib in a subfolder, and extra has no candidate. The document
  // is itself among the candidates and must not be proposed.
  MapCache cache{{"/r/main.tex", "\\input{intro}\n\\bibliography{refs, extra}\n"}};
  const auto found = LatexEdgeBuilder().discover(
      entries({"/r/main.tex"}), entries({"/r/intro.tex", "/r/introduction.tex", "/r/lib/refs.bib", "/r/main.tex"}), "/r",
      cache);
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/intro.tex", "/r/lib/refs.bib"}));
  EXPECT_TRUE(LatexEdgeBuilder().discover(entries({"/r/a.py"}), entries({"/r/intro.tex"}), "/r", cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::testing
