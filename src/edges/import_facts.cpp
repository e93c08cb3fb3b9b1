#include "edges/import_facts.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>

#include "edges/base.hpp"
#include "git/blob_id.hpp"
#include "resource/limits.hpp"
#include "resource/record_bytes.hpp"
#include "resource/record_shards.hpp"
#include "source/source_reader.hpp"
#include "token_corpus/corpus.hpp"
#include "token_corpus/snapshot.hpp"

namespace tavolin::edges {
namespace {

constexpr std::string_view kMagic = "TVIF";
constexpr uint32_t kLayoutVersion = 1;
constexpr std::string_view kSuffix = ".facts";
constexpr uint32_t kPieces = resource::kShardCount;
// The texts asked for at a time: each chunk's facts are read over the pool
// while the next chunk is read. Each path's facts land in its own slot, so
// the chunks change no fact and no order.
constexpr size_t kChunkPaths = 1024;

// One call's table: the record directory, the paths' ids grouped by piece,
// and the ids each piece held when it was read whole.
struct Table {
  std::unique_ptr<const resource::ShardDirs> shards;
  std::string header;
  std::string file_name;
  std::shared_ptr<const token_corpus::KeyMap> keys;  // what `oids` view
  std::vector<std::string_view> oids;                // by path; empty: none
  std::array<std::vector<size_t>, kPieces> of_piece;
  std::array<std::optional<std::vector<std::string>>, kPieces> held;
};

// The table of `kind` for the paths; nothing without a root, a usable
// record directory or any path with an id.
std::optional<Table> open_table(const FactsKind& kind, std::span<const std::string> paths, Root root) {
  if (!root) return std::nullopt;
  std::optional<std::string> dir = resource::open_cache_dir(resource::kMinLengthSettings.term_min_len);
  if (!dir) return std::nullopt;
  Table table;
  table.keys = token_corpus::request_key_map(std::string(*root), source::current_reader());
  if (table.keys->empty()) return std::nullopt;
  table.oids.resize(paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    const auto found = table.keys->find(paths[k]);
    if (found == table.keys->end()) continue;
    if (const std::optional<uint32_t> piece = token_corpus::piece_of(found->second)) {
      table.oids[k] = found->second;
      table.of_piece[*piece].push_back(k);
    }
  }
  table.shards = std::make_unique<const resource::ShardDirs>(std::move(*dir));
  table.header = facts_header(kind, *root);
  table.file_name = git::blob_object_id(table.header) + std::string(kSuffix);
  return table;
}

// The shard a piece lives in: its ids' first two digits.
std::string shard_of(std::string_view oid) { return std::string(oid.substr(0, 2)); }

// The pieces that hold a path's id, read over the pool; each recorded path
// gets its blob's facts (the first taker of an entry the entry's own, later
// ones a copy).
void take_recorded(Table& table, std::vector<std::optional<FileFacts>>& out) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(uint32_t{0}, kPieces, [&](uint32_t piece) {
      const std::vector<size_t>& wanted = table.of_piece[piece];
      if (wanted.empty()) return;
      const std::optional<std::string> bytes =
          resource::read_shard_file(*table.shards, shard_of(table.oids[wanted.front()]), table.file_name);
      if (!bytes) return;
      std::optional<std::vector<FactsEntry>> entries = decode_facts_piece(*bytes, table.header, piece);
      if (!entries) return;
      std::unordered_map<std::string_view, FactsEntry*> by_oid;
      std::vector<std::string>& held = table.held[piece].emplace();
      for (FactsEntry& entry : *entries) {
        by_oid.emplace(entry.oid, &entry);
        held.push_back(entry.oid);
      }
      std::ranges::sort(held);
      std::unordered_map<std::string_view, size_t> taken;
      for (const size_t k : wanted) {
        const auto found = by_oid.find(table.oids[k]);
        if (found == by_oid.end()) continue;
        const auto [first, fresh] = taken.emplace(table.oids[k], k);
        out[k] = fresh ? std::move(found->second->facts) : *out[first->second];
      }
    });
  });
}

// The facts of every path that has none yet, read from its text.
void read_missing(std::span<const std::string> paths, Root root, ContentCache& cache, ReadFacts read,
                  std::vector<std::optional<FileFacts>>& out) {
  std::vector<size_t> missed;
  std::vector<std::string> missed_paths;
  for (size_t k = 0; k < paths.size(); ++k) {
    if (out[k]) continue;
    missed.push_back(k);
    missed_paths.push_back(paths[k]);
  }
  std::vector<SharedText> texts(missed.size());
  tbb::this_task_arena::isolate([&] {
    tbb::task_group group;
    const base::StopCheck stop;
    for (size_t from = 0; from < missed.size() && stop.keep_going(0); from += kChunkPaths) {
      const size_t to = std::min(missed.size(), from + kChunkPaths);
      cache.read_ahead(std::span<const std::string>(missed_paths).subspan(from, to - from));
      for (size_t i = from; i < to; ++i) texts[i] = base::shared_file_text(missed_paths[i], root, cache);
      group.run([&, from, to] {
        tbb::parallel_for(from, to, [&](size_t i) {
          if (texts[i]) out[missed[i]] = read(*texts[i]);
          texts[i].reset();
        });
      });
    }
    group.wait();
  });
}

