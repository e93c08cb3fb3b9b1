// Stand-ins for the caller-evidence services until they land.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "impact/analysis_context.hpp"
#include "impact/report.hpp"
#include "util/shared_text.hpp"

namespace tavolin::impact {

bool is_code_extension(std::string_view path);
std::string runtime_family(std::string_view path);
bool same_runtime_family(std::string_view a, std::string_view b);
SharedText masked_content(std::string_view path, std::string_view text);
bool is_exported(std::string_view path, const std::optional<std::string>& symbol, std::string_view text);
bool rust_module_is_public(const std::string& path);
std::vector<ImpactCaller> merge_callers(std::vector<ImpactCaller> callers);
bool overlaps_changed_lines(const AnalysisContext& context, const types::FragmentId& id);

}  // namespace tavolin::impact
