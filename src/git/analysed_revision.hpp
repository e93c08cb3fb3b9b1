// AnalysedRevision: the repository and revision a request reads its files
// at. The git queries that list that revision take it, so that git knows the
// place it reads without knowing the reader that holds it (source::SourceReader).
#pragma once

#include <string>

namespace tavolin::git {

struct AnalysedRevision {
  const std::string root;      // absolute
  const std::string revision;  // the analysed revision
};

}  // namespace tavolin::git
