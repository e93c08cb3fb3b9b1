// The record directory shared by the caches kept between requests (the token
// corpus's term records, the parse records): one version directory below
// TAVOLIN_TOKEN_CACHE_DIR, 256 shard directories named by two hexadecimal
// digits, and one sweep that keeps every record in it under one bound.
// Records appear only by rename, so a reader sees a whole record or none.
// Every directory below the base must be a private directory of the
// effective user, and a link where a record belongs is never read, replaced
// or swept. Every file-system failure is swallowed: the caches are an aid.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace tavolin::resource {

inline constexpr uint32_t kCacheFormatVersion = 1;
inline constexpr uint64_t kDefaultCacheMaxBytes = 536870912;
inline constexpr uint32_t kShardCount = 256;
inline constexpr uint32_t kShardsPerSweep = 16;
// Temporary files younger than this are a writer's work in progress.
inline constexpr std::chrono::seconds kFreshTempAge{60};

// TAVOLIN_TOKEN_CACHE_DIR when set and absolute, else the local
// application-data directory joined with "tavolin/token-cache", then the
// version directory "v1-l<min_len>", created with its parents. Nothing when
// there is no base, it cannot be created, or the version directory is not a
// private directory.
std::optional<std::string> open_cache_dir(size_t min_len);

// The shard directories of one cache directory, each checked once for a
// build instead of once per record. Only the owner can change entries of the
// private version directory, so a shard found private stays so, and records
// are opened relative to the version directory held open. Built from a bare
// directory it checks afresh on every call's behalf. A shard is named by
// two ASCII hexadecimal digits of either case.
class ShardDirs {
 public:
  ShardDirs(std::string dir);  // NOLINT(google-explicit-constructor): a bare directory is a one-off gate
  const std::string& dir() const { return dir_; }
  const platform::HeldDirectory& held() const { return held_; }
  // The shard is a private directory (an absent one is remembered as such).
  bool readable(std::string_view shard) const;
  // The shard is a private directory, created when missing.
  bool writable(std::string_view shard) const;

 private:
  enum State : uint8_t { Unknown, Absent, Private };
  std::atomic<uint8_t>& state_of(std::string_view shard) const;
  std::string dir_;
  platform::HeldDirectory held_;
  // Indexed by the shard's two hexadecimal digits, either case.
  mutable std::array<std::atomic<uint8_t>, 22 * 22> states_{};
};

// Whether `shard` is two ASCII hexadecimal digits.
bool is_shard_name(std::string_view shard);

// The bytes of the file `name` in `shard`, read without following a link,
// or nothing on any failure (a miss). Never touches the file.
std::optional<std::string> read_shard_file(const ShardDirs& shards, std::string_view shard, std::string_view name);

// Writes `bytes` as the file `name` of `shard` through a temporary file
// ".<name>.<pid>.<counter>.tmp" in the shard that is renamed into place; a
// link at the name is left alone; failures leave nothing behind and are silent.
void write_shard_file(const ShardDirs& shards, std::string_view shard, std::string_view name, std::string_view bytes);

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
// bound / 256 bytes loses its oldest files, of whichever cache, until it is
// at 80% of that.
void sweep_shards(const std::string& dir, uint64_t bound, uint32_t start_shard, const SweepStop& stop = {});
// sweep_shards with a start shard taken from the wall clock's nanoseconds.
void evict(const std::string& dir, uint64_t bound, const SweepStop& stop = {});

}  // namespace tavolin::resource
