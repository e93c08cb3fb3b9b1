// Terraform edges: a fragment to the blocks its expressions reference
// (variables, locals, data sources, modules, resources), and a fragment that
// names a local module source to every fragment below that directory. Its
// discover step finds the module files and same-directory files that belong
// with the changed Terraform files.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::terraform {

extern const util::Lazy<util::Regex> VARIABLE_RE;
extern const util::Lazy<util::Regex> RESOURCE_RE;
extern const util::Lazy<util::Regex> DATA_RE;
extern const util::Lazy<util::Regex> MODULE_RE;
extern const util::Lazy<util::Regex> LOCALS_RE;
extern const util::Lazy<util::Regex> LOCALS_ENTRY_RE;
extern const util::Lazy<util::Regex> VAR_REF_RE;
extern const util::Lazy<util::Regex> LOCAL_REF_RE;
extern const util::Lazy<util::Regex> DATA_REF_RE;
extern const util::Lazy<util::Regex> MODULE_REF_RE;
extern const util::Lazy<util::Regex> DOTTED_REF_RE;
extern const util::Lazy<util::Regex> SOURCE_RE;

// First words of dotted expressions that never name a resource.
extern const util::Lazy<std::unordered_set<std::string_view>> RESERVED_PREFIXES;
// Attribute-like names so common that sharing them relates no two files.
extern const util::Lazy<std::unordered_set<std::string_view>> COMMON_ATTRIBUTES;

// ".tf", ".tfvars" or ".hcl", in any letter case.
bool is_terraform_file(std::string_view path);
// The entry names of the text's top-level locals blocks, nested maps included.
NameSet collect_locals(std::string_view text);
// Every name the text defines, without the kind of block that defines it.
NameSet collect_definitions(std::string_view text);
// Whether the text references one of the names, common attributes aside.
bool references_any(std::string_view text, const NameSet& names);

class TerraformEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::optional<std::string_view> category() const override;
  std::string name() const override { return "terraform"; }
};

}  // namespace tavolin::edges::semantic::terraform
