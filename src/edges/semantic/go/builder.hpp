// Go edges: fragments of Go files linked by imports (to the imported
// package's files, by package name and by directory), by uses of exported
// types, calls of exported functions and methods, qualified uses such as
// pkg.Name, and weakly between files of one package; and the discover step
// that finds the Go files a change imports or is imported by. Text and
// patterns only (scanners.hpp): nothing is parsed. The build's phases are
// the index (index.hpp), then the links (linking.hpp).
#pragma once

#include <string>

#include "edges/builder.hpp"

namespace tavolin::edges::semantic::go {

class GoEdgeBuilder : public EdgeBuilder {
 public:
  // Polls the run budget every 256 Go fragments of its main pass; a stop
  // returns the edges made so far.
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Go candidates in a changed Go file's directory, and those joined to the
  // changed files by imports in either direction, over at most two passes;
  // sorted by path.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "go"; }
};

}  // namespace tavolin::edges::semantic::go
