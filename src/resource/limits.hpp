// ResourceLimits: the nine hard limits of one request, and the fixed
// process-wide numbers that stages read beside them.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <unordered_set>

namespace tavolin::resource {

inline constexpr uint64_t kUnlimited = UINT64_MAX;

struct ResourceLimits {
  uint64_t max_wall_secs = kUnlimited;
  uint64_t max_source_bytes = kUnlimited;
  uint64_t max_file_bytes = kUnlimited;
  uint64_t max_changed_file_bytes = kUnlimited;
  uint64_t max_candidate_files = kUnlimited;
  uint64_t max_fragments_per_file = kUnlimited;
  uint64_t max_edge_contributions = kUnlimited;
  uint64_t max_out_edges_per_node = kUnlimited;
  uint64_t max_needs = kUnlimited;

  // The limits of a request with this timeout, from the environment.
  static ResourceLimits from_env(uint64_t timeout_secs);
  // Every limit off: whole-repository graph builds.
  static ResourceLimits unlimited() { return ResourceLimits{}; }

  // The nine fields with their names, in declaration order (the order of both forms below).
  std::array<std::pair<const char*, uint64_t>, 9> named_fields() const;
  // Compact JSON object of the nine fields.
  void write_json(std::string& out) const;
  // The same object as an ordered value with unsigned integers.
  nlohmann::ordered_json serialize() const;

  bool operator==(const ResourceLimits&) const = default;
};

// A TAVOLIN_MAX_* limit: unset, unusable, not unsigned, overflowing or 0 give the default.
uint64_t env_limit(const char* name, uint64_t fallback);

// Fixed parse limits; max_fragments is TAVOLIN_MAX_FRAGMENTS, read once per process.
struct ParseLimits {
  uint64_t max_file_bytes = 100000;
  uint64_t max_changed_file_bytes = 5000000;
  uint64_t max_fragments = 200;
  uint64_t fixed_counts[5] = {5, 30, 2000, 3, 40};

  static const ParseLimits& get();
};

struct MinLengthSettings {
  uint64_t identifier_min_len = 2;
  uint64_t term_min_len = 3;
};
inline constexpr MinLengthSettings kMinLengthSettings{};

struct FixedStageSettings {
  uint64_t semantic_hub_source_count = 3;   // hub damping of semantic builder edges
  uint64_t candidate_walk_entries = 10000;  // the candidate walk stops collecting here
  uint64_t post_walk_source_bytes = 209715200;
  uint64_t signature_min_lines = 5;
};
inline constexpr FixedStageSettings kFixedStageSettings{};

// The lexical similarity stage's stop words for files of the "data" class: none.
const std::unordered_set<std::string>& data_class_stop_words();

}  // namespace tavolin::resource
