/*
 * Rules out imports by hashing the quoted text of a Go file instead of parsing it. quoted_segments
 * turns a text into a hash list, prefetch_segments fills the resolver's segment_cache with such
 * lists, and may_import_dir searches one for the directory's module path, reading the file itself
 * on a cache miss. Prefetching is therefore optional.
 */
#include "go_bindings/import_segments.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "go_bindings/visibility.hpp"
#include "resource/run_budget.hpp"
#include "source/source_text.hpp"

namespace tavolin::go_bindings {
namespace {

// Texts held at once while segments are made ahead.
constexpr size_t kSegmentRound = 256;

bool is_quote(char c) { return c == '"' || c == '`'; }

// A collision can only turn a "no" into a "maybe", so a negative answer stays exact.
uint64_t segment_hash(std::string_view segment) { return std::hash<std::string_view>{}(segment); }

std::vector<uint64_t> segments_of(const std::optional<std::string>& text) {
  return text ? quoted_segments(*text) : std::vector<uint64_t>();
}

}  // namespace

std::vector<uint64_t> quoted_segments(std::string_view text) {
  std::vector<uint64_t> hashes;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_quote(text[i])) continue;
    // Each quote closes one segment and opens the next, so a stray quote in a comment cannot upset
    // any pairing: `x "fmt" "os"` yields fmt, a single space and os.
    if (open != std::string_view::npos) hashes.push_back(segment_hash(text.substr(open + 1, i - open - 1)));
    open = i;
  }
  // unique drops only adjacent duplicates, and may_import_dir's binary_search needs the order.
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

bool may_import_dir(GoResolver& resolver, const std::string& rel_path, const std::string& dir) {
  if (resolver.facts_cache.contains(rel_path)) return true;
  const std::optional<std::string>& module = directory_module_path(resolver, dir);
  if (!module || std::any_of(module->begin(), module->end(), is_quote)) return true;
  auto known = resolver.segment_cache.find(rel_path);
  if (known == resolver.segment_cache.end()) {
    const std::string full = resolver.root + "/" + rel_path;
    known = resolver.segment_cache
                .emplace(rel_path, segments_of(source::read_source_text(resolver.source.get(), resolver.root, full)))
                .first;
  }
  return std::binary_search(known->second.begin(), known->second.end(), segment_hash(*module));
}

void prefetch_segments(GoResolver& resolver, const std::vector<std::string>& rel_paths) {
  std::vector<std::string> unknown;
  for (const std::string& path : rel_paths)
    if (!resolver.facts_cache.contains(path) && !resolver.segment_cache.contains(path)) unknown.push_back(path);
  // The first callback runs on pool threads and touches no resolver state; the cache is written on
  // the calling thread.
  fill_in_rounds(resolver, unknown, kSegmentRound, [](const std::optional<std::string>& text) { return segments_of(text); },
                 [&](const std::string& path, auto record) { resolver.segment_cache.emplace(path, std::move(record)); });
}

}  // namespace tavolin::go_bindings
