// The contract of every edge builder: a build that returns an edge map, the
// candidate entries a discover step sees and returns, and the run-list entry
// that carries a builder together with the category text of its list.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "edges/edge_map.hpp"
#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::edges {

// A changed or candidate file as the discovery side hands it over.
struct CandidateEntry {
  std::string path;
  bool operator==(const CandidateEntry&) const = default;
};

// The discovery request's cache of file texts, passed through to the builders.
class ContentCache {
 public:
  virtual ~ContentCache() = default;
  // The file's text, or nullptr when the cache has none.
  virtual SharedText text(std::string_view path) = 0;
  // A hint that text() will be asked for all of `paths`: a cache that reads
  // many files in a row faster than one at a time may read them now.
  virtual void read_ahead(std::span<const std::string> paths) { (void)paths; }
};

// The repository root, when the caller has one.
using Root = std::optional<std::string_view>;

// A stateless value; every operation may run on several threads at once.
class EdgeBuilder {
 public:
  virtual ~EdgeBuilder() = default;

  virtual EdgeMap build(std::span<const types::Fragment> fragments, Root root) const = 0;

  // The candidates this builder considers related to the changed files.
  virtual std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                               std::span<const CandidateEntry> candidates, Root root,
                                               ContentCache& cache) const {
    (void)changed, (void)candidates, (void)root, (void)cache;
    return {};
  }

  // A category text that replaces the list's for this builder's edges.
  virtual std::optional<std::string_view> category() const { return std::nullopt; }

  // The type name without "EdgeBuilder", lower-cased: what the disable switch matches.
  virtual std::string name() const = 0;

  // Only the tag-based builder: its edges are kept where files lack coverage.
  virtual bool is_fallback() const { return false; }
};

using BuilderPtr = std::unique_ptr<EdgeBuilder>;
using BuilderList = std::vector<BuilderPtr>;

// One entry of the run list.
struct RegisteredBuilder {
  std::string_view list_category;  // "semantic", "structural", "config", "document", "similarity", "history"
  BuilderPtr builder;
};

}  // namespace tavolin::edges
