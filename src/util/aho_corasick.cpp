/*
 * Grows a trie from the patterns, flattens it into arrays indexed by state number, and links the
 * states so that a search never has to step back in the text. Trie node numbers are kept as state
 * numbers, which lets the link pass in build look up children in the trie while it writes into the
 * flattened arrays. At search time step moves by one byte, falling back along fail links until a
 * state has the child it needs or the root is reached.
 */
#include "util/aho_corasick.hpp"

#include <algorithm>
#include <deque>
#include <utility>

namespace tavolin::util {
namespace {

unsigned char fold(unsigned char byte, bool fold_case) {
  return fold_case && byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// The trie while it grows: sorted child lists and the patterns each node ends.
struct Trie {
  std::vector<std::vector<std::pair<unsigned char, uint32_t>>> children{1};
  std::vector<std::vector<uint32_t>> ends{1};

  uint32_t find(uint32_t node, unsigned char byte) const {
    const auto& list = children[node];
    auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(byte, uint32_t{0}));
    return it != list.end() && it->first == byte ? it->second : UINT32_MAX;
  }

  uint32_t descend(uint32_t node, unsigned char byte) {
    auto& list = children[node];
    auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(byte, uint32_t{0}));
    if (it != list.end() && it->first == byte) return it->second;
    uint32_t fresh = static_cast<uint32_t>(children.size());
    // Inserted before children grows, since emplace_back may reallocate and leave `list` dangling.
    list.insert(it, {byte, fresh});
    children.emplace_back();
    ends.emplace_back();
    return fresh;
  }
};

}  // namespace

std::optional<AhoCorasick> AhoCorasick::build(std::span<const std::string> patterns, bool ascii_case_insensitive) {
  Trie trie;
  for (size_t p = 0; p < patterns.size(); ++p) {
    if (patterns[p].empty()) return std::nullopt;
    uint32_t node = kRoot;
    for (char c : patterns[p]) node = trie.descend(node, fold(static_cast<unsigned char>(c), ascii_case_insensitive));
    // Equal patterns, or patterns equal after folding, end at one node, and each keeps its own
    // index there.
    trie.ends[node].push_back(static_cast<uint32_t>(p));
  }

  AhoCorasick m;
  m.fold_case_ = ascii_case_insensitive;
  const size_t states = trie.children.size();
  for (size_t p = 0; p < patterns.size(); ++p) m.pattern_lengths_.push_back(patterns[p].size());
  m.transition_begin_.reserve(states + 1);
  m.pattern_begin_.reserve(states + 1);
  for (size_t s = 0; s < states; ++s) {
    m.transition_begin_.push_back(static_cast<uint32_t>(m.transition_byte_.size()));
    for (const auto& [byte, target] : trie.children[s]) {
      m.transition_byte_.push_back(byte);
      m.transition_target_.push_back(target);
    }
    m.pattern_begin_.push_back(static_cast<uint32_t>(m.state_patterns_.size()));
    m.state_patterns_.insert(m.state_patterns_.end(), trie.ends[s].begin(), trie.ends[s].end());
  }
  // Closing offsets, so that reading entry state + 1 also works for the last state.
  m.transition_begin_.push_back(static_cast<uint32_t>(m.transition_byte_.size()));
  m.pattern_begin_.push_back(static_cast<uint32_t>(m.state_patterns_.size()));

  // Breadth first, so every fail target is finished before its users.
  m.fail_.assign(states, kRoot);
  m.output_link_.assign(states, kNone);
  std::deque<uint32_t> queue;
  for (const auto& [byte, target] : trie.children[kRoot]) queue.push_back(target);
  while (!queue.empty()) {
    uint32_t node = queue.front();
    queue.pop_front();
    uint32_t fail = m.fail_[node];
    // An output link skips fail states that end nothing, so a search visits just the states with
    // something to report.
    m.output_link_[node] = m.has_patterns(fail) ? fail : m.output_link_[fail];
    for (const auto& [byte, target] : trie.children[node]) {
      // With "she" and "he", the node for "sh" fails to "h"; its child on "e" starts from there,
      // finds "he" and fails to it, so a text ending in "she" reports both.
      uint32_t f = fail;
      while (f != kRoot && trie.find(f, byte) == UINT32_MAX) f = m.fail_[f];
      uint32_t next = trie.find(f, byte);
      m.fail_[target] = next != UINT32_MAX ? next : kRoot;
      queue.push_back(target);
    }
  }
  m.output_link_[kRoot] = kNone;

  for (unsigned b = 0; b < 256; ++b) {
    // Indexed by the raw byte with folding already applied, which is why step reads this row with
    // `byte` and not `folded`.
    uint32_t next = trie.find(kRoot, fold(static_cast<unsigned char>(b), ascii_case_insensitive));
    m.root_next_[b] = next == UINT32_MAX ? kRoot : next;
  }
  return m;
}

uint32_t AhoCorasick::child(uint32_t state, unsigned char byte) const {
  auto first = transition_byte_.begin() + transition_begin_[state];
  auto last = transition_byte_.begin() + transition_begin_[state + 1];
  auto it = std::lower_bound(first, last, byte);
  if (it == last || *it != byte) return kNone;
  return transition_target_[static_cast<size_t>(it - transition_byte_.begin())];
}

uint32_t AhoCorasick::step(uint32_t state, unsigned char byte) const {
  unsigned char folded = fold(byte, fold_case_);
  while (state != kRoot) {
    uint32_t next = child(state, folded);
    if (next != kNone) return next;
    state = fail_[state];
  }
  return root_next_[byte];
}

}  // namespace tavolin::util
