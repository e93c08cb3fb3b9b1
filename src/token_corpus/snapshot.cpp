/*
 * Splits a build's documents into 256 binary pieces by the first two digits of their object ids,
 * and reads them back without copying the terms. A read groups the candidates by piece, decodes
 * the pieces in parallel, hands each document to its candidates and flags the pieces whose ids
 * differ. Those flags later choose which pieces are encoded again as records for the writer.
 * Encoder and decoder must agree field for field, so a change to one needs the other and a raised
 * version. The parallel tasks need no lock: each writes the slots of its own piece and of that
 * piece's candidates.
 */
#include "token_corpus/snapshot.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "git/blob_id.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::token_corpus {
namespace {

constexpr std::string_view kMagic = "TVCS";
constexpr std::string_view kSuffix = ".corpus";

// Words go out in the machine's own byte order. On a machine of the other order version 3 reads as
// 0x03000000, so the piece is refused.
void put32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// Reads the piece's fields in order, each within its bytes.
class PieceReader {
 public:
  explicit PieceReader(std::string_view bytes) : all_(bytes) {}
  std::optional<uint32_t> u32() {
    // Compared with what is left, not as at_ + 4 against the size, so no sum can overflow; this
    // relies on at_ never passing the end.
    if (left() < 4) return std::nullopt;
    uint32_t value;
    // Copied because a field may start at any address after a text of odd length.
    std::memcpy(&value, all_.data() + at_, sizeof value);
    at_ += 4;
    return value;
  }
  std::optional<std::string_view> bytes(size_t n) {
    if (left() < n) return std::nullopt;
    const std::string_view out = all_.substr(at_, n);
    at_ += n;
    return out;
  }
  size_t left() const { return all_.size() - at_; }
  // Where the next field starts; moved past one read elsewhere.
  size_t& at() { return at_; }

 private:
  std::string_view all_;
  size_t at_ = 0;
};

// The inverse of piece_of's arithmetic: piece 167 gives "a7".
std::string shard_of(uint32_t piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[(piece >> 4) & 15], kHex[piece & 15]};
}

// One document: 1, len and its term table's layout; a text without one is
// a single 0.
void encode_doc(std::string& out, const CorpusDoc* doc_or_none) {
  put32(out, doc_or_none ? 1 : 0);
  if (!doc_or_none) return;
  put32(out, doc_or_none->len);
  doc_or_none->terms.append_layout(out);
}

// Nothing when the bytes are no document; none inside when there is none.
// The document's terms are read where they lie in `piece`.
std::optional<std::optional<CorpusDoc>> decode_doc(PieceReader& in, const std::shared_ptr<const std::string>& piece) {
  // A truncated read gives an empty optional, which equals neither 0 nor 1 and so ends in the
  // refusal below.
  const std::optional<uint32_t> present = in.u32();
  if (present == 0u) return std::optional<CorpusDoc>();
  if (present != 1u) return std::nullopt;
  const std::optional<uint32_t> len = in.u32();
  if (!len) return std::nullopt;
  // The table shares ownership of the piece, so its terms outlive this reader; in.at() is moved
  // past the table for the next entry.
  std::optional<TermTable> terms = TermTable::from_layout(piece, in.at());
  if (!terms) return std::nullopt;
  return std::optional<CorpusDoc>(CorpusDoc{{}, std::move(*terms), *len});
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return 10 + (c - 'a');
  return -1;
}

