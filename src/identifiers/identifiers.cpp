#include "identifiers/identifiers.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "types/identifier_set.hpp"
#include "types/identifiers.hpp"

namespace tavolin::identifiers {

namespace {

// The distinct words of a text in first-seen order, through an open table of
// views that grows by doubling. Kept per thread between calls: a slot counts
// only when stamped with the present call, so nothing is cleared.
class DistinctWords {
 public:
  // The words, then their hashes.
  std::pair<std::span<const std::string_view>, std::span<const uint64_t>> of(std::string_view text, size_t min_len) {
    words_.clear();
    hashes_.clear();
    if (++stamp_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      stamp_ = 1;
    }
    for_each_identifier(text, min_len, [&](std::string_view word) { add(word); });
    return {words_, hashes_};
  }

 private:
  struct Slot {
    uint32_t stamp = 0;
    uint32_t word = 0;  // place in words_
  };

  void add(std::string_view word) {
    if ((words_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const uint64_t hash = types::word_hash(word);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i].stamp != stamp_) {
        slots_[i] = {stamp_, static_cast<uint32_t>(words_.size())};
        words_.push_back(word);
        hashes_.push_back(hash);
        return;
      }
      if (words_[slots_[i].word] == word) return;
    }
  }

  void grow() {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (uint32_t k = 0; k < words_.size(); ++k) {
      size_t i = hashes_[k] & mask;
      while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
      slots_[i] = {stamp_, k};
    }
  }

  std::vector<std::string_view> words_;
  std::vector<uint64_t> hashes_;  // of words_, one for one
  std::vector<Slot> slots_;
  uint32_t stamp_ = 0;
};

}  // namespace

types::IdentifierSet identifier_set(std::string_view text, size_t min_len) {
  thread_local DistinctWords distinct;
  const auto [words, hashes] = distinct.of(text, min_len);
  return types::IdentifierSet::of_distinct(words, hashes);
}

std::optional<std::string> keep_long_match(std::string_view text, size_t& from, size_t min_len) {
  const util::Regex& pattern = types::IDENTIFIER_RE.regex();
  while (from <= text.size()) {
    std::optional<util::RegexMatch> m = pattern.find(text, from);
    if (!m) break;
    // A match is never empty: it starts with an ASCII letter or "_".
    from = m->end;
    if (m->end - m->start >= min_len) return std::string(m->text(text));
  }
  from = text.size() + 1;
  return std::nullopt;
}

std::vector<std::string> identifier_list(std::string_view text, size_t min_len) {
  std::vector<std::string> out;
  size_t from = 0;
  while (std::optional<std::string> word = keep_long_match(text, from, min_len)) out.push_back(std::move(*word));
  return out;
}

}  // namespace tavolin::identifiers
