// The blob sizes a repository's listings found, kept between requests and
// processes: a blob's size is a fact of its id, and asking git for the sizes
// of every blob of a tree (a header read per object, slow above all for
// loose objects) was most of the universe walk of a repeat request. One
// table per repository root, holding the sizes of the last listing's blobs.
// It keeps these invariants:
// - A table lives in the token cache's record directory
//   (resource/record_shards): private directories, reads that never follow
//   a link, writes renamed into place, the one bound and sweep.
// - A table names its root and count and is read whole or not at all: one
//   of another root, another version, or that does not read to its end is
//   absent.
// - Only sizes git gave are kept; a blob git finds missing is never in it,
//   so it is asked again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavolin::git {

// A table's entries, viewing the bytes they were read from.
using SizeEntries = std::unordered_map<std::string_view, uint64_t>;

// "TVBS1\0<root>\0<count>\n" then "<oid> <size>\n" per blob.
std::string encode_blob_sizes(std::string_view root, const std::vector<std::pair<std::string_view, uint64_t>>& sizes);
// The entries of a whole table of `root`; nothing for any other bytes.
std::optional<SizeEntries> decode_blob_sizes(std::string_view bytes, std::string_view root);

// The sizes recorded for `root`, holding the table's bytes; empty without
// a table or a usable record directory.
class KnownSizes {
 public:
  static KnownSizes load(const std::string& root);
  std::optional<uint64_t> find(std::string_view oid) const;
  bool empty() const { return entries_.empty(); }

 private:
  std::shared_ptr<const std::string> bytes_;  // what entries_ views
  SizeEntries entries_;
};

// Replaces `root`'s table by `sizes`; silent on every failure.
void store_blob_sizes(const std::string& root, const std::vector<std::pair<std::string_view, uint64_t>>& sizes);

}  // namespace tavolin::git
