// Loading one repository file as text for parsing: files never read (binary
// extensions, paths outside the root, files above the size cap, NUL bytes in
// the first 8192 bytes), revision blobs tried before the working tree, and the
// decoding (byte-order mark dropped, invalid UTF-8 replaced, CRLF to LF).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "resource/limit_reason.hpp"

namespace tavolin::source { class ContentCache; }
namespace tavolin::git { class WatchedCommand; }

namespace tavolin::fragmentation {

struct DecodedText {
  std::string text;
  bool lossy = false;  // the bytes were not valid UTF-8
};

struct LoadOutcome {
  enum class Kind : uint8_t {
    Text,      // `decoded` holds the content
    TooLarge,  // the file, or its blob in a revision, is above the size cap
    Stopped,   // a revision read hit the deadline or was cancelled: `reason`
    Skipped,   // nothing to read: binary, outside the root, missing, unreadable
    Lost,      // the system had no file descriptor for the read: the file is lost, not skipped
  };
  Kind kind = Kind::Skipped;
  DecodedText decoded;
  resource::LimitReason reason = resource::LimitReason::Deadline;
};

// `path` absolute or relative to `root`. Revision blobs come through `reader`
// (the request's batch object reader) when there is one, else through `git
// show`; loads on several threads share them by making each read under
// `one_read_at_a_time`, and without it the caller keeps them to one thread.
// A blob of the first revision that `read_texts` already holds (by the
// resolved path) is taken from there instead. The cap is the changed-file cap
// when `must_parse` is set. With a source reader current on the thread, the
// working tree is never read. Never fails.
LoadOutcome load_file(const std::string& path, const std::string& root, const std::vector<std::string>& revisions,
                      git::WatchedCommand* reader, bool must_parse,
                      const source::ContentCache* read_texts = nullptr,
                      std::mutex* one_read_at_a_time = nullptr);

// A NUL among the first 8192 bytes.
bool looks_binary(std::string_view bytes);

DecodedText decode_text(std::string bytes);

}  // namespace tavolin::fragmentation
