// Where a result came from: the engine, the input range, a hash of the run's
// effective configuration and the selection parameters ("tavolin.provenance.v1").
// With TAVOLIN_PROVENANCE=full the block also carries the whole configuration
// and the resource limits.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "effective_config/effective_config.hpp"
#include "resource/limits.hpp"

namespace tavolin::effective_config {

inline constexpr std::string_view kEngineName = "tavolin";
inline constexpr std::string_view kEngineVersion = "1.19.1";
// The source revision of this build: 40 lower-case hexadecimal digits.
extern const char kEngineBuild[];

// The run's input echo, kept beside its EffectiveConfig.
struct ProvenanceInput {
  std::optional<std::string> diff_range;
  std::optional<std::string> base;  // resolved start of the comparison
  std::optional<std::string> head;  // resolved end; absent for the working tree
  bool working_tree = false;

  bool operator==(const ProvenanceInput&) const = default;
};

// The parameters of a budgeted selection.
struct ProvenanceSelection {
  uint32_t budget_tokens = 0;
  std::optional<uint32_t> budget_requested;
  double tau = 0.0;
  std::string_view gate = "none";  // "admission" when file admission limited the candidates
};

struct Provenance {
  struct Engine {
    std::string_view name = kEngineName;
    std::string_view version = kEngineVersion;
    std::string_view build = kEngineBuild;
  };

  std::string_view schema = "tavolin.provenance.v1";
  Engine engine;
  ProvenanceInput input;
  std::string effective_config_hash;  // 16 lower-case hexadecimal digits
  std::optional<EffectiveConfig> effective_config;  // full mode only
  std::optional<ProvenanceSelection> selection;
  std::optional<resource::ResourceLimits> resource_limits;  // full mode only

  // The block of one result; reads TAVOLIN_PROVENANCE on every call. Never fails.
  static Provenance make(const EffectiveConfig& config, const ProvenanceInput& input,
                         std::optional<ProvenanceSelection> selection);

  // Adds "provenance" to `object`: the block, or null when there is none.
  static void serialize(const std::optional<Provenance>& provenance, nlohmann::ordered_json& object);
  // The block as an ordered value; absent members are left out, never null.
  nlohmann::ordered_json to_value() const;
};

// FNV-1a 64 of the configuration's text with its overrides emptied, as 16 hex digits.
std::string config_hash(const EffectiveConfig& config);

}  // namespace tavolin::effective_config
