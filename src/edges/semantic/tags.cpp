#include "edges/semantic/tags.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "edges/base.hpp"
#include "languages/extensions.hpp"
#include "types/identifier_set.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/word_numbering.hpp"

namespace tavolin::edges::semantic::tags {

namespace {

constexpr double kWeight = 0.3;
constexpr double kReverseFactor = 0.7;
// A name in more fragments than this is too common to mean a link.
constexpr size_t kMaxEntries = 5;
constexpr size_t kMinLength = 3;

// Names are grouped on all cores: each falls in one of a fixed number of
// shards by its hash, and fragments are read in blocks of chunks, so the
// work and its order do not depend on the number of threads.
constexpr size_t kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;
constexpr size_t kChunk = 512;
constexpr size_t kBlock = 16 * kChunk;  // bounds the occurrences held at once

bool is_code(std::string_view path) { return languages::CODE_EXTENSIONS->contains(base::extension_of(path)); }

unsigned char ascii_fold(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// Whether the ASCII text lower-cased spells the lower-case word.
bool folds_to(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_fold(text[i]) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

// What a name must have to be a stop word, read without lower-casing it:
// for each lower-cased first byte, a bit per length of the stop words that
// begin with it, and those words. ASCII keeps its length when lower-cased,
// so a name that passes is compared with its few words byte by byte. Equals
// STOP_WORDS' look-up of the lower-cased name (the cases of
// TagsEdges.StopWordsApplyOnlyToCode).
class StopWordTest {
 public:
  StopWordTest() {
    for (std::string_view word : *STOP_WORDS) {
      const auto first = static_cast<unsigned char>(word.front());
      if (word.size() < 32) lengths_[first] |= uint32_t{1} << word.size();
      words_[first].push_back(word);
    }
  }

  // `key` is the identifier's word key: a whole one holds all its bytes,
  // zero past them, so one test of its high bits tells an ASCII name.
  bool is_stop_word(std::string_view identifier, const util::WordKey& key) const {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    const bool ascii = key.is_whole() ? ((key.head | key.tail) & kHighBits) == 0
                                      : std::none_of(identifier.begin(), identifier.end(),
                                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!ascii) return STOP_WORDS->contains(util::unicode_lower(identifier));
    const unsigned char first = ascii_fold(identifier.front());
    if (identifier.size() >= 32 || (lengths_[first] >> identifier.size() & 1) == 0) return false;
    return std::ranges::any_of(words_[first], [&](std::string_view word) { return folds_to(identifier, word); });
  }

 private:
  std::array<uint32_t, 256> lengths_{};
  std::array<std::vector<std::string_view>, 256> words_;
};

// One name in one fragment, by the fragment's position, with the key and
// hash its shard finds it by (the hash's top bits pick the shard).
// Its fields lie flat, in 40 bytes: blocks hold hundreds of thousands.
struct Occurrence {
  uint64_t head;
  uint64_t tail;
  uint64_t hash;
  const char* name;  // in its fragment's identifier set
  uint32_t size;
  uint32_t fragment;

  size_t shard() const { return static_cast<size_t>(hash >> (64 - kShardBits)); }

  util::WordKey key() const { return {head, tail, size}; }
  std::string_view name_view() const { return {name, size}; }
};

// A chunk's occurrences in fragment order, grouped by shard.
struct ChunkOccurrences {
  std::vector<Occurrence> occurrences;
  std::array<uint32_t, kShards + 1> shard_start{};

  std::span<const Occurrence> of_shard(size_t shard) const {
    return std::span(occurrences).subspan(shard_start[shard], shard_start[shard + 1] - shard_start[shard]);
  }
};

// Cut short by a stopped run, whose shards are then dropped.
ChunkOccurrences read_chunk(std::span<const types::Fragment> fragments, size_t begin, size_t end,
                            const StopWordTest& stop_words, const base::StopCheck& stop) {
  // Sized once from the sets' sizes, which sit in the fragments themselves.
  size_t at_most = 0;
  for (size_t i = begin; i < end; ++i) at_most += fragments[i].identifiers.size();
  std::vector<Occurrence> found;
  found.reserve(at_most);
  // A file's fragments come together and share one path text: judged once a run.
  const std::string* last_path = nullptr;
  bool code = false;
  for (size_t i = begin; i < end && stop.keep_going(i); ++i) {
    const types::Fragment& f = fragments[i];
    if (f.id.path.get() != last_path || last_path == nullptr) {
      last_path = f.id.path.get();
      code = is_code(f.id.path_view());
    }
    for (std::string_view identifier : f.identifiers) {
      if (identifier.size() < kMinLength) continue;
      const util::WordKey key = util::WordKey::of(identifier);
      if (code && stop_words.is_stop_word(identifier, key)) continue;
      // The identifier sets' own quick hash.
      found.push_back({key.head, key.tail, key.hash(), identifier.data(), key.size, static_cast<uint32_t>(i)});
    }
  }
  ChunkOccurrences chunk;
  for (const Occurrence& o : found) ++chunk.shard_start[o.shard() + 1];
  for (size_t s = 0; s < kShards; ++s) chunk.shard_start[s + 1] += chunk.shard_start[s];
  chunk.occurrences.resize(found.size());
  std::array<uint32_t, kShards> next;
  std::copy_n(chunk.shard_start.begin(), kShards, next.begin());
  for (const Occurrence& o : found) chunk.occurrences[next[o.shard()]++] = o;
  return chunk;
}

// One shard's names -> their first fragments, numbered in the order first
// met and found by their word keys; a name past kMaxEntries keeps only its
// count.
class ShardNames {
 public:
  struct Entry {
    uint32_t count;
    std::array<uint32_t, kMaxEntries> fragments;
  };

  void add(const Occurrence& o) {
    const auto [number, fresh] = names_.add(o.name_view(), o.key(), o.hash);
    if (fresh) {
      entries_.push_back({1, {o.fragment}});
      return;
    }
    Entry& entry = entries_[number];
    if (entry.count < kMaxEntries) entry.fragments[entry.count] = o.fragment;
    if (entry.count <= kMaxEntries) ++entry.count;
  }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  util::WordNumbering names_;
  std::vector<Entry> entries_;  // by the name's number
};

// Every shard filled from the fragments, in fragment order within each name;
// nothing once the run stops.
std::vector<ShardNames> collect(std::span<const types::Fragment> fragments, const base::StopCheck& stop) {
  const StopWordTest stop_words;
  std::vector<ShardNames> shards(kShards);
  std::vector<ChunkOccurrences> chunks;
  for (size_t block = 0; block < fragments.size(); block += kBlock) {
    if (!stop.keep_going(0)) return {};
    const size_t block_end = std::min(block + kBlock, fragments.size());
    chunks.assign((block_end - block + kChunk - 1) / kChunk, {});
    tbb::parallel_for(size_t{0}, chunks.size(), [&](size_t c) {
      if (!stop.keep_going(c, 1)) return;
      const size_t begin = block + c * kChunk;
      chunks[c] = read_chunk(fragments, begin, std::min(begin + kChunk, block_end), stop_words, stop);
    });
    tbb::parallel_for(size_t{0}, kShards, [&](size_t s) {
      for (size_t c = 0; c < chunks.size() && stop.keep_going(c, 1); ++c)
        for (const Occurrence& o : chunks[c].of_shard(s)) shards[s].add(o);
    });
  }
  if (!stop.keep_going(0)) return {};
  return shards;
}

// The pairs of one name's fragments that lie in different files, each
// pair's earlier fragment first; nothing when the name is too common.
void pairs_of(const ShardNames::Entry& entry, std::span<const types::Fragment> fragments,
              std::vector<std::pair<uint32_t, uint32_t>>& out) {
  if (entry.count < 2 || entry.count > kMaxEntries) return;
  const size_t n = entry.count;
  for (size_t i = 0; i < n; ++i)
    for (size_t k = i + 1; k < n; ++k)
      if (fragments[entry.fragments[i]].id.path_view() != fragments[entry.fragments[k]].id.path_view())
        out.emplace_back(entry.fragments[i], entry.fragments[k]);
}

// Numbers in the map for the fragments the pairs name, by position (the
// others keep none): each is hashed once here rather than at every pair it
// ends, most fragments ending several.
std::vector<uint32_t> number_linked(EdgeMap& map, std::span<const types::Fragment> fragments,
                                    const std::vector<std::vector<std::pair<uint32_t, uint32_t>>>& pairs) {
  std::vector<uint8_t> linked(fragments.size(), 0);
  for (const auto& shard : pairs)
    for (auto [a, b] : shard) linked[a] = linked[b] = 1;
  std::vector<const types::Fragment*> named;
  for (size_t i = 0; i < fragments.size(); ++i)
    if (linked[i]) named.push_back(&fragments[i]);
  const std::vector<uint32_t> numbers = map.number_identities(named);
  std::vector<uint32_t> number_at(fragments.size(), UINT32_MAX);
  for (size_t i = 0, k = 0; i < fragments.size(); ++i)
    if (linked[i]) number_at[i] = numbers[k++];
  return number_at;
}

}  // namespace

const util::Lazy<std::unordered_set<std::string_view>> STOP_WORDS([] {
  const std::vector<std::string_view> words = util::split_white(
      "self this cls super def fn func function lambda return none null nil undefined true false void var let const "
      "val new class struct enum interface impl trait type import from export package module use pub public private "
      "protected static final async await yield int str bool float double char string object any");
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

EdgeMap TagsEdgeBuilder::build(std::span<const types::Fragment> fragments, Root) const {
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> pairs(kShards);
  const base::StopCheck stop;
  tbb::this_task_arena::isolate([&] {
    std::vector<ShardNames> shards = collect(fragments, stop);
    if (shards.empty()) return;
    tbb::parallel_for(size_t{0}, kShards, [&](size_t s) {
      size_t n = 0;
      for (const ShardNames::Entry& entry : shards[s].entries()) {
        if (!stop.keep_going(n++)) return;
        pairs_of(entry, fragments, pairs[s]);
      }
    });
  });
  // Pairs of a stopped run would stand on names only partly counted.
  if (!stop.keep_going(0)) return {};
  // Each pair writes both ways: the table sized once instead of doubling its way up.
  size_t total = 0;
  for (const auto& shard : pairs) total += shard.size();
  EdgeMap map;
  map.reserve(2 * total);
  const std::vector<uint32_t> number_at = number_linked(map, fragments, pairs);
  size_t added = 0;
  for (const auto& shard : pairs)
    for (auto [a, b] : shard) {
      if (!stop.keep_going(added++, 4096)) return map;
      map.keep_larger_both_numbered(number_at[a], number_at[b], kWeight, kWeight * kReverseFactor);
    }
  return map;
}

}  // namespace tavolin::edges::semantic::tags
