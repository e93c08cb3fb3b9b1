// The one reader of a repository file's content for a request: from the
// analysed revision's objects when the request has a source reader, else from
// the working tree. It never fails; reads worth reporting leave a limit reason.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tavolin::source {

struct SourceReader;

// A withheld name (a secret file or a path inside ".git"), asked for or
// reached through links, gives nothing and records nothing.
// With a reader: the path must lie under the reader's root; a missing object
// gives nothing, Timeout and Cancelled record "deadline", BlobTooLarge
// "file_too_large", other failures "read_failed", each in the budget the
// reader is linked to. Without: the file from disk, confined to the working
// tree's `root` (a path outside it gives nothing; no link leads out of it, and
// the file checked is the file read); a missing file, a directory or a path
// through a non-directory gives nothing silently, other failures (invalid
// UTF-8, a file that is not a regular file, a link out of the root) record
// "read_failed" in the thread's budget. Bytes out; callers decode.
std::optional<std::string> read_source_text(SourceReader* reader, const std::string& root,
                                            const std::string& path);

// Receives a path's text (or nothing) and answers whether to read the next path.
using SourceTextSink = std::function<bool(const std::string& path, std::optional<std::string> text)>;

// The texts of `paths` in order, as read_source_text with `reader` would give
// and record them one after another, but with git answering many requests in
// a row. After `take` answers false no further path is handed over or charged.
void read_source_texts(SourceReader& reader, std::span<const std::string> paths,
                       const SourceTextSink& take);

}  // namespace tavolin::source
