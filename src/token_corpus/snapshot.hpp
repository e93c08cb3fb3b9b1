// The corpus snapshot: the documents of a root's last corpus build, kept in
// 256 pieces (one per shard of the record directory) so that a repeat
// request reads 256 files instead of a record per candidate and parses
// none of them: each piece holds its documents' terms and counts as the
// corpus held them, folded when it was folded. It keeps these invariants:
// - The pieces live in the token cache's record directory
//   (resource/record_shards): private directories, reads that never follow
//   a link, writes renamed into place, the one bound and sweep.
// - One snapshot per root and term form; its key is the digest of the term
//   length, the form and every keyed candidate's path and object id in
//   order. Every piece holds that digest and its own number, and a piece of
//   another key or version, or one that does not read whole, makes the
//   whole snapshot absent.
// - Only a build that gave every keyed candidate its document is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resource/record_shards.hpp"
#include "token_corpus/corpus.hpp"
#include "token_corpus/record_writer.hpp"

namespace tavolin::token_corpus {

// Raised whenever the pieces' layout or what a document holds changes.
inline constexpr uint32_t kSnapshotVersion = 1;
inline constexpr uint32_t kSnapshotPieces = resource::kShardCount;

struct SnapshotKey {
  std::string file_name;  // the pieces' name in every shard
  std::string digest;     // of everything the documents depend on
};

// A keyed candidate: its full path and object id.
using KeyedPath = std::pair<std::string_view, std::string_view>;

SnapshotKey snapshot_key(const std::string& root, size_t min_len, bool folded, const std::vector<KeyedPath>& keyed);

// The documents of the keyed candidates in order; null for one whose bytes
// are no text, which has none.
using SnapshotDocs = std::vector<const CorpusDoc*>;
using ReadDocs = std::vector<std::optional<CorpusDoc>>;

// Piece `piece` of the documents: those whose place is `piece` modulo 256.
std::string encode_snapshot_piece(const SnapshotKey& key, uint32_t piece, const SnapshotDocs& docs);
// Fills docs[place] for every place of `piece`, naming each document by
// paths[place]; false when the bytes are not a whole piece of `key`.
bool decode_snapshot_piece(std::string_view bytes, const SnapshotKey& key, uint32_t piece,
                           const std::vector<std::string_view>& paths, ReadDocs& docs);

// The documents of every keyed candidate, in order, named by `paths`; nothing
// when any piece is missing or not whole.
std::optional<ReadDocs> read_snapshot(const resource::ShardDirs& shards, const SnapshotKey& key,
                                      const std::vector<std::string_view>& paths);
// The pieces of `docs` as records for the writer.
std::vector<RecordWriter::Record> snapshot_records(const SnapshotKey& key, const SnapshotDocs& docs);

}  // namespace tavolin::token_corpus
