// Helpers of the semantic builder tests: fragments whose identifier sets are
// filled as the parsers fill them, edge lookups, and a content cache that
// counts its lookups.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "edge_test_support.hpp"
#include "identifiers/identifiers.hpp"

namespace tavolin::edges::testing {

inline types::Fragment code(const std::string& path, uint32_t start, uint32_t end, const std::string& content,
                            uint32_t tokens = 1, types::FragmentKind kind = types::FragmentKind::Chunk) {
  types::Fragment f = fragment(path, start, end, tokens, kind, content);
  f.identifiers = identifiers::identifier_set(content, identifiers::FRAGMENT_MIN_LEN);
  return f;
}

inline std::optional<double> weight_of(const EdgeMap& map, const types::FragmentId& a, const types::FragmentId& b) {
  return map.weight(a, b);
}

inline std::vector<CandidateEntry> entries(const std::vector<std::string>& paths) {
  std::vector<CandidateEntry> out;
  for (const std::string& p : paths) out.push_back({p});
  return out;
}

inline std::vector<std::string> paths_of(const std::vector<CandidateEntry>& found) {
  std::vector<std::string> out;
  for (const CandidateEntry& c : found) out.push_back(c.path);
  return out;
}

// Texts by path; every lookup is counted, hit or miss.
class MapCache : public ContentCache {
 public:
  MapCache(std::initializer_list<std::pair<const std::string, std::string>> texts = {}) : texts_(texts) {}
  SharedText text(std::string_view path) override {
    ++lookups;
    auto it = texts_.find(std::string(path));
    return it == texts_.end() ? nullptr : make_shared_text(it->second);
  }
  size_t lookups = 0;

 private:
  std::map<std::string, std::string> texts_;
};

}  // namespace tavolin::edges::testing
