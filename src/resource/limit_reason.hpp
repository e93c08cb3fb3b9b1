// LimitReason: why a request's answer was cut short or trimmed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolin::resource {

enum class LimitReason : uint8_t {
  FileTooLarge = 0, FragmentLimit = 1, NonUtf8Content = 2, TotalByteLimit = 3, CandidateLimit = 4,
  EdgeContributionLimit = 5, EdgeLimit = 6, NeedLimit = 7, DiscoveryTruncated = 8, DiffusionTruncated = 9,
  Deadline = 10, Cancelled = 11, ReadFailed = 12, EvidenceBudgetExceeded = 13, SelectionBudgetExceeded = 14,
  SanitizationRedaction = 15,
};

inline constexpr int kLimitReasonCount = 16;

// "file_too_large", "fragment_limit", ... (the only external form).
std::string_view limit_reason_name(LimitReason reason);
inline std::string to_name(LimitReason reason) { return std::string(limit_reason_name(reason)); }
// Appends the name as a JSON string.
void as_str(LimitReason reason, std::string& out);

// Per-file reasons (0, 1, 2) and capped reasons (6, 7, 9).
bool is_per_file_reason(LimitReason reason);
bool is_capped_reason(LimitReason reason);

}  // namespace tavolin::resource
