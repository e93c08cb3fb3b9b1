// The token corpus's disk cache: one compact JSON record of a file content's
// terms per git object id, shared by every process that points at the same
// directory (resource/record_shards: the directory, its safety rules and the
// sweep of 16 of the 256 shards per corpus build that keeps each shard near
// its share of the bound). Every file-system failure is swallowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resource/record_shards.hpp"
#include "token_corpus/term_table.hpp"

namespace tavolin::token_corpus {

// One record: len and every distinct term with its count, in stored order.
struct StoredDoc {
  uint32_t len = 0;
  std::vector<std::pair<std::string, uint32_t>> terms;
};

// A record in the writer's own form, its terms viewing the record's bytes.
struct StoredView {
  uint32_t len = 0;
  std::vector<std::pair<std::string_view, uint32_t>> terms;
};

// The record's path: dir/<key[0:2]>/<key[2:]>; nothing for a key shorter than
// 3 characters or holding anything but ASCII hexadecimal digits.
std::optional<std::string> cache_file_path(const std::string& dir, std::string_view key);

// "len" and "terms" exactly once each in an object (other keys ignored), or
// the array [len, terms]; counts and len integers in u32; terms pairs of a
// string and such an integer. Anything else is nothing.
std::optional<StoredDoc> parse_stored_doc(std::string_view bytes);
// The record when it is in the form serialize_stored_doc writes with terms
// free of escapes, read without the general parser (a
// warm request reads one record per candidate); else nothing, and
// parse_stored_doc judges it.
std::optional<StoredView> parse_written_form(std::string_view bytes);
// {"len":N,"terms":[[term,count],...]} with terms by bytes, then count.
std::string serialize_stored_doc(const TermTable& terms, uint32_t len);

// The bytes of `key`'s record file, or nothing on any failure (a miss).
// Never touches the file.
std::optional<std::string> read_record_bytes(const resource::ShardDirs& shards, std::string_view key);
// The parsed record of `key`, or nothing on any failure (a miss).
std::optional<StoredDoc> read_record(const resource::ShardDirs& shards, std::string_view key);
// Writes the serialised record through a temporary file in the shard that is
// renamed into place; failures leave nothing behind and are silent.
void write_record(const resource::ShardDirs& shards, std::string_view key, std::string_view record);

}  // namespace tavolin::token_corpus
