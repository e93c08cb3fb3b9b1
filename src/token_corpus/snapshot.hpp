// The corpus snapshot: the documents of a root's last corpus build by
// object id, kept in 256 pieces (the documents of the ids that begin with a
// shard's two digits, in that shard of the record directory), so that a
// request reads 256 files instead of a record per candidate and parses none
// of them: each piece holds its documents' term tables as the corpus held
// them (folded when it was folded), which are read where they lie. A document is a fact of its blob,
// so the next commit's request takes all but its new blobs from it. It
// keeps these invariants:
// - The pieces live in the token cache's record directory
//   (resource/record_shards): private directories, reads that never follow
//   a link, writes renamed into place, the one bound and sweep.
// - One snapshot per root and term form. A piece names its version, root,
//   form and number, and every id in it begins with its shard's digits; a
//   piece that does not match, or does not read whole, is absent.
// - A piece is written again only when its ids changed, and only when every
//   keyed candidate of it had its document or was found to be no text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resource/record_shards.hpp"
#include "token_corpus/corpus.hpp"
#include "token_corpus/record_writer.hpp"

namespace tavolin::token_corpus {

// Raised whenever the pieces' layout or what a document holds changes.
inline constexpr uint32_t kSnapshotVersion = 3;
inline constexpr uint32_t kSnapshotPieces = resource::kShardCount;

struct SnapshotForm {
  std::string file_name;  // the pieces' name in every shard
  std::string header;     // the version, root and term form every piece names
};

SnapshotForm snapshot_form(const std::string& root, size_t min_len, bool folded);

// The piece an object id belongs to; none for an id that is no lower-case
// hexadecimal of 40 or 64 digits.
std::optional<uint32_t> piece_of(std::string_view oid);

// One blob's entry: its document, or none for bytes that are no text.
struct SnapshotEntry {
  std::string_view oid;
  const CorpusDoc* doc;
};

// Piece `piece` holding `entries` (all of whose ids belong to it).
std::string encode_snapshot_piece(const SnapshotForm& form, uint32_t piece, const std::vector<SnapshotEntry>& entries);

// A decoded entry, its document without a path.
struct ReadEntry {
  std::string oid;
  std::optional<CorpusDoc> doc;
};

// The entries of a whole piece of `form`, or nothing; their documents' terms
// are read where they lie in the piece's bytes, which they keep.
std::optional<std::vector<ReadEntry>> decode_snapshot_piece(std::string bytes, const SnapshotForm& form,
                                                            uint32_t piece);

// What a build found in the snapshot for each keyed candidate (given by
// path and object id), and which pieces no longer hold just their ids.
struct SnapshotRead {
  std::vector<std::optional<CorpusDoc>> docs;
  std::vector<char> found;     // the snapshot had the blob, a document or none
  std::array<bool, kSnapshotPieces> stale{};
};

SnapshotRead read_snapshot(const resource::ShardDirs& shards, const SnapshotForm& form,
                           const std::vector<std::string_view>& paths, const std::vector<std::string_view>& oids);

// The stale pieces made again from the build's documents (null where the
// bytes were no text), as records for the writer; a piece with a keyed
// candidate that has neither is left as it is.
std::vector<RecordWriter::Record> snapshot_records(const SnapshotForm& form, const std::vector<std::string_view>& oids,
                                                   const std::vector<const CorpusDoc*>& docs,
                                                   const std::vector<char>& settled,
                                                   const std::array<bool, kSnapshotPieces>& stale);

}  // namespace tavolin::token_corpus
