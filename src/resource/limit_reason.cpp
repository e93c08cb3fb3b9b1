/*
 * Gives each reason its external name and its class. The ledger splits reasons by these two
 * classes: a per-file reason depends on which files carry it, a capped one does not limit the
 * answer, and a reason in neither class does.
 */
#include "resource/limit_reason.hpp"

#include <array>

#include "util/json_writer.hpp"

namespace tavolin::resource {

std::string_view limit_reason_name(LimitReason reason) {
  // Indexed by enum value, so the order must match: EdgeLimit is 6 and picks "edge_limit". A
  // forgotten entry would still compile and leave an empty name at the end.
  static constexpr std::array<std::string_view, kLimitReasonCount> names = {
      "file_too_large", "fragment_limit", "non_utf8_content", "total_byte_limit", "candidate_limit",
      "edge_contribution_limit", "edge_limit", "need_limit", "discovery_truncated", "diffusion_truncated",
      "deadline", "cancelled", "read_failed", "evidence_budget_exceeded", "selection_budget_exceeded",
      "sanitization_redaction"};
  return names[static_cast<size_t>(reason)];
}

void as_str(LimitReason reason, std::string& out) { util::append_json_string(out, limit_reason_name(reason)); }

bool is_per_file_reason(LimitReason reason) {
  return reason == LimitReason::FileTooLarge || reason == LimitReason::FragmentLimit ||
         reason == LimitReason::NonUtf8Content;
}

bool is_capped_reason(LimitReason reason) {
  return reason == LimitReason::EdgeLimit || reason == LimitReason::NeedLimit ||
         reason == LimitReason::DiffusionTruncated;
}

}  // namespace tavolin::resource
