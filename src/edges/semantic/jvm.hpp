// Java, Kotlin and Scala edges: imports to the declarations and packages they
// name, supertypes, capitalised type names and annotations to their
// declarations, fragments holding one package clause, and member uses (by
// the Kotlin binder's verdict, or by name between files already tied
// together); and the discover step that follows type names for two hops.
#pragma once

#include "edges/builder.hpp"

namespace tavolin::edges::semantic::jvm {

class JVMEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // JVM candidates that declare a type the changed JVM files mention, mention
  // one they declare, or import one they declare; then once more from those.
  // Sorted by path.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "jvm"; }
};

}  // namespace tavolin::edges::semantic::jvm
