// The import facts: what a discover step reads from each file's text (the
// Python step's import lines, the Go step's package clause and imports, the
// C-family step's included texts, the Rust step's use paths and modules, the
// JVM step's type names),
// kept between requests and processes by the blob's object id. Reading
// every candidate's text for them was the largest cost of a repeat request;
// a blob's facts are a fact of its bytes, so the repeat, and the next
// commit for every blob it did not change, read no text for them. One table
// per root and kind of facts, in 256 pieces (the facts of the ids that
// begin with a shard's two digits, in that shard). It keeps these
// invariants:
// - Facts are a function of the text alone: a step resolves what depends
//   on the path after reading them, so the blob id is their whole key. A
//   file without an id (a working-tree file that differs from the index, a
//   link, a request without a root) is read as before.
// - The pieces live in the token cache's record directory
//   (resource/record_shards): private directories, reads that never follow
//   a link, writes renamed into place, the one bound and sweep.
// - A piece names its layout version, kind, kind version, root and number,
//   every id in it begins with its shard's digits, and it is read whole or
//   not at all: one that does not match is absent.
// - Only facts read from a text in hand are kept, and nothing of a run that
//   stopped (its texts may be stand-ins); a piece is written again only when
//   the ids it should hold changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "edges/builder.hpp"

namespace tavolin::edges {

// What a step reads from one text, as texts in the step's own layout.
using FileFacts = std::vector<std::string>;

// A step's kind of facts: its name, and the version of its reading, raised
// whenever what the reading gives changes.
struct FactsKind {
  std::string_view name;
  uint32_t version;
};

// The step's reading of a text: a function of the text alone, called on any
// pool thread.
using ReadFacts = FileFacts (*)(std::string_view text);

// Each path's facts, in the order of `paths`: the recorded facts of a path
// whose blob the table holds, else those `read` gives from its text, the
// texts asked for in chunks on this thread (which carries the request's
// reader) and read over the pool; none for a path without a text, and for
// those a stopped run did not reach. The facts read are recorded unless the
// run stopped.
std::vector<std::optional<FileFacts>> file_facts(const FactsKind& kind, std::span<const std::string> paths, Root root,
                                                 ContentCache& cache, ReadFacts read);

// Asks the cache ahead for the texts of the files a step found: the parse
// reads each of them next, and asked here they are read beside the other
// discover steps instead of one after another in the parse.
void read_found_ahead(std::span<const CandidateEntry> found, ContentCache& cache);

// --- the table's layout ---------------------------------------------------------

// One blob's facts in a piece.
struct FactsEntry {
  std::string oid;
  FileFacts facts;
  bool operator==(const FactsEntry&) const = default;
};

// What every piece of `kind`'s table for `root` names.
std::string facts_header(const FactsKind& kind, std::string_view root);

// "TVIF", the layout version, the header, the piece number, the count, then
// each entry's id and facts (sizes, then bytes).
std::string encode_facts_piece(std::string_view header, uint32_t piece, std::span<const FactsEntry> entries);
// The entries of a whole piece `piece` under `header`; nothing for any other bytes.
std::optional<std::vector<FactsEntry>> decode_facts_piece(std::string_view bytes, std::string_view header,
                                                          uint32_t piece);

}  // namespace tavolin::edges
