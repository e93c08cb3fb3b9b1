// The token corpus's disk cache: one compact JSON record of a file content's
// terms per git object id, shared by every process that points at the same
// directory. Records appear only by rename, so a reader sees a whole record
// or none; a sweep of 16 of the 256 shards per corpus build keeps each shard
// near its share of the bound. Every directory below the base must be a
// private directory of the effective user, and a link where a record belongs
// is never read, replaced or swept. Every file-system failure is swallowed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "token_corpus/term_table.hpp"

namespace tavolin::token_corpus {

inline constexpr uint32_t kCacheFormatVersion = 1;
inline constexpr uint64_t kDefaultCacheMaxBytes = 536870912;
inline constexpr uint32_t kShardCount = 256;
inline constexpr uint32_t kShardsPerSweep = 16;
// Temporary files younger than this are a writer's work in progress.
inline constexpr std::chrono::seconds kFreshTempAge{60};

// One record: len and every distinct term with its count, in stored order.
struct StoredDoc {
  uint32_t len = 0;
  std::vector<std::pair<std::string, uint32_t>> terms;
};

// A record in the writer's own form, its terms viewing the record's bytes.
struct StoredView {
  uint32_t len = 0;
  std::vector<std::pair<std::string_view, uint32_t>> terms;
};

// TAVOLIN_TOKEN_CACHE_DIR when set and absolute, else the local
// application-data directory joined with "tavolin/token-cache", then the
// version directory "v1-l<min_len>", created with its parents. Nothing when
// there is no base, it cannot be created, or the version directory is not a
// private directory.
std::optional<std::string> open_cache_dir(size_t min_len);

// The record's path: dir/<key[0:2]>/<key[2:]>; nothing for a key shorter than
// 3 characters or holding anything but ASCII hexadecimal digits.
std::optional<std::string> cache_file_path(const std::string& dir, std::string_view key);

// "len" and "terms" exactly once each in an object (other keys ignored), or
// the array [len, terms]; counts and len integers in u32; terms pairs of a
// string and such an integer. Anything else is nothing.
std::optional<StoredDoc> parse_stored_doc(std::string_view bytes);
// The record when it is in the form serialize_stored_doc writes with terms
// of printable ASCII free of escapes, read without the general parser (a
// warm request reads one record per candidate); else nothing, and
// parse_stored_doc judges it.
std::optional<StoredView> parse_written_form(std::string_view bytes);
// {"len":N,"terms":[[term,count],...]} with terms by bytes, then count.
std::string serialize_stored_doc(const TermTable& terms, uint32_t len);

// The shard directories of one cache directory, each checked once for a
// build instead of once per record. Only the owner can change entries of the
// private version directory, so a shard found private stays so, and records
// are opened relative to the version directory held open. Built from a bare
// directory it checks afresh on every call's behalf.
class ShardDirs {
 public:
  ShardDirs(std::string dir);  // NOLINT(google-explicit-constructor): a bare directory is a one-off gate
  const std::string& dir() const { return dir_; }
  const platform::HeldDirectory& held() const { return held_; }
  // The key's shard is a private directory (an absent one is remembered as such).
  bool readable(std::string_view key) const;
  // The key's shard is a private directory, created when missing.
  bool writable(std::string_view key) const;

 private:
  enum State : uint8_t { Unknown, Absent, Private };
  std::atomic<uint8_t>& state_of(std::string_view key) const;
  std::string dir_;
  platform::HeldDirectory held_;
  // Indexed by the key's first two hexadecimal digits, either case.
  mutable std::array<std::atomic<uint8_t>, 22 * 22> states_{};
};

// The bytes of `key`'s record file, or nothing on any failure (a miss).
// Never touches the file.
std::optional<std::string> read_record_bytes(const ShardDirs& shards, std::string_view key);
// The parsed record of `key`, or nothing on any failure (a miss).
std::optional<StoredDoc> read_record(const ShardDirs& shards, std::string_view key);
// Writes the serialised record through a temporary file in the shard that is
// renamed into place; failures leave nothing behind and are silent.
void write_record(const ShardDirs& shards, std::string_view key, std::string_view record);

struct CacheFile {
  std::string name;
  uint64_t size = 0;
  platform::WallTime modified;
};

// The shard's regular files (no directories, no links) in listing order,
// except temporary files (extension "tmp") written less than 60 seconds ago
// or in the future. Nothing when the shard cannot be listed.
std::optional<std::vector<CacheFile>> scan_cache_dir(const std::string& shard_dir);

// TAVOLIN_TOKEN_CACHE_MAX_BYTES, trimmed, as an unsigned decimal with an
// optional "+"; anything else gives 512 MiB. 0 switches the sweep off.
uint64_t cache_bound();

// Asked before each shard and each deletion of a sweep; true ends the sweep there.
using SweepStop = std::function<bool()>;

// Visits 16 shards from `start_shard` (modulo 256); a shard above
// bound / 256 bytes loses its oldest files until it is at 80% of that.
void sweep_shards(const std::string& dir, uint64_t bound, uint32_t start_shard, const SweepStop& stop = {});
// sweep_shards with a start shard taken from the wall clock's nanoseconds.
void evict(const std::string& dir, uint64_t bound, const SweepStop& stop = {});

}  // namespace tavolin::token_corpus
