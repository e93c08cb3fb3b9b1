// Structural discovery: the related files the edge builders themselves know
// how to find, then the files that mention a rare identifier of the diff or of
// the commit messages (the commit signal).
#pragma once

#include <string>
#include <vector>

#include "discovery/context.hpp"

namespace tavolin::discovery {

// An identifier of the commit signal counts only in at most this many documents.
inline constexpr size_t kSignalDocumentLimit = 3;

// Every enabled builder's discover answer of the six lists, once each, in
// path order without the changed files; then the signal files not yet named.
std::vector<std::string> structural_discover(const DiscoveryContext& context);

class StructuralDiscovery : public DiscoverySource {
 public:
  std::vector<std::string> discover(const DiscoveryContext& context) const override {
    return structural_discover(context);
  }
  std::string_view name() const override { return "structural"; }
};

}  // namespace tavolin::discovery
