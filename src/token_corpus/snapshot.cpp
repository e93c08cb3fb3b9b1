#include "token_corpus/snapshot.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstring>

#include "git/blob_id.hpp"

namespace tavolin::token_corpus {
namespace {

constexpr std::string_view kMagic = "TVCS";
constexpr std::string_view kSuffix = ".corpus";

void put32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// Reads the piece's fields in order, each within its bytes.
class PieceReader {
 public:
  explicit PieceReader(std::string_view bytes) : rest_(bytes) {}
  std::optional<uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    uint32_t value;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(4);
    return value;
  }
  std::optional<std::string_view> bytes(size_t n) {
    if (rest_.size() < n) return std::nullopt;
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

std::string shard_of(uint32_t piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[(piece >> 4) & 15], kHex[piece & 15]};
}

size_t places_of(size_t total, uint32_t piece) {
  return total > piece ? (total - piece + kSnapshotPieces - 1) / kSnapshotPieces : 0;
}

// One document: 1, len, term count, term bytes, then (size, count) per
// term and the terms' bytes; a text without one is a single 0.
void encode_doc(std::string& out, const CorpusDoc* doc_or_none) {
  put32(out, doc_or_none ? 1 : 0);
  if (!doc_or_none) return;
  const CorpusDoc& doc = *doc_or_none;
  put32(out, doc.len);
  put32(out, static_cast<uint32_t>(doc.terms.size()));
  put32(out, static_cast<uint32_t>(doc.terms.bytes()));
  for (const auto& [term, n] : doc.terms) {
    put32(out, static_cast<uint32_t>(term.size()));
    put32(out, n);
  }
  for (const auto& [term, n] : doc.terms) out.append(term);
}

// Nothing when the bytes are no document; none inside when there is none.
std::optional<std::optional<CorpusDoc>> decode_doc(PieceReader& in, std::string_view path) {
  const std::optional<uint32_t> present = in.u32();
  if (present == 0u) return std::optional<CorpusDoc>();
  if (present != 1u) return std::nullopt;
  const std::optional<uint32_t> len = in.u32(), terms = in.u32(), bytes = in.u32();
  if (!len || !terms || !bytes || *terms > in.left() / 8) return std::nullopt;
  std::optional<std::string_view> sizes = in.bytes(size_t{*terms} * 8);
  if (!sizes) return std::nullopt;
  std::optional<std::string_view> text = in.bytes(*bytes);
  if (!text) return std::nullopt;
  CorpusDoc doc{std::string(path), {}, *len};
  doc.terms.reserve(*terms, *bytes);
  PieceReader pairs(*sizes);
  size_t at = 0;
  for (uint32_t t = 0; t < *terms; ++t) {
    const uint32_t size = *pairs.u32(), n = *pairs.u32();
    if (size > text->size() - at) return std::nullopt;
    doc.terms.assign(text->substr(at, size), n);
    at += size;
  }
  // A term named twice, or bytes left over, is no table the corpus made.
  if (at != text->size() || doc.terms.size() != *terms) return std::nullopt;
  return std::optional<CorpusDoc>(std::move(doc));
}

}  // namespace

SnapshotKey snapshot_key(const std::string& root, size_t min_len, bool folded, const std::vector<KeyedPath>& keyed) {
  const std::string form = std::to_string(kSnapshotVersion) + '\0' + std::to_string(min_len) + '\0' + (folded ? 'f' : 's');
  std::string everything = "corpus snapshot\n" + form + '\0' + root + '\0';
  for (const auto& [path, oid] : keyed) everything.append(path).append(1, '\0').append(oid).append(1, '\n');
  const std::string name = git::blob_object_id("corpus snapshot\n" + form + '\0' + root);
  return {name + std::string(kSuffix), git::blob_object_id(everything)};
}

std::string encode_snapshot_piece(const SnapshotKey& key, uint32_t piece, const SnapshotDocs& docs) {
  std::string out(kMagic);
  put32(out, kSnapshotVersion);
  out.append(key.digest);
  put32(out, piece);
  put32(out, static_cast<uint32_t>(docs.size()));
  for (size_t place = piece; place < docs.size(); place += kSnapshotPieces) encode_doc(out, docs[place]);
  return out;
}

bool decode_snapshot_piece(std::string_view bytes, const SnapshotKey& key, uint32_t piece,
                           const std::vector<std::string_view>& paths, ReadDocs& docs) {
  PieceReader in(bytes);
  if (in.bytes(kMagic.size()) != kMagic || in.u32() != kSnapshotVersion || in.bytes(key.digest.size()) != key.digest ||
      in.u32() != piece || in.u32() != paths.size())
    return false;
  for (size_t place = piece; place < paths.size(); place += kSnapshotPieces) {
    std::optional<std::optional<CorpusDoc>> doc = decode_doc(in, paths[place]);
    if (!doc) return false;
    docs[place] = std::move(*doc);
  }
  return in.left() == 0;
}

std::optional<ReadDocs> read_snapshot(const resource::ShardDirs& shards, const SnapshotKey& key,
                                      const std::vector<std::string_view>& paths) {
  ReadDocs docs(paths.size());
  std::atomic<bool> whole{true};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(uint32_t{0}, kSnapshotPieces, [&](uint32_t piece) {
      if (!whole.load(std::memory_order_relaxed)) return;
      if (places_of(paths.size(), piece) == 0 && piece > 0) return;
      std::optional<std::string> bytes = resource::read_shard_file(shards, shard_of(piece), key.file_name);
      if (!bytes || !decode_snapshot_piece(*bytes, key, piece, paths, docs)) whole.store(false);
    });
  });
  if (!whole) return std::nullopt;
  return docs;
}

std::vector<RecordWriter::Record> snapshot_records(const SnapshotKey& key, const SnapshotDocs& docs) {
  std::vector<RecordWriter::Record> records(kSnapshotPieces);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(uint32_t{0}, kSnapshotPieces, [&](uint32_t piece) {
      if (places_of(docs.size(), piece) == 0 && piece > 0) return;
      records[piece] = {shard_of(piece), encode_snapshot_piece(key, piece, docs), key.file_name};
    });
  });
  std::erase_if(records, [](const RecordWriter::Record& record) { return record.key.empty(); });
  return records;
}

}  // namespace tavolin::token_corpus
