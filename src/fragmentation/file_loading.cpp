/*
 * Loads the text of one path below a root, first from the given git revisions in their order and
 * then from disk. The name and the place of the path are checked before anything is read. Content
 * from either source has to fit a size cap and pass a look for NUL bytes before it is decoded into
 * UTF-8 with LF line ends. The outcome keeps apart text, a skipped file, one that is too large, a
 * stop by deadline or cancellation, and a read lost to a shortage.
 */
#include "fragmentation/file_loading.hpp"

#include <optional>

#include "fragmentation/file_tables.hpp"
#include "git/batch_reader.hpp"
#include "git/queries.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/request/resolve_path.hpp"
#include "platform/files.hpp"
#include "resource/limits.hpp"
#include "sanitize/secret_paths.hpp"
#include "source/content_cache.hpp"
#include "source/source_reader.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::fragmentation {
namespace {

using Kind = LoadOutcome::Kind;

bool has_binary_extension(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return false;
  std::optional<std::string_view> extension = pathutil::file_extension(*name);
  // The extension comes without its dot and in any case, so `Logo.PNG` is looked up as `.png`.
  return extension && BINARY_EXTENSIONS->contains("." + util::unicode_lower(util::lossy_utf8(*extension)));
}

LoadOutcome text_outcome(std::string bytes) { return {Kind::Text, decode_text(std::move(bytes)), {}}; }
LoadOutcome bare(Kind kind) { return {kind, {}, {}}; }

// Where revision blobs come from, and what makes their reads one at a time.
struct RevisionReads {
  // When null, each blob is read by a separate git show.
  git::WatchedCommand* reader;
  // When null, reads take no lock.
  std::mutex* one_at_a_time;
};

Result<std::string, git::GitError> read_revision(const pipeline::RootedPath& placed, const std::string& revision,
                                                 const RevisionReads& reads) {
  // Declared outside the condition so that the lock lasts through the read and is released on
  // return.
  std::unique_lock<std::mutex> turn;
  if (reads.one_at_a_time != nullptr) turn = std::unique_lock(*reads.one_at_a_time);
  if (reads.reader != nullptr) return git::read_blobs_batch(*reads.reader, revision, placed.relative);
  return git::show_bytes(placed.canonical_root, revision, placed.relative);
}

// The blob of the first revision as an earlier read of the request kept it:
// the same bytes the reader would give, read once.
std::optional<std::string> kept_first_blob(const pipeline::RootedPath& placed, const std::string& revision,
                                           const std::vector<std::string>& revisions,
                                           const source::ContentCache* read_texts) {
  // Compares addresses, not names, so `revision` has to be a reference into `revisions`; a copy
  // would not be recognised as the first.
  if (read_texts == nullptr || &revision != &revisions.front()) return std::nullopt;
  SharedText kept = read_texts->kept_text(placed.resolved);
  if (!kept) return std::nullopt;
  // Hands out a copy, because the shared text stays with the cache.
  return *kept;
}

// The first revision that holds a usable blob, a stop, or nothing.
std::optional<LoadOutcome> load_from_revisions(const pipeline::RootedPath& placed, const std::vector<std::string>& revisions,
                                               const RevisionReads& reads, uint64_t cap, bool& too_large,
                                               const source::ContentCache* read_texts) {
  for (const std::string& revision : revisions) {
    // A kept blob is wrapped as a successful read, so it meets the same size and binary checks as
    // a fresh one.
    std::optional<std::string> kept = kept_first_blob(placed, revision, revisions, read_texts);
    auto bytes = kept ? Result<std::string, git::GitError>(std::move(*kept)) : read_revision(placed, revision, reads);
    if (bytes.ok()) {
      // A blob of exactly the cap still passes. One that is larger is remembered for the final
      // outcome while the next revision is tried.
      if (bytes->size() > cap) too_large = true;
      else if (!looks_binary(bytes.value())) return text_outcome(std::move(bytes).value());
      continue;
    }
    // A deadline or a cancellation ends the load, as it says nothing about whether the file
    // exists. Other errors move on to the next revision.
    switch (bytes.error().kind()) {
      case git::GitError::Kind::Timeout: return LoadOutcome{Kind::Stopped, {}, resource::LimitReason::Deadline};
      case git::GitError::Kind::Cancelled: return LoadOutcome{Kind::Stopped, {}, resource::LimitReason::Cancelled};
      default: continue;
    }
  }
  return std::nullopt;
}

// Opened below the root so that a file swapped for a link since it was placed is not followed out.
LoadOutcome load_from_disk(const pipeline::RootedPath& placed, uint64_t cap, LoadOutcome nothing) {
  auto bytes = platform::read_file_beneath(placed.canonical_root, placed.relative, cap, &sanitize::is_readable_target);
  if (!bytes.ok()) {
    if (bytes.error().kind == platform::ReadError::Kind::TooLarge) return bare(Kind::TooLarge);
    // A shortage is reported as Lost, so that it is not mistaken for a file with nothing to load.
    return platform::SysError{bytes.error().code}.shortage() ? bare(Kind::Lost) : nothing;
  }
  if (looks_binary(bytes.value())) return nothing;
  return text_outcome(std::move(bytes).value());
}

}  // namespace

bool looks_binary(std::string_view bytes) {
  // A NUL past the sniffed prefix goes unnoticed. Content shorter than the prefix is searched
  // whole, and empty content is not binary.
  return bytes.substr(0, SNIFF_LIMITS.first).find('\0') != std::string_view::npos;
}

DecodedText decode_text(std::string bytes) {
  // Drops the UTF-8 byte order mark, which would otherwise stay as an invisible first character.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  DecodedText decoded;
  // Has to be worked out before the next line moves the bytes away.
  decoded.lossy = !util::is_valid_utf8(bytes);
  decoded.text = util::lf_line_ends(decoded.lossy ? util::lossy_utf8(bytes) : std::move(bytes));
  return decoded;
}

LoadOutcome load_file(const std::string& path, const std::string& root, const std::vector<std::string>& revisions,
                      git::WatchedCommand* reader, bool must_parse,
                      const source::ContentCache* read_texts, std::mutex* one_read_at_a_time) {
  if (has_binary_extension(path)) return bare(Kind::Skipped);
  std::optional<pipeline::RootedPath> placed = pipeline::resolve_under_root(path, root);
  if (!placed) return bare(Kind::Skipped);
  const resource::ParseLimits& limits = resource::ParseLimits::get();
  // A file that must be parsed is held to the limit for changed files instead of the general one.
  const uint64_t cap = must_parse ? limits.max_changed_file_bytes : limits.max_file_bytes;
  bool too_large = false;
  const RevisionReads reads{reader, one_read_at_a_time};
  if (auto outcome = load_from_revisions(*placed, revisions, reads, cap, too_large, read_texts)) return std::move(*outcome);
  // Also passed to the disk read as its fallback, so a blob that was too large is still reported
  // when the disk has nothing usable.
  LoadOutcome nothing = bare(too_large ? Kind::TooLarge : Kind::Skipped);
  // With a source reader in place the disk is not consulted.
  if (source::current_reader() != nullptr) return nothing;
  return load_from_disk(*placed, cap, std::move(nothing));
}

}  // namespace tavolin::fragmentation
