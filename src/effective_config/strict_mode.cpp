/*
 * Scans one snapshot of the environment for TAVOLIN_* names outside the declared list and turns
 * the finds into one failure message. strict_mode_failure owns the snapshot and the position, and
 * calls find_undeclared_override until it returns nothing.
 */
#include "effective_config/strict_mode.hpp"

#include <algorithm>
#include <vector>

#include "env/env.hpp"
#include "util/utf8.hpp"

namespace tavolin::effective_config {

std::optional<std::string> find_undeclared_override(const platform::Environment& environment, size_t& position,
                                                    std::span<const std::string_view> declared) {
  while (position < environment.size()) {
    // Advancing before the checks lets the next call resume after a returned name; otherwise the
    // caller's loop would find it again without end.
    const auto& [name, value] = environment[position++];
    if (!name.starts_with("TAVOLIN_")) continue;
    if (!util::is_valid_utf8(name) || !util::is_valid_utf8(value)) continue;
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> strict_mode_failure(std::span<const std::string_view> declared) {
  // Only the exact text "1" turns strict mode on. The switch itself gets no exemption from the
  // scan, so the list must declare it.
  if (env::usable_value("TAVOLIN_EVAL_STRICT") != std::optional<std::string>("1")) return std::nullopt;
  const platform::Environment environment = platform::environment();
  std::vector<std::string> names;
  size_t position = 0;
  while (auto name = find_undeclared_override(environment, position, declared)) names.push_back(std::move(*name));
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  std::string message = "TAVOLIN_EVAL_STRICT=1: undeclared TAVOLIN_* overrides in the environment: ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += names[i];
  }
  message +=
      ". A strict run records every parameter it consumes; unset these or declare them in effective_config";
  return message;
}

}  // namespace tavolin::effective_config
