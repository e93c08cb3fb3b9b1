// Strict mode: with TAVOLIN_EVAL_STRICT=1 a run refuses to start while an
// undeclared TAVOLIN_* variable is set, so that no tuning goes unrecorded.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "effective_config/declared_settings.hpp"
#include "platform/environment.hpp"

namespace tavolin::effective_config {

// One step of the scan: from `position` on, the next name that starts with
// "TAVOLIN_" and is not in `declared`; `position` moves past it. Entries whose
// name or value is not valid UTF-8 are skipped. Nothing once exhausted.
std::optional<std::string> find_undeclared_override(const platform::Environment& environment, size_t& position,
                                                    std::span<const std::string_view> declared);

// The failure text of a strict run when undeclared names are set (sorted,
// joined by ", "); nothing when strict mode is off or every name is declared.
std::optional<std::string> strict_mode_failure(std::span<const std::string_view> declared = DECLARED_SETTINGS);

}  // namespace tavolin::effective_config
