// PHP edges: a fragment to the files it requires or includes, and to the
// fragments that define the names it imports, extends, implements or
// mentions. Names resolve by their last namespace segment, in any case.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::php {

extern const util::Lazy<util::Regex> USE_RE;
extern const util::Lazy<util::Regex> REQUIRE_RE;
extern const util::Lazy<util::Regex> CLASS_RE;
extern const util::Lazy<util::Regex> FUNCTION_RE;
extern const util::Lazy<util::Regex> INHERITANCE_RE;
extern const util::Lazy<util::Regex> TYPE_REF_RE;

// A path whose lower-cased extension is a PHP one.
bool is_php_file(std::string_view path);
// The classes, interfaces, traits, enums and functions the text defines.
NameSet extract_definitions(std::string_view text);
// The last namespace segment of every name a use line imports.
NameSet extract_use_names(std::string_view text);
// The quoted paths of the require and include lines.
NameSet extract_require_paths(std::string_view text);
// The last segments of the names in the text's extends and implements lists.
NameSet extract_inheritance_names(std::string_view text);

class PhpEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "php"; }
};

}  // namespace tavolin::edges::semantic::php
