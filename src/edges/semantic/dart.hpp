// Dart edges: a fragment to the files its import, export, part and part-of
// directives name, and to the fragments declaring the classes, mixins,
// extensions and functions it names as capitalised words, calls or
// identifiers; and the discover step that proposes the directives' files.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::semantic::dart {

// ".dart", in any letter case.
bool is_dart_file(std::string_view path);
// The URIs of the text's directives, exactly as written between the quotes.
NameSet extract_uris(std::string_view text);

// Keywords and core type names whose uses never link.
extern const util::Lazy<std::unordered_set<std::string_view>> DART_KEYWORDS;

class DartEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "dart"; }
};

}  // namespace tavolin::edges::semantic::dart
