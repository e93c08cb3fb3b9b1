#include "facts/kotlin/cache.hpp"

#include <algorithm>
#include <optional>
#include <vector>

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

// The key of the text's LF form (each "\r" of a "\r\n" dropped), hashed
// piece by piece: the hash takes its bytes in any split, so the LF text is
// never made.
uint64_t lf_cache_key(std::string_view text) {
  util::SipHasher13 hasher;
  size_t from = 0;
  for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 1)) {
    hasher.write(text.substr(from, at - from));
    from = at + 1;
  }
  hasher.write(text.substr(from));
  hasher.write("\xFF");
  return hasher.finish();
}

// The places in the LF text of a CRLF text where its line-end "\r" bytes
// stood: each "\r"'s "\n", ascending.
std::vector<uint64_t> dropped_returns(std::string_view text) {
  std::vector<uint64_t> dropped;
  for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 1))
    dropped.push_back(at - dropped.size());
  return dropped;
}

// Where the line comments of the LF form of `text` end, ascending. A range
// starts at a "/", never at a "\n", so it stands in `text` past the "\r"
// bytes dropped before it, and its "//" is the text's own.
std::vector<uint64_t> line_comment_ends(const KotlinFacts& facts, std::string_view text,
                                        const std::vector<uint64_t>& dropped) {
  const uint64_t lf_size = text.size() - dropped.size();
  std::vector<uint64_t> ends;
  for (const auto& [start, end] : facts.literal_ranges) {
    if (start >= lf_size) continue;
    const uint64_t at = start + (std::lower_bound(dropped.begin(), dropped.end(), start) - dropped.begin());
    if (text.substr(at).starts_with("//")) ends.push_back(end);
  }
  std::sort(ends.begin(), ends.end());
  return ends;
}

// The facts of a CRLF text, made from those of its LF text: the parse reads
// a line-end "\r" as blank space, so the trees differ only in where bytes
// stand, and every offset moves over the "\r" bytes before it. An offset at
// a line end (only ever an end) stays before its "\r", unless a line comment
// ends there: the comment holds the "\r", and so does every node it closes.
KotlinFacts over_returns(KotlinFacts facts, std::string_view text) {
  const std::vector<uint64_t> dropped = dropped_returns(text);
  const std::vector<uint64_t> comment_ends = line_comment_ends(facts, text, dropped);
  auto moved = [&](uint64_t& at) {
    const bool holds_return = std::binary_search(comment_ends.begin(), comment_ends.end(), at);
    at += (holds_return ? std::upper_bound(dropped.begin(), dropped.end(), at)
                        : std::lower_bound(dropped.begin(), dropped.end(), at)) -
          dropped.begin();
  };
  for (KotlinDeclaration& d : facts.declarations) {
    for (uint64_t* at : {&d.start_byte, &d.end_byte, &d.signature_start, &d.signature_end}) moved(*at);
  }
  for (KotlinReference& r : facts.references) moved(r.start_byte);
  for (KotlinLocal& l : facts.locals) {
    for (uint64_t* at : {&l.visible_from, &l.scope_start, &l.scope_end}) moved(*at);
  }
  for (auto& [from, to] : facts.literal_ranges) {
    moved(from);
    moved(to);
  }
  return facts;
}

// A CRLF text's facts from its LF text's cached ones (the parse stage parses
// the LF text), if there are any.
SharedKotlinFacts facts_over_returns(std::string_view text) {
  if (text.find("\r\n") == std::string_view::npos) return nullptr;
  std::optional<SharedKotlinFacts> lf_facts = facts_cache().find(lf_cache_key(text));
  if (!lf_facts || !*lf_facts) return nullptr;
  auto facts = std::make_shared<const KotlinFacts>(over_returns(**lf_facts, text));
  remember_facts(text, facts);
  return facts;
}

}  // namespace

SharedKotlinFacts facts_for_source(std::string_view text) {
  if (SharedKotlinFacts cached = cached_facts(text)) return cached;
  if (SharedKotlinFacts moved = facts_over_returns(text)) return moved;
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
