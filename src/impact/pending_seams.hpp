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
// Languages that share a runtime share a name, such as "jvm" for Java and Scala; others are their
// own family, and an undetected one is empty.
std::string runtime_family(std::string_view path);
bool same_runtime_family(std::string_view a, std::string_view b);
SharedText masked_content(std::string_view path, std::string_view text);
bool is_exported(std::string_view path, const std::optional<std::string>& symbol, std::string_view text);
// Callers that agree on path, evidence and symbol become one; if one of them is a call, so is the
// result.
std::vector<ImpactCaller> merge_callers(std::vector<ImpactCaller> callers);
struct PendingTestReach {
  std::string test_path;
  std::optional<std::string> via;
};
std::optional<PendingTestReach> nearest_test(AnalysisContext& context, const types::Fragment& fragment);
bool file_imports(AnalysisContext& context, std::string_view a, std::string_view b);
// False also when the fragment's file has no recorded changed spans.
bool overlaps_changed_lines(const AnalysisContext& context, const types::FragmentId& id);

}  // namespace tavolin::impact
