/*
 * Keeps small records as files, each written whole and judged by its modification time when read.
 * Calls start with a plain-name check and then the private directory, so a bad name touches no
 * disk. Reads go on to the freshness test before any content is loaded; writes go through a
 * temporary file and a rename. The attempt counter and the shown reports are thin text formats
 * over the same read and write, so they share its age limits and its silence on failure. Only
 * foreign entries leave a trace, in the hook log.
 */
#include "hook/records.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "env/env.hpp"
#include "hook/log.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"
#include "resource/cache_dir.hpp"
#include "util/fnv1a.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

constexpr size_t kClipLimit = 64;
constexpr std::string_view kPartialPrefix = "partial:";

// Atomic because two threads of one process may write at once and must not get the same temporary
// name.
std::atomic<uint64_t> temp_counter{0};

bool is_clip_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A name that stays one entry of the "seen" directory.
bool is_plain_file_name(std::string_view name) {
  // A NUL would end the path early once it is passed as a C string, so the file opened would
  // differ from the name that was checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A record the hook did not write: a link (or anything but a regular file)
// where a record belongs is never followed, only logged.
void log_foreign(const std::string& path) { append_log_line(format_foreign_line(path, platform::wall_now())); }

// A link, FIFO, directory or device where a record belongs.
bool is_foreign(const std::string& path) {
  // An entry without a kind does not count as foreign, so a first write to a missing record goes
  // ahead.
  std::optional<platform::EntryKind> kind = platform::entry_kind(path);
  return kind && *kind != platform::EntryKind::File;
}

// The record's own time; nothing for a missing record and for a foreign entry.
std::optional<std::chrono::system_clock::time_point> modification_time(const std::string& path) {
  struct stat st{};
  // lstat reports on a link itself; stat would follow it and hide that the entry is foreign.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    log_foreign(path);
    return std::nullopt;
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Whole seconds are compared with a strict bound: with a limit of 900, an age of 899.9 s counts as
// 899 and is fresh, while 900.0 s is stale.
bool is_fresh_at(const std::string& path, uint64_t max_age_seconds) {
  std::optional<std::chrono::system_clock::time_point> modified = modification_time(path);
  if (!modified) return false;
  const auto now = std::chrono::system_clock::now();
  // Must come before the cast below, where a negative age would turn into a huge unsigned number,
  // or into 0 when under one second.
  if (*modified > now) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *modified).count();
  return static_cast<uint64_t>(age) < max_age_seconds;
}

// The records' directory, used only when it passes the cache directory's own
// test: whoever else can write there could plant records that silence reviews.
std::optional<std::string> seen_dir() {
  std::optional<std::string> dir = resource::cache_dir();
  if (!dir) return std::nullopt;
  std::string seen = *dir + "/seen";
  if (!platform::make_private_directory(seen)) {
    log_foreign(seen);
    return std::nullopt;
  }
  return seen;
}

// Unique within the process (counter) and across processes (pid); the
// leading dot keeps it apart from every record name.
std::string temporary_path(const std::string& dir, std::string_view name) {
  return dir + "/." + std::string(name) + ".tmp" + std::to_string(::getpid()) + "-" +
         std::to_string(temp_counter.fetch_add(1));
}

}  // namespace

// Dropped characters do not use up the limit: "a_b/c" becomes "abc". The result holds no "/" or
// ".", so it can be part of a file name.
std::string clip_text(std::string_view text) {
  std::string clipped;
  for (char c : text) {
    if (clipped.size() == kClipLimit) break;
    if (is_clip_character(c)) clipped += c;
  }
  return clipped;
}

std::string key_with_suffix(std::string_view base, const std::optional<std::string>& session) {
  std::string key(base);
  if (!session) return key;
  const std::string suffix = clip_text(*session);
  if (!suffix.empty()) key += "." + suffix;
  return key;
}

std::string hashed_key(std::string_view text, const std::optional<std::string>& session) {
  // The explicit length 1 is needed: a view built from the bare literal would stop at the zero
  // byte and add nothing to the hash.
  const uint64_t hash = util::fnv1a_64_extend(util::fnv1a_64(text), std::string_view("\0", 1));
  return key_with_suffix("before-" + util::fnv1a_hex(hash), session);
}

std::optional<std::string> seen_record_path(std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  std::optional<std::string> dir = seen_dir();
  if (!dir) return std::nullopt;
  return *dir + "/" + std::string(name);
}

bool seen_record_is_fresh(std::string_view name, uint64_t max_age_seconds) {
  std::optional<std::string> path = seen_record_path(name);
  return path && is_fresh_at(*path, max_age_seconds);
}

// Callers must tell two results apart: nothing means no usable record, while an empty text means a
// fresh record that is empty, unreadable or not UTF-8.
std::optional<std::string> read_seen_record(std::string_view name, uint64_t max_age_seconds) {
  std::optional<std::string> path = seen_record_path(name);
  if (!path || !is_fresh_at(*path, max_age_seconds)) return std::nullopt;
  auto content = platform::read_own_file(*path);
  // The entry may have been swapped since the freshness test, so its type counts again at the
  // read.
  if (!content.ok() && content.error().kind == platform::ReadError::Kind::NotRegular) {
    log_foreign(*path);
    return std::nullopt;
  }
  if (!content.ok() || !util::is_valid_utf8(content.value())) return std::string();
  return std::move(content).value();
}

void write_seen_record(std::string_view name, std::string_view bytes) {
  if (!is_plain_file_name(name)) return;
  std::optional<std::string> dir = seen_dir();
  if (!dir) return;
  const std::string record = *dir + "/" + std::string(name);
  // Checked before the rename, which would otherwise replace a link standing under the record's
  // name.
  if (is_foreign(record)) return log_foreign(record);
  const std::string temporary = temporary_path(*dir, name);
  // A set result means the file was not created; the write ends here and the old record stays as
  // it was.
  if (platform::create_exclusive_file(temporary, bytes)) return;
  if (!platform::rename_file(temporary, record)) platform::remove_file(temporary);
}

void remove_seen_record(std::string_view name) {
  std::optional<std::string> path = seen_record_path(name);
  if (!path) return;
  if (is_foreign(*path)) return log_foreign(*path);
  platform::remove_file(*path);
}

// A count of "2" reads as 2; "4294967296" is one past the 32-bit range and reads as 0, as does an
// empty record.
uint32_t read_attempts(std::string_view name) {
  std::optional<std::string> content = read_seen_record(name, kSessionRecordMaxAge);
  if (!content) return 0;
  std::optional<uint64_t> count = env::parse_unsigned(util::trim_white(*content));
  if (!count || *count > UINT32_MAX) return 0;
  return static_cast<uint32_t>(*count);
}

void record_shown_report(std::string_view name, std::string_view text, bool partial) {
  write_seen_record(name, partial ? std::string(kPartialPrefix) + std::string(text) : std::string(text));
}

std::optional<ShownReport> read_shown_report(std::string_view name, uint64_t max_age_seconds) {
  std::optional<std::string> content = read_seen_record(name, max_age_seconds);
  if (!content) return std::nullopt;
  // "partial:abc" comes back as "abc" with the flag set; an empty record comes back as an empty,
  // complete report.
  if (content->starts_with(kPartialPrefix)) return ShownReport{content->substr(kPartialPrefix.size()), true};
  return ShownReport{std::move(*content), false};
}

}  // namespace tavolin::hook
