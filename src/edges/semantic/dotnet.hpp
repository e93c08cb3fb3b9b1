// C#, F#, Visual Basic and .NET project edges: usings to the fragments of the
// namespaces they name, base types, type names and attributes to their
// declarations, member access to members of files already tied to the
// caller's, fragments of one namespace, and the parts of a partial type; and
// the discover step that matches what the changed files import, declare and
// inherit against candidate paths.
#pragma once

#include "edges/builder.hpp"

namespace tavolin::edges::semantic::dotnet {

class DotNetEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates whose paths name a namespace or base type of the changed .NET
  // files; candidate texts are never read.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "dotnet"; }
};

}  // namespace tavolin::edges::semantic::dotnet