// Writes again every piece whose ids changed, then sweeps the record
// directory once a piece was written. Nothing of a stopped run.
void store(const Table& table, const std::vector<std::optional<FileFacts>>& out) {
  const base::StopCheck stop;
  if (!stop.keep_going(0)) return;
  std::atomic<bool> wrote = false;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(uint32_t{0}, kPieces, [&](uint32_t piece) {
      const std::vector<size_t>& wanted = table.of_piece[piece];
      if (wanted.empty()) return;
      std::vector<size_t> kept;
      for (const size_t k : wanted) {
        if (out[k]) kept.push_back(k);
      }
      auto oid_of = [&](size_t k) { return table.oids[k]; };
      std::ranges::sort(kept, {}, oid_of);
      const auto [repeated, end] = std::ranges::unique(kept, {}, oid_of);
      kept.erase(repeated, end);
      if (const std::optional<std::vector<std::string>>& held = table.held[piece];
          held && std::ranges::equal(*held, kept, {}, {}, oid_of))
        return;
      std::vector<FactsEntry> entries;
      entries.reserve(kept.size());
      for (const size_t k : kept) entries.push_back({std::string(table.oids[k]), *out[k]});
      resource::write_shard_file(*table.shards, shard_of(table.oids[wanted.front()]), table.file_name,
                                 encode_facts_piece(table.header, piece, entries));
      wrote = true;
    });
  });
  if (wrote) resource::evict(table.shards->dir(), resource::cache_bound(), [&] { return !stop.keep_going(0); });
}

}  // namespace

std::vector<std::optional<FileFacts>> file_facts(const FactsKind& kind, std::span<const std::string> paths, Root root,
                                                 ContentCache& cache, ReadFacts read) {
  std::vector<std::optional<FileFacts>> out(paths.size());
  std::optional<Table> table = open_table(kind, paths, root);
  if (table) take_recorded(*table, out);
  read_missing(paths, root, cache, read, out);
  if (table) store(*table, out);
  return out;
}

void read_found_ahead(std::span<const CandidateEntry> found, ContentCache& cache) {
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (const CandidateEntry& entry : found) paths.push_back(entry.path);
  if (!paths.empty()) cache.read_ahead(paths);
}

std::string facts_header(const FactsKind& kind, std::string_view root) {
  std::string header = "import facts";
  header.push_back('\0');
  header.append(kind.name).push_back('\0');
  header.append(std::to_string(kind.version)).push_back('\0');
  header.append(root);
  return header;
}

std::string encode_facts_piece(std::string_view header, uint32_t piece, std::span<const FactsEntry> entries) {
  std::string out(kMagic);
  resource::put_number(out, kLayoutVersion);
  resource::put_text(out, header);
  resource::put_number(out, piece);
  resource::put_number(out, entries.size());
  for (const FactsEntry& entry : entries) {
    resource::put_text(out, entry.oid);
    resource::put_number(out, entry.facts.size());
    for (const std::string& fact : entry.facts) resource::put_text(out, fact);
  }
  return out;
}

std::optional<std::vector<FactsEntry>> decode_facts_piece(std::string_view bytes, std::string_view header,
                                                          uint32_t piece) {
  resource::RecordCursor in(bytes);
  if (!in.literal(kMagic) || in.number() != kLayoutVersion || in.text() != header || in.number() != piece)
    return std::nullopt;
  const uint64_t count = in.number();
  // Every entry takes at least two bytes.
  if (!in.ok() || count > in.left() / 2) return std::nullopt;
  std::vector<FactsEntry> entries(static_cast<size_t>(count));
  for (FactsEntry& entry : entries) {
    entry.oid = in.text();
    const uint64_t facts = in.number();
    if (!in.ok() || token_corpus::piece_of(entry.oid) != piece || facts > in.left()) return std::nullopt;
    entry.facts.reserve(static_cast<size_t>(facts));
    for (uint64_t f = 0; f < facts; ++f) entry.facts.emplace_back(in.text());
  }
  if (!in.at_end()) return std::nullopt;
  return entries;
}

}  // namespace tavolin::edges
