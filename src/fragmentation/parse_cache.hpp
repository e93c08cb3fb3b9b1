// The parse records: a file's parse (its fragments, and whether the cap cut
// them) kept on disk between requests and processes, so that an unchanged
// file is parsed once. It keeps these invariants:
// - A record is keyed by everything that decides the parse: the blob id of the
//   text parsed (git's own id of the file whenever decoding leaves its bytes
//   as they are), the path and root as given, the file's own hunks, whether
//   it must be parsed, the fragment caps, the token safety factor, the
//   grammar set and the record version. The key is written into the record
//   and compared on reading, so a record of another key, or one that does
//   not read whole, is absent.
// - Records live in the token cache's record directory
//   (resource/record_shards): the same private directories, reads that never
//   follow a link, writes renamed into place, one bound and one sweep for
//   both kinds of record.
// - Only a whole parse is kept: none that the run stopped, none that ran out
//   of memory, none made by strategies other than the engine's own chain.
// - A hit gives the fragments the parse gave, byte for byte, and leaves in
//   the process caches the parse health and the Kotlin facts the parse left
//   there, so a later stage asking for them parses nothing. Facts the parse
//   left none of (their cache emptied meanwhile) are made again by their
//   service when asked: no answer depends on a hit.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "facts/kotlin/facts.hpp"
#include "fragmentation/parse_stage.hpp"
#include "parsers/parse_health.hpp"
#include "resource/record_shards.hpp"

namespace tavolin::fragmentation {

// Raised whenever what a parse produces, or the record's layout, changes.
inline constexpr uint32_t kParseRecordVersion = 2;

// The parse cache of one parse call. Records are written by a thread of the
// cache's own while the pool parses: creating a file costs the file system
// more than a parse job should wait for.
class ParseCache {
 public:
  explicit ParseCache(std::string dir) : shards_(std::move(dir)) {}
  ~ParseCache();
  ParseCache(const ParseCache&) = delete;
  ParseCache& operator=(const ParseCache&) = delete;

  // The cache of the record directory; nothing without a usable one, or for
  // a request that hands in its own strategies.
  static std::unique_ptr<ParseCache> open(const ParseRequest& request);

  // The recorded parse of `file` under `key`, or nothing (a miss).
  std::optional<ParsedFile> find(const std::string& key, const LoadedFile& file) const;
  // Records the parse, its fragments' token costs counted first (they are
  // part of the record); silent on every failure.
  void store(const std::string& key, const LoadedFile& file, ParsedFile& parsed);
  // Waits for the records stored so far, then sweeps the record directory
  // once the call has stored any. `stop` true drops the records not yet
  // written and skips the sweep (a stopped run leaves the trimming to the
  // next whole request); it is asked between files.
  void finish(const resource::SweepStop& stop);

 private:
  struct Pending {
    std::string shard, name, bytes;
  };
  void write_all();

  resource::ShardDirs shards_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Pending> pending_;
  bool closed_ = false;
  bool stored_ = false;
  resource::SweepStop stop_;
  std::thread writer_;
};

// The health a tree-sitter parse left for the text, under the language it
// was parsed as.
struct RecordedHealth {
  std::string language;
  parsers::tree_sitter_strategy::ParseOutcome outcome;
};

// The key of `file`'s parse within `request`: the full text of what decides
// it (see above), which the record holds.
std::string parse_key(const LoadedFile& file, const ParseRequest& request);

// The record of a parse of `content` under `key`: a version, the key, the
// capped flag, the parse health if any, the Kotlin facts if any, and each
// fragment's kind, lines, token cost, symbol, identifiers and content (stored
// only when it is not exactly its lines of `content`).
std::string encode_parse_record(std::string_view key, const ParsedFile& parsed, std::string_view content,
                                const std::optional<RecordedHealth>& health = std::nullopt,
                                const facts::kotlin::KotlinFacts* kotlin = nullptr);
// The parse a record holds, its fragments on `path` (and its health into
// `health`, its Kotlin facts into `kotlin`, when asked); nothing when the
// bytes are not a whole record of this version and key, or name lines
// `content` does not have.
std::optional<ParsedFile> decode_parse_record(std::string_view bytes, std::string_view key, const SharedText& path,
                                              std::string_view content,
                                              std::optional<RecordedHealth>* health = nullptr,
                                              facts::kotlin::SharedKotlinFacts* kotlin = nullptr);

}  // namespace tavolin::fragmentation
