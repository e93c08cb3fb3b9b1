// The masked texts of the JVM builder's Java call scan, kept between requests
// and processes: a fragment's masked text is a fact of its bytes and the
// grammar, and masking each one by a parse of its own was the largest cost of
// a repeat request on a Java tree. One record per Java file holds the blanked
// forms of the fragments the scan reads masked. It keeps these invariants:
// - A record is keyed by the record version, the Java grammar's shape, the
//   path and the blob id of each masked fragment's text, in fragment order.
//   The key is written into the record and compared on reading, so a record
//   of another key, one that does not read whole, or one holding a form that
//   does not fit its text is absent.
// - Records live in the token cache's record directory
//   (resource/record_shards): private directories, reads that never follow a
//   link, writes renamed into place, the one bound and sweep.
// - Only a file whose every masked text a parse gave is recorded, and nothing
//   of a run that stopped. A miss masks by parse as before: no answer depends
//   on a hit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/parse_health.hpp"
#include "resource/record_shards.hpp"

namespace tavolin::edges::semantic::jvm {

// Raised whenever the masking, or the record's layout, changes.
inline constexpr uint32_t kMaskRecordVersion = 1;

using parsers::tree_sitter_strategy::BlankedForm;

// The mask records of one build.
class MaskRecords {
 public:
  explicit MaskRecords(std::string dir) : shards_(std::move(dir)) {}

  // The records of the record directory; nothing without a usable one.
  static std::unique_ptr<MaskRecords> open();

  // The recorded forms of `texts` (one file's masked texts under `key`), or nothing.
  std::optional<std::vector<BlankedForm>> find(const std::string& key, std::span<const std::string_view> texts) const;
  // Records the forms under `key`; silent on every failure. Any thread.
  void store(const std::string& key, std::span<const BlankedForm> forms);
  // Sweeps the record directory once the build stored any record, unless `stop`.
  void finish(const resource::SweepStop& stop);

 private:
  resource::ShardDirs shards_;
  std::atomic<bool> stored_ = false;
};

// The key of one file's masked texts.
std::string mask_record_key(std::string_view path, std::span<const std::string_view> texts);

// "TVJM", the version, the key, the count, then each form's size and ranges
// (each start after the last range's end, then its length).
std::string encode_mask_record(std::string_view key, std::span<const BlankedForm> forms);
// The forms of a whole record under `key`, one per text and each fitting it;
// nothing for any other bytes.
std::optional<std::vector<BlankedForm>> decode_mask_record(std::string_view bytes, std::string_view key,
                                                           std::span<const std::string_view> texts);

}  // namespace tavolin::edges::semantic::jvm
