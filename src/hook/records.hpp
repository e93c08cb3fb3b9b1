// What the hook remembers between calls: small files in the "seen" directory
// of the cache directory, named after a change or a command and the agent's
// session, aged by their modification time. A write replaces a record whole
// (a private temporary file renamed over it), so a reader sees the old or the
// new content, never part of one. The "seen" directory is used only while it
// is a private directory of the effective user (as the cache directory must
// be), and a link or other foreign entry where a record belongs is never
// followed or replaced, only logged. No operation here reports a failure: a
// record that cannot be written is simply missing at the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin::hook {

// The age limits of the records a session writes, and of the one build_impact leaves.
inline constexpr uint64_t kSessionRecordMaxAge = 86400;
inline constexpr uint64_t kImpactRecordMaxAge = 900;

// The ASCII letters, digits and "-" of the text, in order, at most 64 of them.
std::string clip_text(std::string_view text);

// base + "." + clip_text(session) when that is not empty; base alone otherwise.
std::string key_with_suffix(std::string_view base, const std::optional<std::string>& session);

// "before-" + the FNV-1a 64 hash of the text followed by one zero byte (16
// lowercase hex digits), passed through key_with_suffix.
std::string hashed_key(std::string_view text, const std::optional<std::string>& session);

// The cache directory joined with "seen" and the name; nothing without a cache
// directory, or when the name is empty, ".", "..", or holds "/" or a NUL.
std::optional<std::string> seen_record_path(std::string_view name);

// True when the record exists, its time is not in the future and its age in
// whole seconds is below `max_age_seconds`.
bool seen_record_is_fresh(std::string_view name, uint64_t max_age_seconds);

// A fresh record's content; the empty text when it cannot be read as UTF-8;
// nothing when it is missing or stale.
std::optional<std::string> read_seen_record(std::string_view name, uint64_t max_age_seconds);

// Replaces the record with `bytes` through "." + name + ".tmp<pid>-<counter>"
// beside it, created exclusively; nothing happens without a cache directory.
void write_seen_record(std::string_view name, std::string_view bytes);

// Deletes the record; a missing record or a failure is ignored.
void remove_seen_record(std::string_view name);

// The counter a fresh record holds (trimmed decimal, optional "+", fitting 32
// bits); 0 for anything else.
uint32_t read_attempts(std::string_view name);

// Writes "partial:" + text when `partial`, else the text alone.
void record_shown_report(std::string_view name, std::string_view text, bool partial);

struct ShownReport {
  std::string text;
  bool partial = false;
};

// A fresh record read back as record_shown_report wrote it.
std::optional<ShownReport> read_shown_report(std::string_view name, uint64_t max_age_seconds);

}  // namespace tavolin::hook
