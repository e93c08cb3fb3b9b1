// The contract of every edge builder: the edge map a build returns, the
// candidate entries a discover step sees and returns, and the run-list entry
// that carries a builder together with the category text of its list.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::edges {

// An ordered pair of fragments; the reverse direction is another pair.
struct FragmentPair {
  types::FragmentId source;
  types::FragmentId target;
  bool operator==(const FragmentPair&) const = default;
};

// A pair to look up without copying the identifiers (and their shared paths).
struct FragmentPairRef {
  const types::FragmentId& source;
  const types::FragmentId& target;
};

struct FragmentPairHash {
  using is_transparent = void;
  static size_t combine(uint64_t source, uint64_t target) {
    uint64_t h = source * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h ^ (target + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2)));
  }
  size_t operator()(const FragmentPair& p) const { return combine(p.source.hash, p.target.hash); }
  size_t operator()(const FragmentPairRef& p) const { return combine(p.source.hash, p.target.hash); }
};

struct FragmentPairEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const { return a.source == b.source && a.target == b.target; }
};

// What a build returns: the weight of every ordered pair it links.
using EdgeMap = std::unordered_map<FragmentPair, double, FragmentPairHash, FragmentPairEqual>;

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
