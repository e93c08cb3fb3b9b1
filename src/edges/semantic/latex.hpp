// LaTeX edges: a document, package, class or bibliography fragment to the
// files its \input, \include, \subfile and \subimport commands name, the
// packages it uses and the bibliographies it cites; and the discover step
// that proposes those files. Names are taken as written: no extension is
// added.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::latex {

// ".tex", ".sty", ".cls" or ".bib", in any letter case.
bool is_latex_file(std::string_view path);

class LatexEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "latex"; }
};

}  // namespace tavolin::edges::semantic::latex
