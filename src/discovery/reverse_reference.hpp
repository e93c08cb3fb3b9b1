// Reverse-reference discovery: the files that refer back to the changed
// files. A file that mentions a changed file's stem together with one of the
// names it defines comes first; then files that mention a rarely used
// defined name. Names come from one definition pattern over the changed
// files' texts and are looked up in the token corpus.
#pragma once

#include <string>
#include <vector>

#include "discovery/context.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::discovery {

// A name counts as rare in at most this many documents.
inline constexpr size_t kRareNameDocuments = 64;
// The answer never holds more paths.
inline constexpr size_t kReverseReferenceLimit = 256;

// Declarations, keyword definitions and modifier-led methods at a line start;
// the defined name is group 1, 2 or 3.
extern const util::Lazy<util::Regex> DEFINITION_RE;

// The lower-cased names the text defines, one per match of DEFINITION_RE.
std::unordered_set<std::string> defined_names(std::string_view text);

// At most 256 paths: stem hits in path order, then rare-name hits in path order.
std::vector<std::string> reverse_reference_discover(const DiscoveryContext& context);

class ReverseReferenceDiscovery : public DiscoverySource {
 public:
  std::vector<std::string> discover(const DiscoveryContext& context) const override {
    return reverse_reference_discover(context);
  }
  std::string_view name() const override { return "reverse_reference"; }
};

}  // namespace tavolin::discovery
