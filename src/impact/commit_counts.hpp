// How many commits of the analysed range touched a changed definition's
// lines: one "git log -L" per definition, for the first definitions of the
// list only and never past the analysis deadline, the children of many
// definitions run side by side. Shown beside the definition and enough on
// its own to keep it in the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "impact/analysis_context.hpp"
#include "platform/clock.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::impact {

// Definitions at this position of the list or later get no count.
inline constexpr size_t kMaxCountedDefinitions = 50;

// The distinct full commit ids (40 or 64 hexadecimal digits, one per line,
// white space trimmed) of git's output.
uint64_t count_commit_ids(std::string_view output);

// The commits of base..head that touched lines first..last of the
// repository-relative `path`; 0 without a range, from `index` 50 on, past
// the deadline, for a revision git's argument check rejects and on any git
// failure (nothing recorded).
uint64_t commit_count(const std::string& root, const std::optional<CommitRange>& range,
                      size_t index, platform::Instant deadline, uint32_t first, uint32_t last,
                      const std::string& path);

// One definition's question: its position in the list, its lines and its path.
struct CountQuestion {
  size_t index = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  std::string path;
};

// commit_count of every question, answers in the questions' order, asked on
// the pool under `budget`; a question the run's stop reaches first counts 0.
std::vector<uint64_t> commit_counts(const std::string& root, const std::optional<CommitRange>& range,
                                    platform::Instant deadline, const std::vector<CountQuestion>& questions,
                                    const resource::BudgetHandle& budget);

}  // namespace tavolin::impact