void put_text(std::string& out, std::string_view text) {
  put32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

std::optional<std::string_view> take_text(PieceReader& in) {
  const std::optional<uint32_t> size = in.u32();
  if (!size) return std::nullopt;
  return in.bytes(*size);
}

// The piece's entries, the wanted ones (by candidate) put in place: the
// first taker of an entry gets its document, later ones a copy of it.
bool fill_from_piece(std::vector<ReadEntry>& entries, const std::vector<size_t>& wanted,
                     const std::vector<std::string_view>& paths, const std::vector<std::string_view>& oids,
                     SnapshotRead& read) {
  // The keys view the entries' ids, which stay put while documents are moved out. Of two entries
  // with one id the first is kept.
  std::unordered_map<std::string_view, size_t> at;
  for (size_t e = 0; e < entries.size(); ++e) at.emplace(entries[e].oid, e);
  // The candidate that took each entry first.
  std::unordered_map<std::string_view, size_t> taken;
  for (const size_t k : wanted) {
    const auto entry = at.find(oids[k]);
    if (entry == at.end()) continue;
    // Set even when the entry holds no document: that the blob is no text is an answer too.
    read.found[k] = 1;
    const auto [first, is_first] = taken.emplace(oids[k], k);
    if (is_first) {
      read.docs[k] = std::move(entries[entry->second].doc);
    } else {
      // The entry's document has been moved out by now, so the copy comes from the first taker;
      // its path is replaced below.
      read.docs[k] = read.docs[first->second];
    }
    if (read.docs[k]) read.docs[k]->path = std::string(paths[k]);
  }
  // Stale when an id of the candidates is missing, or the piece holds others.
  bool all_found = true;
  for (const size_t k : wanted) all_found = all_found && read.found[k];
  // Distinct ids are compared: candidates a, a, b against entries a, b, c take 2 of 3, so the
  // piece is stale. A repeated id within the piece makes it stale as well.
  return !all_found || taken.size() != entries.size();
}

}  // namespace

SnapshotForm snapshot_form(const std::string& root, size_t min_len, bool folded) {
  // Zero bytes keep the fields apart, and the root comes last. The file name is derived from the
  // whole header, so another root, minimum length or folding gets its own files.
  const std::string header = "corpus snapshot " + std::to_string(kSnapshotVersion) + '\0' + std::to_string(min_len) +
                             '\0' + (folded ? 'f' : 's') + '\0' + root;
  return {git::blob_object_id(header) + std::string(kSuffix), header};
}

std::optional<uint32_t> piece_of(std::string_view oid) {
  if (oid.size() != 40 && oid.size() != 64) return std::nullopt;
  for (const char c : oid) {
    if (hex_value(c) < 0) return std::nullopt;
  }
  // "a7..." gives 10 * 16 + 7 = 167. Both digits were checked above, so the result stays within 0
  // to 255 and can index the pieces.
  return static_cast<uint32_t>(hex_value(oid[0]) * 16 + hex_value(oid[1]));
}

std::string encode_snapshot_piece(const SnapshotForm& form, uint32_t piece, const std::vector<SnapshotEntry>& entries) {
  // The 16 covers four words: version, header length, piece number and entry count. The sum only
  // sizes the reservation.
  size_t size = kMagic.size() + 16 + form.header.size();
  for (const SnapshotEntry& entry : entries) size += 16 + entry.oid.size() + (entry.doc ? entry.doc->terms.layout_bytes() : 0);
  std::string out;
  out.reserve(size);
  out += kMagic;
  put32(out, kSnapshotVersion);
  put_text(out, form.header);
  put32(out, piece);
  put32(out, static_cast<uint32_t>(entries.size()));
  for (const SnapshotEntry& entry : entries) {
    put_text(out, entry.oid);
    encode_doc(out, entry.doc);
  }
  return out;
}

