// Fragments with their identifiers, edge weights and a discover call over a
// cached set of texts, for the tests of the language builders.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "edges/builder.hpp"
#include "identifiers/identifiers.hpp"
#include "types/fragment.hpp"

namespace tavolin::edges::semantic_testing {

// A fragment of `content` from line `start`, its identifiers and a token count of its size.
inline types::Fragment fragment(const std::string& path, const std::string& content, uint32_t start = 1) {
  types::Fragment f;
  const uint32_t lines = static_cast<uint32_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  f.id = types::fragment_id(make_shared_text(path), start, start + lines - 1);
  f.content = make_shared_text(content);
  f.identifiers = identifiers::identifier_set(content, 3);
  f.token_count = static_cast<uint32_t>(content.size());
  return f;
}

// The weight of a -> b, or 0.
inline double weight(const EdgeMap& map, const types::Fragment& a, const types::Fragment& b) {
  return map.weight(a.id, b.id).value_or(0.0);
}

class MapCache : public ContentCache {
 public:
  explicit MapCache(std::map<std::string, std::string> texts = {}) : texts_(std::move(texts)) {}
  SharedText text(std::string_view path) override {
    auto found = texts_.find(std::string(path));
    return found == texts_.end() ? nullptr : make_shared_text(found->second);
  }

 private:
  std::map<std::string, std::string> texts_;
};

// The builder's discover over files below the root "/r" (paths given without it), texts from the cache.
inline std::vector<std::string> discovered(const EdgeBuilder& builder, std::vector<std::string> changed,
                                           std::vector<std::string> candidates,
                                           std::map<std::string, std::string> texts) {
  std::vector<CandidateEntry> c, k;
  for (auto& p : changed) c.push_back({"/r/" + p});
  for (auto& p : candidates) k.push_back({"/r/" + p});
  std::map<std::string, std::string> cached;
  for (auto& [p, t] : texts) cached["/r/" + p] = t;
  MapCache cache(std::move(cached));
  std::vector<std::string> out;
  for (const CandidateEntry& e : builder.discover(c, k, std::string_view("/r"), cache)) out.push_back(e.path.substr(3));
  return out;
}

}  // namespace tavolin::edges::semantic_testing
