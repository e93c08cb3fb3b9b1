/*
 * Keeps cache records as files in shard directories and trims those directories by size. Reads and
 * writes first check the shard and file names, then ask ShardDirs whether the directory may be
 * used; it remembers the answer in an atomic slot per shard, so threads can share one instance.
 * Sweeps work from the directory path alone: they list a shard, add up its sizes and delete from
 * the oldest file on. Failures end in an empty result or a silent return, so callers carry on as
 * after a cache miss.
 */
#include "resource/record_shards.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "env/env.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/app_dirs.hpp"
#include "platform/temp_dir.hpp"
#include "util/text.hpp"

namespace tavolin::resource {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> cache_base() {
  // A relative value would name a folder below whatever the caller's working directory is.
  if (auto dir = env::usable_value("TAVOLIN_TOKEN_CACHE_DIR"); dir && dir->starts_with('/')) return dir;
  if (auto local = platform::local_app_data_dir()) return pathutil::to_backslashes(*local, "tavolin/token-cache");
  return std::nullopt;
}

// The modulo lets a sweep run past the last shard: 260 gives "04". The buffer holds two digits and
// the terminating null.
std::string shard_name(uint32_t shard) {
  char name[3];
  std::snprintf(name, sizeof name, "%02x", shard % kShardCount);
  return name;
}

// Shared by the threads of the process; together with the process id it keeps the temporary names
// of concurrent writers apart.
std::atomic<uint64_t> temp_counter{0};

std::string temp_path(const std::string& shard_dir, std::string_view name) {
  return shard_dir + "/." + std::string(name) + "." + std::to_string(::getpid()) + "." +
         std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

// The future case is tested first, so the age is computed only for times that are not ahead of
// `now`.
bool counts_as_fresh_temp(const platform::DirEntry& entry, platform::WallTime now) {
  if (pathutil::file_extension(entry.name) != std::optional<std::string_view>("tmp")) return false;
  return entry.modified > now || now - entry.modified < kFreshTempAge;
}

bool asked_to_stop(const SweepStop& stop) { return stop && stop(); }

// With the default bound the budget is 536870912 / 256 = 2097152 bytes and the target 1677721. A
// shard at exactly the budget is left alone; one byte more and files go until the total is at or
// below the target. The gap between the two keeps the next few writes from triggering another
// trim.
void trim_shard(const std::string& shard_dir, uint64_t shard_budget, uint64_t target, const SweepStop& stop) {
  if (!platform::is_private_directory(shard_dir)) return;
  std::optional<std::vector<CacheFile>> files = scan_cache_dir(shard_dir);
  if (!files) return;
  uint64_t total = 0;
  for (const CacheFile& file : *files) total += file.size;
  if (total <= shard_budget) return;
  std::stable_sort(files->begin(), files->end(),
                   [](const CacheFile& a, const CacheFile& b) { return a.modified < b.modified; });
  for (const CacheFile& file : *files) {
    if (total <= target || asked_to_stop(stop)) break;
    // A file that could not be removed still counts, so the loop goes on to newer files to reach
    // the target.
    if (platform::remove_file(shard_dir + "/" + file.name)) total -= file.size;
  }
}

// Gives 0-9 for digits, 10-15 for lower case and 16-21 for upper case, so 'b' is 11 and 'B' is 17.
// Callers must have checked the character, since anything else falls into the last formula.
int hex_digit_slot(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return 10 + (c - 'a');
  return 16 + (c - 'A');
}

// A file name of the shard: no separator, no "." or ".." of its own.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> open_cache_dir(size_t min_len) {
  std::optional<std::string> base = cache_base();
  if (!base) return std::nullopt;
  std::string dir = pathutil::to_backslashes(
      *base, "v" + std::to_string(kCacheFormatVersion) + "-l" + std::to_string(min_len));
  // Records steer the scores, so every directory below the base is our own.
  if (!platform::create_directories(dir) || !platform::is_private_directory(dir)) return std::nullopt;
  return dir;
}

bool is_shard_name(std::string_view shard) {
  return shard.size() == 2 && is_hex_digit(shard[0]) && is_hex_digit(shard[1]);
}

// `held_` is built from `dir_`, which works because `dir_` is declared first in the class; keep
// that order.
ShardDirs::ShardDirs(std::string dir) : dir_(std::move(dir)), held_(dir_) {}

// Shard "aF" lands at 10 * 22 + 21 = 241. Names that differ in case get separate slots, as they
// can be separate directories.
std::atomic<uint8_t>& ShardDirs::state_of(std::string_view shard) const {
  return states_[hex_digit_slot(shard[0]) * 22 + hex_digit_slot(shard[1])];
}

// Relaxed order is enough: threads that both find Unknown merely repeat the check. Absent stays
// until writable() stores Private.
bool ShardDirs::readable(std::string_view shard) const {
  std::atomic<uint8_t>& state = state_of(shard);
  if (state.load(std::memory_order_relaxed) == Unknown)
    state.store(platform::is_private_directory(dir_ + "/" + std::string(shard)) ? Private : Absent,
                std::memory_order_relaxed);
  return state.load(std::memory_order_relaxed) == Private;
}

// Unlike readable(), this tries again when the slot says Absent, and a failed attempt leaves the
// slot unchanged for the next write.
bool ShardDirs::writable(std::string_view shard) const {
  std::atomic<uint8_t>& state = state_of(shard);
  if (state.load(std::memory_order_relaxed) == Private) return true;
  if (!platform::make_private_directory(dir_ + "/" + std::string(shard))) return false;
  state.store(Private, std::memory_order_relaxed);
  return true;
}

std::optional<std::string> read_shard_file(const ShardDirs& shards, std::string_view shard, std::string_view name) {
  // The name check must come before readable(), which indexes the state table with the shard's two
  // characters.
  if (!is_shard_name(shard) || !is_plain_name(name) || !shards.readable(shard)) return std::nullopt;
  auto bytes = shards.held().read_own_file(std::string(shard) + "/" + std::string(name));
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

void write_shard_file(const ShardDirs& shards, std::string_view shard, std::string_view name, std::string_view bytes) {
  if (!is_shard_name(shard) || !is_plain_name(name) || !shards.writable(shard)) return;
  const std::string shard_dir = shards.dir() + "/" + std::string(shard);
  const std::string path = shard_dir + "/" + std::string(name);
  // A link where the record belongs is not ours to replace.
  if (platform::entry_kind(path) == platform::EntryKind::Symlink) return;
  const std::string temp = temp_path(shard_dir, name);
  if (platform::create_exclusive_file(temp, bytes)) return;
  // Both paths lie in the same shard directory, so the rename does not cross file systems.
  if (!platform::rename_file(temp, path)) platform::remove_file(temp);
}

std::optional<std::vector<CacheFile>> scan_cache_dir(const std::string& shard_dir) {
  std::optional<std::vector<platform::DirEntry>> entries = platform::list_directory(shard_dir);
  if (!entries) return std::nullopt;
  const platform::WallTime now = platform::wall_now();
  std::vector<CacheFile> files;
  for (platform::DirEntry& entry : *entries) {
    // Temporary files past the fresh age are listed like records, which is how leftovers of a
    // writer that died get counted and swept.
    if (entry.kind != platform::EntryKind::File || counts_as_fresh_temp(entry, now)) continue;
    files.push_back({std::move(entry.name), entry.size, entry.modified});
  }
  return files;
}

uint64_t cache_bound() {
  std::optional<std::string> value = env::usable_value("TAVOLIN_TOKEN_CACHE_MAX_BYTES");
  if (!value) return kDefaultCacheMaxBytes;
  return env::parse_unsigned(util::trim_white(*value)).value_or(kDefaultCacheMaxBytes);
}

void sweep_shards(const std::string& dir, uint64_t bound, uint32_t start_shard, const SweepStop& stop) {
  // Without this return a bound of 0 would become a shard budget of 0, and the sweep would empty
  // the shards it visits.
  if (bound == 0) return;
  const uint64_t shard_budget = bound / kShardCount;
  const auto target = static_cast<uint64_t>(0.8 * static_cast<double>(shard_budget));
  for (uint32_t i = 0; i < kShardsPerSweep && !asked_to_stop(stop); ++i)
    trim_shard(dir + "/" + shard_name(start_shard + i), shard_budget, target, stop);
}

// The mask gives a start from 0 to 255. From 250 the sweep visits "fa" to "ff", then "00" to "09";
// varying starts spread the work over the shards across calls.
void evict(const std::string& dir, uint64_t bound, const SweepStop& stop) {
  sweep_shards(dir, bound, platform::wall_subsec_nanos() & 0xFF, stop);
}

}  // namespace tavolin::resource
