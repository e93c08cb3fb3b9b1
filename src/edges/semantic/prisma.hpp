// Prisma edges: a schema fragment to the fragments declaring the models and
// enums it names, and every fragment of code that uses the generated client
// to every schema fragment.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::prisma {

// Group 1: a model declared at a line start.
extern const util::Lazy<util::Regex> MODEL_RE;
// Group 1: an enum declared at a line start.
extern const util::Lazy<util::Regex> ENUM_RE;
// Group 1: any word of two or more characters that starts with an ASCII capital.
extern const util::Lazy<util::Regex> TYPE_NAME_RE;
// No group: a use of the generated client anywhere in a fragment.
extern const util::Lazy<util::Regex> CLIENT_RE;

// The built-in scalar types, which name no declaration.
extern const util::Lazy<std::unordered_set<std::string_view>> PRISMA_SCALARS;

// A ".prisma" path, in any letter case.
bool is_schema_file(std::string_view path);
// The declared model and enum names, case kept.
NameSet extract_definitions(std::string_view text);
// The capitalised words that are not built-in scalars, case kept.
NameSet extract_type_references(std::string_view text);

class PrismaEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates named like the types the changed schemas mention, or like "prisma".
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "prisma"; }
};

}  // namespace tavolin::edges::semantic::prisma
