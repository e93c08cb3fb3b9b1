/*
 * Builds a request's limits from the environment, the caller's timeout and the fixed parse limits.
 * from_env asks for its own variables on each call, whereas the fragment limit is frozen at the
 * first ParseLimits::get. Both JSON forms walk named_fields, so names and order can't drift apart.
 */
#include "resource/limits.hpp"

#include "env/env.hpp"
#include "resource/edge_cap.hpp"
#include "util/json_writer.hpp"

namespace tavolin::resource {

// With a fallback of 4000, "12" gives 12, while "0" or an unset variable gives 4000; zero
// therefore can't be used to switch a limit off.
uint64_t env_limit(const char* name, uint64_t fallback) {
  auto value = env::usable_value(name);
  if (!value) return fallback;
  auto parsed = env::parse_unsigned(*value);
  return parsed && *parsed != 0 ? *parsed : fallback;
}

const ParseLimits& ParseLimits::get() {
  // Initialised once, even when several threads make the first call; the member's default serves
  // as the fallback.
  static const ParseLimits limits = [] {
    ParseLimits l;
    l.max_fragments = env_limit("TAVOLIN_MAX_FRAGMENTS", l.max_fragments);
    return l;
  }();
  return limits;
}

const std::unordered_set<std::string>& data_class_stop_words() {
  static const std::unordered_set<std::string> none;
  return none;
}

ResourceLimits ResourceLimits::from_env(uint64_t timeout_secs) {
  ResourceLimits l;
  // The test switch set to exactly "1" replaces the caller's timeout with zero seconds.
  l.max_wall_secs = env::usable_value("TAVOLIN_TEST_DEADLINE_EXPIRED") == std::optional<std::string>("1") ? 0 : timeout_secs;
  l.max_source_bytes = env_limit("TAVOLIN_MAX_SOURCE_BYTES", 268435456);
  const ParseLimits& parse = ParseLimits::get();
  // Both file sizes are constants of ParseLimits, with no variable to change them.
  l.max_file_bytes = parse.max_file_bytes;
  l.max_changed_file_bytes = parse.max_changed_file_bytes;
  l.max_candidate_files = env_limit("TAVOLIN_MAX_CANDIDATE_FILES", 200000);
  l.max_fragments_per_file = parse.max_fragments;
  l.max_edge_contributions = env_limit("TAVOLIN_MAX_EDGE_CONTRIBUTIONS", 20000000);
  l.max_out_edges_per_node = max_edges_per_node();
  l.max_needs = env_limit("TAVOLIN_MAX_NEEDS", 4000);
  return l;
}

// A new limit needs an entry here and a larger array size to reach either JSON form.
std::array<std::pair<const char*, uint64_t>, 9> ResourceLimits::named_fields() const {
  return {{
      {"max_wall_secs", max_wall_secs},
      {"max_source_bytes", max_source_bytes},
      {"max_file_bytes", max_file_bytes},
      {"max_changed_file_bytes", max_changed_file_bytes},
      {"max_candidate_files", max_candidate_files},
      {"max_fragments_per_file", max_fragments_per_file},
      {"max_edge_contributions", max_edge_contributions},
      {"max_out_edges_per_node", max_out_edges_per_node},
      {"max_needs", max_needs},
  }};
}

void ResourceLimits::write_json(std::string& out) const {
  util::JsonWriter writer(out);
  writer.begin_object();
  for (const auto& [name, value] : named_fields()) writer.key(name).u64(value);
  writer.end_object();
}

nlohmann::ordered_json ResourceLimits::serialize() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : named_fields()) object[name] = value;
  return object;
}

}  // namespace tavolin::resource
