// ImpactReport: the one result of an impact analysis, shared by build_impact,
// the hook, the JSON writer, the text renderer and budget trimming. Plain
// data: it owns its texts and lists, is copied whole and read after trimming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locate/file_parse_status.hpp"
#include "resource/limit_reason.hpp"

namespace tavolin::impact {

using locate::FileParseStatus;  // the record lives with the compact writers that take it

inline constexpr const char* kImpactSchema = "tavolin.impact.v1";
inline constexpr uint32_t kDefaultImpactBudget = 2000;

// One caller of a changed definition outside the diff.
struct ImpactCaller {
  std::string path;  // repository-relative, '/'
  std::optional<std::string> symbol;
  std::string lines;  // "start-end"
  double weight = 0;  // rounded to 3 decimals
  std::optional<std::string> tested_by;
  std::optional<std::string> tested_via;
  bool file_tested = false;
  std::optional<std::string> registered_by;
  std::string evidence = "name";  // "resolved", "candidate" or "name"
  std::optional<std::string> reason;
  std::string relation = "call";  // "call", "reference" or "implementation"
  std::vector<uint32_t> sites;    // 1-based call-site lines
};

// One changed definition with its callers.
struct ChangedDefinition {
  std::string path;  // repository-relative, '/'
  std::optional<std::string> symbol;
  std::string lines;  // "start-end"
  std::string kind;   // the fragment kind name, or "removed"
  uint64_t commits = 0;
  std::vector<ImpactCaller> callers;
  std::optional<std::string> unresolved;
  bool untested = false;
  uint64_t compatible_callers = 0;
  std::vector<FileParseStatus> missed_in;
};

// A line outside the diff that still names a deleted or renamed path.
struct StaleReference {
  std::string path;
  uint32_t line = 0;
  std::string target;
  std::string kind;  // "deleted" or "renamed to <new path>"
};

// A changed contract file or public API.
struct ContractChange {
  std::string path;
  std::optional<std::string> symbol;
  std::string kind;  // "removed_api", "schema" or "public_api"
};

struct ImpactReport {
  std::string schema = kImpactSchema;
  std::string name;
  std::optional<std::string> range;
  std::optional<std::string> index_tree;
  std::optional<std::string> symbol;
  std::vector<std::string> changed_files;
  std::vector<std::string> untracked_files;
  std::vector<std::string> deleted_files;
  std::vector<StaleReference> stale_references;
  uint64_t stale_references_omitted = 0;
  uint64_t commit_count = 0;
  std::vector<ChangedDefinition> changed;
  std::vector<ContractChange> contracts;
  bool empty = true;
  uint64_t truncated = 0;
  uint64_t changed_files_omitted = 0;
  uint64_t untracked_files_omitted = 0;
  uint64_t contracts_omitted = 0;
  std::vector<resource::LimitReason> limits;
  bool tests_known = false;
  uint64_t untested_definitions = 0;
  std::vector<std::string> untested_unlisted;
  std::vector<std::string> untested_called_in_diff;
  std::vector<std::string> layout_only;
  std::vector<std::string> lockfile_changes;
  uint64_t layout_only_omitted = 0;
  uint64_t withheld_files = 0;
  std::vector<FileParseStatus> unanalysed_files;
  uint64_t unanalysed_files_omitted = 0;
  // Not written to JSON.
  bool staged_changes = false;  // the working tree's report: the index differs from HEAD
  uint64_t truncated_candidates = 0;
  uint64_t definitions_omitted = 0;
  uint64_t untested_omitted = 0;
  uint64_t traced_definitions = 0;
  uint32_t budget_tokens = kDefaultImpactBudget;
};

// A caller whose evidence is exactly "candidate".
bool is_candidate(const ImpactCaller& caller);

// A caller that is not a candidate and has neither a test link nor a registration.
bool is_untested(const ImpactCaller& caller);

// "start-end" in decimal.
std::string lines_text(uint32_t start, uint32_t end);

// "path::symbol (start-end)", or "path:start-end" without a symbol.
std::string definition_label(std::string_view path, const std::optional<std::string>& symbol, uint32_t start,
                             uint32_t end);

// True when the report has nothing to show: no definitions, contracts,
// limits, stale references, unanalysed files or lockfile changes.
bool report_is_empty(const ImpactReport& report);

}  // namespace tavolin::impact
