// Changed files that other programs depend on by shape rather than by code:
// schemas, migrations and API descriptions. The report lists them beside the
// public definitions the change touches, so a reviewer sees every contract
// the change may break in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "impact/analyse.hpp"
#include "impact/analysis_context.hpp"
#include "impact/report.hpp"

namespace tavolin::impact {

// The most contract entries a report keeps; the rest are counted.
inline constexpr size_t kMaxContracts = 12;

// True when the repository-relative path names a schema, migration or API
// description file (never a test path); pure.
bool is_contract_path(std::string_view relative);

// Appends a "schema" entry for every contract path, in order, leaving out
// the paths of `layout` (changes of layout only).
void append_contract_files(std::vector<ContractChange>& contracts, const std::vector<std::string>& relative_paths,
                           const std::unordered_set<std::string>& layout);

// Appends the public-API entries (called ones first, each group by path),
// then cuts the list to kMaxContracts; returns how many were cut.
uint64_t merge_public_api(std::vector<ContractChange>& contracts, std::vector<PublicApiEntry> public_api);

// The report's contracts: what is already there (the "removed_api" entries),
// the changed contract files, then the public-API entries, capped; sets
// `contracts_omitted`.
void collect_contracts(const AnalysisContext& context, const std::vector<std::string>& relative_paths,
                       std::vector<PublicApiEntry> public_api, ImpactReport& report);

}  // namespace tavolin::impact
