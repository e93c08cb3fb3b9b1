/*
 * Builds the key of one Java file's masked texts, writes the file's blanked ranges as a compact
 * record, and reads them back only after checking each part. find and store both hash the key and
 * take the shard and file name from that digest, so the two must go on cutting it the same way.
 * store also raises a flag that finish reads, so finish belongs after the last store.
 */
#include "edges/semantic/jvm_masks.hpp"

#include <tree_sitter/api.h>

#include "git/blob_id.hpp"
#include "languages/registry.hpp"
#include "resource/limits.hpp"
#include "resource/record_bytes.hpp"

namespace tavolin::edges::semantic::jvm {
namespace {

using resource::put_number;
using resource::put_text;

constexpr std::string_view kMagic = "TVJM";
constexpr std::string_view kRecordSuffix = ".jmask";

// The Java grammar's shape: a grammar built from other sources masks otherwise.
std::string java_grammar_shape() {
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find("java");
  if (grammar == nullptr) return "none";
  std::string out;
  // Each count ends in a colon so that neighbours cannot run together: 1 and 12 give "1:12:",
  // while 11 and 2 give "11:2:".
  for (uint32_t n : {ts_language_abi_version(grammar), ts_language_symbol_count(grammar),
                     ts_language_state_count(grammar), ts_language_field_count(grammar)})
    out += std::to_string(n) + ':';
  return out;
}

// The record's file within its shard, the shard being the digest's first two digits.
std::string file_of(std::string_view digest) { return std::string(digest.substr(2)) + std::string(kRecordSuffix); }

}  // namespace

std::unique_ptr<MaskRecords> MaskRecords::open() {
  std::optional<std::string> dir = resource::open_cache_dir(resource::kMinLengthSettings.term_min_len);
  if (!dir) return nullptr;
  return std::make_unique<MaskRecords>(std::move(*dir));
}

std::optional<std::vector<BlankedForm>> MaskRecords::find(const std::string& key,
                                                          std::span<const std::string_view> texts) const {
  const std::string digest = git::blob_object_id(key);
  std::optional<std::string> bytes = resource::read_shard_file(shards_, digest.substr(0, 2), file_of(digest));
  if (!bytes) return std::nullopt;
  return decode_mask_record(*bytes, key, texts);
}

void MaskRecords::store(const std::string& key, std::span<const BlankedForm> forms) {
  const std::string digest = git::blob_object_id(key);
  resource::write_shard_file(shards_, digest.substr(0, 2), file_of(digest), encode_mask_record(key, forms));
  // Set without asking whether the write succeeded: the flag only decides whether finish sweeps.
  stored_.store(true, std::memory_order_relaxed);
}

void MaskRecords::finish(const resource::SweepStop& stop) {
  if (stored_.load() && !(stop && stop())) resource::evict(shards_.dir(), resource::cache_bound(), stop);
}

std::string mask_record_key(std::string_view path, std::span<const std::string_view> texts) {
  std::string key = "java masks v" + std::to_string(kMaskRecordVersion);
  key += '\0';
  key += java_grammar_shape();
  key += '\0';
  key += path;
  // One id per text, in order, so adding, dropping or swapping a masked fragment changes the key
  // and the old record is no longer found.
  for (std::string_view text : texts) {
    key += '\0';
    key += git::blob_object_id(text);
  }
  return key;
}

std::string encode_mask_record(std::string_view key, std::span<const BlankedForm> forms) {
  std::string out(kMagic);
  put_number(out, kMaskRecordVersion);
  put_text(out, key);
  put_number(out, forms.size());
  for (const BlankedForm& form : forms) {
    put_number(out, form.size);
    put_number(out, form.ranges.size());
    // The differences are unsigned, so ranges must be ascending and must not overlap. Ranges 5 to
    // 9 and 12 to 20 are written as 5, 4, 3, 8.
    uint32_t last = 0;
    for (const auto& [start, end] : form.ranges) {
      put_number(out, start - last);
      put_number(out, end - start);
      last = end;
    }
  }
  return out;
}

std::optional<std::vector<BlankedForm>> decode_mask_record(std::string_view bytes, std::string_view key,
                                                           std::span<const std::string_view> texts) {
  resource::RecordCursor in(bytes);
  if (!in.literal(kMagic) || in.number() != kMaskRecordVersion || in.text() != key) return std::nullopt;
  if (in.number() != texts.size() || !in.ok()) return std::nullopt;
  std::vector<BlankedForm> forms(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    BlankedForm& form = forms[i];
    form.size = in.number32();
    const uint64_t ranges = in.number();
    // Every range takes at least two bytes of the record.
    if (!in.ok() || ranges > in.left() / 2) return std::nullopt;
    // Kept in 64 bits so that adding two 32-bit steps cannot wrap past the size check. An end
    // within form.size then makes both casts lossless. After a range ending at 9, the numbers 3
    // and 8 give 12 to 20.
    uint64_t last = 0;
    for (uint64_t r = 0; r < ranges; ++r) {
      const uint64_t start = last + in.number32();
      const uint64_t end = start + in.number32();
      if (!in.ok() || end > form.size) return std::nullopt;
      form.ranges.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(end));
      last = end;
    }
    if (!parsers::tree_sitter_strategy::blanked_form_fits(form, texts[i].size())) return std::nullopt;
  }
  // Bytes left after the last form mean the record is not what encode_mask_record wrote, so it
  // counts as absent.
  if (!in.at_end()) return std::nullopt;
  return forms;
}

}  // namespace tavolin::edges::semantic::jvm
