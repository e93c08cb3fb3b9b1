// A multi-pattern byte matcher: one automaton over many patterns that reports
// every occurrence of every pattern, overlapping ones included, in a single
// pass over a text, optionally blind to ASCII case. The configuration-key
// search scans each code fragment once with it, whatever the number of keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::util {

class AhoCorasick {
 public:
  // Nothing when a pattern is empty (it would occur at every offset).
  static std::optional<AhoCorasick> build(std::span<const std::string> patterns, bool ascii_case_insensitive);

  size_t pattern_count() const { return pattern_lengths_.size(); }

  // on_match(pattern index, start, end) for every occurrence (end exclusive),
  // by ascending end; at one end the longer patterns come first.
  template <class OnMatch>
  void for_each_overlapping(std::string_view text, OnMatch&& on_match) const {
    uint32_t state = kRoot;
    for (size_t i = 0; i < text.size(); ++i) {
      state = step(state, static_cast<unsigned char>(text[i]));
      for (uint32_t s = has_patterns(state) ? state : output_link_[state]; s != kNone; s = output_link_[s])
        for (uint32_t k = pattern_begin_[s]; k < pattern_begin_[s + 1]; ++k) {
          uint32_t pattern = state_patterns_[k];
          on_match(static_cast<size_t>(pattern), i + 1 - pattern_lengths_[pattern], i + 1);
        }
    }
  }

 private:
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t step(uint32_t state, unsigned char byte) const;
  uint32_t child(uint32_t state, unsigned char byte) const;
  bool has_patterns(uint32_t state) const { return pattern_begin_[state] < pattern_begin_[state + 1]; }

  bool fold_case_ = false;
  uint32_t root_next_[256] = {};                 // dense row of the root: every byte has a target
  std::vector<uint32_t> transition_begin_;       // per state, into the transition arrays (one extra at the end)
  std::vector<unsigned char> transition_byte_;   // sorted per state
  std::vector<uint32_t> transition_target_;
  std::vector<uint32_t> fail_;                   // longest proper suffix that is also a trie state
  std::vector<uint32_t> output_link_;            // nearest state on the fail chain that ends a pattern
  std::vector<uint32_t> pattern_begin_;          // per state, into state_patterns_ (one extra at the end)
  std::vector<uint32_t> state_patterns_;
  std::vector<size_t> pattern_lengths_;
};

}  // namespace tavolin::util
