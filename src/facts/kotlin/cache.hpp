// The entry points to Kotlin facts: one process-wide cache keyed by a hash of
// the text, filled as a by-product when the parser strategy cuts a Kotlin file
// into fragments (or from its parse record), so the resolver's later requests
// for the same text are hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "facts/kotlin/facts.hpp"

namespace tavolin::facts::kotlin {

// Emptied whole before an insertion once it holds this many records.
inline constexpr size_t kFactsCacheEntries = 8192;

// The cached facts of `text`, else parsed and built (and cached); none when
// there is no Kotlin grammar or the text gives no tree (nothing is cached).
SharedKotlinFacts facts_for_source(std::string_view text);

// The cached facts of `text`, if any; never parses.
SharedKotlinFacts cached_facts(std::string_view text);

// Caches facts made of `text` elsewhere (a parse record's).
void remember_facts(std::string_view text, SharedKotlinFacts facts);

// Builds the facts of an already parsed tree of `text` and caches them; the
// tree stays the caller's.
SharedKotlinFacts facts_from_tree(const TSTree* tree, std::string_view text);

// Records currently cached (for tests and diagnostics).
size_t facts_cache_size();

}  // namespace tavolin::facts::kotlin