std::optional<std::vector<ReadEntry>> decode_snapshot_piece(std::string bytes, const SnapshotForm& form,
                                                            uint32_t piece) {
  const auto held = std::make_shared<const std::string>(std::move(bytes));
  PieceReader in(*held);
  const std::optional<uint32_t> count = [&]() -> std::optional<uint32_t> {
    // The operands run left to right, which is the order of the fields, and a field cut short
    // compares unequal.
    if (in.bytes(kMagic.size()) != kMagic || in.u32() != kSnapshotVersion || take_text(in) != form.header ||
        in.u32() != piece)
      return std::nullopt;
    return in.u32();
  }();
  // An entry takes at least 8 bytes, its id's length and the presence word, so 80 bytes left allow
  // 10 entries at most. This bounds the reservation below by the file's real size.
  if (!count || *count > in.left() / 8) return std::nullopt;
  std::vector<ReadEntry> entries;
  entries.reserve(*count);
  for (uint32_t e = 0; e < *count; ++e) {
    const std::optional<std::string_view> oid = take_text(in);
    if (!oid || piece_of(*oid) != piece) return std::nullopt;
    std::optional<std::optional<CorpusDoc>> doc = decode_doc(in, held);
    if (!doc) return std::nullopt;
    entries.push_back({std::string(*oid), std::move(*doc)});
  }
  // Bytes after the last entry refuse the whole piece.
  if (in.left() != 0) return std::nullopt;
  return entries;
}

SnapshotRead read_snapshot(const resource::ShardDirs& shards, const SnapshotForm& form,
                           const std::vector<std::string_view>& paths, const std::vector<std::string_view>& oids) {
  SnapshotRead read;
  read.docs.resize(oids.size());
  read.found.assign(oids.size(), 0);
  std::vector<std::vector<size_t>> wanted(kSnapshotPieces);
  for (size_t k = 0; k < oids.size(); ++k) {
    // A candidate whose id has no piece keeps an empty document and found at 0.
    if (const std::optional<uint32_t> piece = piece_of(oids[k])) wanted[*piece].push_back(k);
  }
  // A stopped run reads no more pieces: it builds no document and rewrites
  // no piece, so what it leaves unread is neither missing nor stale.
  const resource::BudgetHandle budget = resource::current_budget();
  // Isolated so that a thread waiting here does not pick up unrelated tasks from outside the loop.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(uint32_t{0}, kSnapshotPieces, [&](uint32_t piece) {
      if (budget && !budget->check()) return;
      std::optional<std::string> bytes = resource::read_shard_file(shards, shard_of(piece), form.file_name);
      std::optional<std::vector<ReadEntry>> entries;
      if (bytes) entries = decode_snapshot_piece(std::move(*bytes), form, piece);
      if (!entries) {
        // The optional still has a value after its string was moved out. An unreadable piece is
        // thus replaced even with no candidates, while an absent one nobody wants creates no file.
        read.stale[piece] = !wanted[piece].empty() || bytes.has_value();
        return;
      }
      read.stale[piece] = fill_from_piece(*entries, wanted[piece], paths, oids, read);
    });
  });
  return read;
}

std::vector<RecordWriter::Record> snapshot_records(const SnapshotForm& form, const std::vector<std::string_view>& oids,
                                                   const std::vector<const CorpusDoc*>& docs,
                                                   const std::vector<char>& settled,
                                                   const std::array<bool, kSnapshotPieces>& stale) {
  std::vector<std::vector<size_t>> of_piece(kSnapshotPieces);
  for (size_t k = 0; k < oids.size(); ++k) {
    if (const std::optional<uint32_t> piece = piece_of(oids[k]); piece && stale[*piece]) of_piece[*piece].push_back(k);
  }
  std::vector<RecordWriter::Record> records(kSnapshotPieces);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(uint32_t{0}, kSnapshotPieces, [&](uint32_t piece) {
      if (!stale[piece]) return;
      std::vector<SnapshotEntry> entries;
      std::unordered_map<std::string_view, bool> named;
      for (const size_t k : of_piece[piece]) {
        // One unsettled candidate leaves the piece's record blank, so the file on disk stays as it
        // is.
        if (!settled[k]) return;
        // Candidates sharing an id make one entry, with the first one's document.
        if (named.emplace(oids[k], true).second) entries.push_back({oids[k], docs[k]});
      }
      records[piece] = {shard_of(piece), encode_snapshot_piece(form, piece, entries), form.file_name};
    });
  });
  // shard_of gives two characters, so an empty key marks a piece that was not encoded.
  std::erase_if(records, [](const RecordWriter::Record& record) { return record.key.empty(); });
  return records;
}

}  // namespace tavolin::token_corpus
