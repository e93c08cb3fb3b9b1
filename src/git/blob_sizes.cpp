/*
 * Turns a list of blob ids and sizes into one text table per repository root and back. Storing
 * encodes the list and writes it under a file name hashed from the root; loading derives the same
 * name, reads the bytes and decodes them strictly, so a damaged table gives no sizes rather than
 * some. Decoded entries view the table's bytes, which therefore have to outlive them.
 */
#include "git/blob_sizes.hpp"

#include <charconv>

#include "git/blob_id.hpp"
#include "resource/limits.hpp"
#include "resource/record_shards.hpp"

namespace tavolin::git {
namespace {

// The explicit length keeps the closing NUL, at which the literal alone would be cut.
constexpr std::string_view kMagic{"TVBS1\0", 6};
constexpr std::string_view kSuffix = ".sizes";

struct TableName {
  std::string shard, name;
};

// Hashing turns a root of any length, slashes included, into 40 hex digits: the first 2 name the
// shard, the other 38 plus the suffix name the file.
TableName table_name(std::string_view root) {
  const std::string digest = blob_object_id("blob sizes\n" + std::string(root));
  return {digest.substr(0, 2), digest.substr(2) + std::string(kSuffix)};
}

std::optional<std::string> record_dir() { return resource::open_cache_dir(resource::kMinLengthSettings.term_min_len); }

bool is_oid(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Digits without a leading zero, within u64, up to `end`; the rest follows.
std::optional<uint64_t> number_until(std::string_view& rest, char end) {
  const size_t stop = rest.find(end);
  // A lone "0" passes but "07" does not, so a number has one spelling.
  if (stop == std::string_view::npos || stop == 0 || (stop > 1 && rest[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [at, error] = std::from_chars(rest.data(), rest.data() + stop, value);
  if (error != std::errc() || at != rest.data() + stop) return std::nullopt;
  rest.remove_prefix(stop + 1);
  return value;
}

}  // namespace

std::string encode_blob_sizes(std::string_view root, const std::vector<std::pair<std::string_view, uint64_t>>& sizes) {
  std::string out(kMagic);
  out.append(root).push_back('\0');
  out.append(std::to_string(sizes.size())).push_back('\n');
  for (const auto& [oid, size] : sizes) out.append(oid).append(" ").append(std::to_string(size)).push_back('\n');
  return out;
}

std::optional<SizeEntries> decode_blob_sizes(std::string_view bytes, std::string_view root) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  if (!bytes.starts_with(root) || bytes.size() == root.size() || bytes[root.size()] != '\0') return std::nullopt;
  bytes.remove_prefix(root.size() + 1);
  const std::optional<uint64_t> count = number_until(bytes, '\n');
  // An entry takes at least 43 bytes (40 digits, a space, one digit, a newline), so a larger count
  // is false; refusing it here keeps a damaged count from reserving huge memory.
  if (!count || *count > bytes.size() / 42) return std::nullopt;
  SizeEntries entries;
  entries.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    const size_t space = bytes.find(' ');
    if (space == std::string_view::npos || !is_oid(bytes.substr(0, space))) return std::nullopt;
    const std::string_view oid = bytes.substr(0, space);
    bytes.remove_prefix(space + 1);
    const std::optional<uint64_t> size = number_until(bytes, '\n');
    if (!size) return std::nullopt;
    entries.insert_or_assign(oid, *size);
  }
  if (!bytes.empty()) return std::nullopt;
  return entries;
}

KnownSizes KnownSizes::load(const std::string& root) {
  KnownSizes known;
  const std::optional<std::string> dir = record_dir();
  if (!dir) return known;
  const TableName name = table_name(root);
  std::optional<std::string> bytes = resource::read_shard_file(resource::ShardDirs(*dir), name.shard, name.name);
  if (!bytes) return known;
  // The bytes reach their final place on the heap before decoding, so the views in entries_ stay
  // valid when the KnownSizes is copied or moved.
  known.bytes_ = std::make_shared<const std::string>(std::move(*bytes));
  if (std::optional<SizeEntries> entries = decode_blob_sizes(*known.bytes_, root)) known.entries_ = std::move(*entries);
  return known;
}

std::optional<uint64_t> KnownSizes::find(std::string_view oid) const {
  const auto found = entries_.find(oid);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void store_blob_sizes(const std::string& root, const std::vector<std::pair<std::string_view, uint64_t>>& sizes) {
  const std::optional<std::string> dir = record_dir();
  if (!dir) return;
  const TableName name = table_name(root);
  resource::write_shard_file(resource::ShardDirs(*dir), name.shard, name.name, encode_blob_sizes(root, sizes));
}

}  // namespace tavolin::git
