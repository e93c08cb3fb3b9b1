#include "facts/kotlin/cache.hpp"

#include "facts/kotlin/walk.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "util/bounded_cache.hpp"
#include "util/siphash.hpp"

namespace tavolin::facts::kotlin {

namespace {

util::BoundedCache<SharedKotlinFacts>& facts_cache() {
  static auto* cache = new util::BoundedCache<SharedKotlinFacts>(kFactsCacheEntries);
  return *cache;
}

// The text's bytes, then 0xFF; texts that collide share an entry.
uint64_t cache_key(std::string_view text) {
  util::SipHasher13 hasher;
  hasher.write(text);
  hasher.write("\xFF");
  return hasher.finish();
}

}  // namespace

SharedKotlinFacts facts_for_source(std::string_view text) {
  if (SharedKotlinFacts cached = cached_facts(text)) return cached;
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find("kotlin");
  if (grammar == nullptr) return nullptr;
  auto tree = parsers::tree_sitter_strategy::parse_with_deadline("kotlin", grammar, text);
  if (!tree) return nullptr;
  return facts_from_tree(tree.get(), text);
}

SharedKotlinFacts cached_facts(std::string_view text) {
  std::optional<SharedKotlinFacts> cached = facts_cache().find(cache_key(text));
  return cached ? std::move(*cached) : nullptr;
}

void remember_facts(std::string_view text, SharedKotlinFacts facts) { facts_cache().insert(cache_key(text), std::move(facts)); }

SharedKotlinFacts facts_from_tree(const TSTree* tree, std::string_view text) {
  auto facts = std::make_shared<const KotlinFacts>(collect_facts(ts_tree_root_node(tree), text));
  remember_facts(text, facts);
  return facts;
}

size_t facts_cache_size() { return facts_cache().size(); }

}  // namespace tavolin::facts::kotlin
