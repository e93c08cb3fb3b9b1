#include "edges/config_edges/generic.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "languages/extensions.hpp"
#include "resource/run_budget.hpp"
#include "util/hash_mix.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/word_bytes.hpp"
#include "util/word_numbering.hpp"

namespace tavolin::edges::config_edges::generic {
namespace {

// A term defined in, or found in, more files than this is too common to link.
constexpr size_t kMaxFiles = 8;
// A derived term defined in more than a quarter of the configuration files is too common.
constexpr size_t kCommonShare = 4;
constexpr size_t kMinTermBytes = 4;
constexpr size_t kMinKeyBytes = 2;
constexpr size_t kMinPieceBytes = 3;
constexpr size_t kMinJoinedBytes = 4;
constexpr uint64_t kPollPeriod = 64;
// Code fragments read over the pool between two rounds of polls, a multiple
// of the poll period, and the fewest a task takes.
constexpr uint32_t kBlock = 64 * kPollPeriod;
constexpr uint32_t kGrain = 16;
// Configuration fragments read between the quiet polls: each odd key compiles an expression.
constexpr uint64_t kConfigsPerCheck = 16;
// Candidates read and searched between the quiet polls of the discover step.
constexpr uint64_t kCandidatesPerCheck = 16;

constinit const util::Lazy<util::Regex> YAML_KEY_RE([] { return util::Regex(R"((?m)^\s*([a-zA-Z_][a-zA-Z0-9_-]*)\s*:)"); });
constinit const util::Lazy<util::Regex> JSON_KEY_RE([] { return util::Regex(R"re("([a-zA-Z_][a-zA-Z0-9_-]*)"\s*:)re"); });
constinit const util::Lazy<util::Regex> INI_KEY_RE([] { return util::Regex(R"((?m)^\s*([a-zA-Z_][a-zA-Z0-9_-]*)\s*=)"); });
constinit const util::Lazy<util::Regex> DOTENV_KEY_RE([] { return util::Regex(R"((?m)^([A-Za-z_]\w*)\s*=)"); });
constinit const util::Lazy<util::Regex> XML_TAG_RE([] { return util::Regex(R"(<([a-zA-Z_][\w.-]*)[>\s/])"); });
constinit const util::Lazy<util::Regex> PROPERTIES_KEY_RE(
    [] { return util::Regex(R"((?m)^\s*([a-zA-Z_][a-zA-Z0-9_./-]*)\s*[=:])"); });

const util::Regex* key_pattern(std::string_view extension) {
  if (extension == ".yaml" || extension == ".yml") return &*YAML_KEY_RE;
  if (extension == ".json") return &*JSON_KEY_RE;
  if (extension == ".toml" || extension == ".ini" || extension == ".cfg" || extension == ".conf") return &*INI_KEY_RE;
  if (extension == ".env") return &*DOTENV_KEY_RE;
  if (extension == ".xml") return &*XML_TAG_RE;
  if (extension == ".properties") return &*PROPERTIES_KEY_RE;
  return nullptr;
}

bool is_separator(char c) { return c == '_' || c == '-'; }

// The key, its pieces between separators and the key without them.
std::vector<std::string> terms_of_key(const std::string& key) {
  std::vector<std::string> terms{key};
  if (std::none_of(key.begin(), key.end(), is_separator)) return terms;
  std::string joined;
  size_t piece_start = 0;
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size() && !is_separator(key[i])) {
      joined += key[i];
      continue;
    }
    if (i - piece_start >= kMinPieceBytes) terms.push_back(key.substr(piece_start, i - piece_start));
    piece_start = i + 1;
  }
  if (joined.size() >= kMinJoinedBytes) terms.push_back(std::move(joined));
  return terms;
}

bool is_searched_term(const std::string& term) {
  return term.size() >= kMinTermBytes && !KEY_STOP_WORDS->contains(std::string_view(term));
}

// Terms the matcher takes: ASCII throughout and word bytes at both ends, so
// its byte-level boundary test means what a word boundary means.
bool is_plain_term(const std::string& term) {
  bool ascii = std::all_of(term.begin(), term.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii && util::is_ascii_word_byte(static_cast<unsigned char>(term.front())) &&
         util::is_ascii_word_byte(static_cast<unsigned char>(term.back()));
}

// A byte that ends a word: ASCII and not a word byte.
bool is_ascii_non_word(char c) { return !util::may_be_word_byte(c); }

// The term as a whole word, case-blind, with Unicode word boundaries.
std::unique_ptr<util::Regex> word_expression(const std::string& term) {
  std::string pattern = "(?i)\\b";
  for (char c : term) {
    if (is_ascii_non_word(c)) pattern += '\\';
    pattern += c;
  }
  pattern += "\\b";
  try {
    return std::make_unique<util::Regex>(pattern);
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

// Small sets of numbers kept as vectors: they never grow past a few entries.
bool add_unique(std::vector<uint32_t>& set, uint32_t value) {
  if (std::find(set.begin(), set.end(), value) != set.end()) return false;
  set.push_back(value);
  return true;
}

// Numbers every fragment of one path alike, so file counts are counts of numbers.
std::vector<uint32_t> path_numbers(const std::vector<const types::Fragment*>& fragments) {
  std::unordered_map<std::string_view, uint32_t> numbers;
  std::vector<uint32_t> out;
  for (const types::Fragment* f : fragments)
    out.push_back(numbers.try_emplace(f->id.path_view(), static_cast<uint32_t>(numbers.size())).first->second);
  return out;
}

size_t distinct_files(const std::vector<uint32_t>& config_numbers, const std::vector<uint32_t>& file_of) {
  std::vector<uint32_t> files;
  for (uint32_t i : config_numbers) files.push_back(file_of[i]);
  std::sort(files.begin(), files.end());
  return static_cast<size_t>(std::unique(files.begin(), files.end()) - files.begin());
}

// A search term with the configuration fragments that define it and the
// code files it was found in (never more than one past the cap).
struct Term {
  std::string text;
  std::vector<uint32_t> configs;
  std::vector<uint32_t> code_files;
  bool live() const { return code_files.size() <= kMaxFiles; }
};

struct FallbackTerm : Term {
  std::unique_ptr<util::Regex> expression;
};

// The `count` (1 to 8) bytes from `from` as the low bytes of a number, the
// first lowest; one plain load of eight when the text holds them.
inline uint64_t low_bytes(std::string_view text, size_t from, size_t count) {
  uint64_t v = 0;
  const bool whole = from + 8 <= text.size();
  std::memcpy(&v, text.data() + from, whole ? 8 : count);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return whole && count < 8 ? v & ((uint64_t{1} << (8 * count)) - 1) : v;
}

constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;

// The high bit of every byte of `low` (high bits clear) set where the byte
// lies in [from, to]: all eight tested at once, none carrying into the next.
inline uint64_t in_range(uint64_t low, uint8_t from, uint8_t to) {
  return (low + kOnes * (0x80 - from)) & ~(low + kOnes * (0x80 - to - 1));
}

// Bit j set: byte j of the eight is a word byte or not ASCII, so not one
// that ends a word.
uint8_t word_byte_bits(uint64_t x) {
  const uint64_t low = x & ~kHigh;
  const uint64_t underscore = ~((low ^ (kOnes * '_')) + kOnes * 0x7F);
  const uint64_t word = (x | in_range(low, '0', '9') | in_range(low | kOnes * 0x20, 'a', 'z') | underscore) & kHigh;
  return static_cast<uint8_t>(((word >> 7) * 0x0102040810204080ull) >> 56);
}

// Bit i set: byte from + i of the text is not one that ends a word; bits
// past the text's end are clear.
uint64_t word_byte_mask(std::string_view text, size_t from) {
  uint64_t mask = 0;
  if (from + 64 <= text.size()) {
    for (size_t group = 0; group < 8; ++group) {
      uint64_t x;
      std::memcpy(&x, text.data() + from + 8 * group, 8);
      if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
      mask |= uint64_t{word_byte_bits(x)} << (8 * group);
    }
    return mask;
  }
  for (size_t at = from; at < text.size(); at += 8)
    mask |= uint64_t{word_byte_bits(low_bytes(text, at, std::min<size_t>(8, text.size() - at)))} << (at - from);
  return mask;
}

// on_word(at, end) for every word: a longest run of bytes none of which ends
// a word, found 64 bytes at a time.
template <class OnWord>
void for_each_word(std::string_view text, OnWord&& on_word) {
  bool in_word = false;
  size_t word_start = 0;
  for (size_t block = 0; block < text.size(); block += 64) {
    const uint64_t words = word_byte_mask(text, block);
    for (uint64_t ahead = ~uint64_t{0};;) {
      const uint64_t next = (in_word ? ~words : words) & ahead;
      if (next == 0) break;
      const int bit = std::countr_zero(next);
      if (in_word) on_word(word_start, block + bit);
      else word_start = block + bit;
      in_word = !in_word;
      ahead = ~uint64_t{0} << bit;
    }
  }
  if (in_word) on_word(word_start, text.size());
}

// Every whole-word occurrence of a set of plain terms, blind to ASCII case.
// A plain term begins and ends with word bytes, so where it stands as a whole
// word its head (the bytes before its first word-ending byte) is the whole
// word there: the heads are numbered by their word keys, a text costs one
// key look-up per word of a head's length, and only a word whose folded key
// is a head's is compared further. Only the terms still live are matched: a
// term found in too many files links nothing, whatever else it finds.
class WordMatcher {
 public:
  explicit WordMatcher(const std::vector<Term>& terms) {
    for (unsigned b = 0; b < 256; ++b) ends_word_[b] = is_ascii_non_word(static_cast<char>(b));
    for (const Term& term : terms) texts_.push_back(folded(term.text));
    for (uint32_t t = 0; t < terms.size(); ++t) {
      if (!terms[t].live()) continue;
      const std::string_view head = std::string_view(texts_[t]).substr(0, head_length(texts_[t]));
      const util::WordKey key = folded_key(head, 0, head.size());
      const uint64_t hash = key.hash();
      const auto [number, fresh] = heads_.add(head, key, hash);
      if (fresh) {
        terms_of_head_.emplace_back();
        seen_[filter_bit(hash) / 64] |= uint64_t{1} << (filter_bit(hash) % 64);
        longest_head_ = std::max(longest_head_, head.size());
        head_lengths_ |= length_bit(head.size());
      }
      terms_of_head_[number].push_back(t);
    }
    for (std::vector<uint32_t>& head_terms : terms_of_head_)
      std::stable_sort(head_terms.begin(), head_terms.end(),
                       [&](uint32_t a, uint32_t b) { return texts_[a].size() < texts_[b].size(); });
  }

  // The numbering holds views into texts_, which a move could shift.
  WordMatcher(const WordMatcher&) = delete;
  WordMatcher& operator=(const WordMatcher&) = delete;

  bool matches_nothing() const { return heads_.size() == 0; }

  // on_match(term) at every whole-word occurrence, by start, then by length.
  template <class OnMatch>
  void for_each_whole_word(std::string_view text, OnMatch&& on_match) const {
    for_each_word(text, [&](size_t at, size_t end) {
      const size_t n = end - at;
      const uint32_t head = find_head(text, at, n);
      if (head == util::WordNumbering::kNone) return;
      for (uint32_t t : terms_of_head_[head])
        if (rest_matches(texts_[t], text, at, n)) on_match(t);
    });
  }

 private:
  static unsigned char fold(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
  }
  static std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(fold(c));
    return out;
  }
  size_t head_length(std::string_view term) const {
    size_t n = 0;
    while (n < term.size() && !ends_word(term[n])) ++n;
    return n;
  }
  bool ends_word(char c) const { return ends_word_[static_cast<unsigned char>(c)]; }
  static uint64_t length_bit(size_t length) { return uint64_t{1} << std::min<size_t>(length, 63); }

  // Eight bytes with their ASCII capitals lower-cased, as fold() does one.
  static uint64_t folded_bytes(uint64_t x) {
    const uint64_t capital = in_range(x & ~kHigh, 'A', 'Z') & ~x & kHigh;
    return x | capital >> 2;
  }
  // The word key of the n bytes at `at`, folded: equal to WordKey::of of
  // their fold.
  static util::WordKey folded_key(std::string_view text, size_t at, size_t n) {
    util::WordKey key{};
    key.head = folded_bytes(low_bytes(text, at, std::min<size_t>(n, 8)));
    const size_t tail = n > 16 ? 8 : (n > 8 ? n - 8 : 0);
    if (tail > 0) key.tail = folded_bytes(low_bytes(text, at + n - tail, tail));
    key.size = static_cast<uint32_t>(n);
    return key;
  }
  static bool equal_folded(std::string_view text, std::string_view folded_text) {
    for (size_t i = 0; i < folded_text.size(); ++i)
      if (fold(text[i]) != static_cast<unsigned char>(folded_text[i])) return false;
    return true;
  }

  // The term's bytes past its head follow the word at `at` and end a word.
  bool rest_matches(std::string_view term, std::string_view text, size_t at, size_t head) const {
    if (term.size() == head) return true;
    const size_t end = at + term.size();
    if (end > text.size() || !equal_folded(text.substr(at + head, term.size() - head), term.substr(head)))
      return false;
    return end == text.size() || ends_word(text[end]);
  }

  // The number of the head equal to the n bytes at `at`, case aside, or kNone.
  uint32_t find_head(std::string_view text, size_t at, size_t n) const {
    if (n > longest_head_ || (head_lengths_ & length_bit(n)) == 0) return util::WordNumbering::kNone;
    const util::WordKey key = folded_key(text, at, n);
    const uint64_t hash = key.hash();
    if ((seen_[filter_bit(hash) / 64] >> (filter_bit(hash) % 64) & 1) == 0) return util::WordNumbering::kNone;
    return heads_.find(key, hash, [&](std::string_view head) { return equal_folded(text.substr(at, n), head); });
  }

  std::vector<std::string> texts_;  // term -> its folded text
  util::WordNumbering heads_;       // views into texts_
  std::vector<std::vector<uint32_t>> terms_of_head_;  // the terms each head begins, shortest first
  // A bit per top bits of a head's hash: most words are turned away here,
  // in a table small enough to stay in the first-level cache.
  static constexpr size_t kFilterBits = 16;
  static size_t filter_bit(uint64_t hash) { return static_cast<size_t>(hash >> (64 - kFilterBits)); }
  std::array<uint64_t, (size_t{1} << kFilterBits) / 64> seen_{};
  size_t longest_head_ = 0;
  uint64_t head_lengths_ = 0;  // bit min(length, 63) for every head length
  bool ends_word_[256];
};

// What one code fragment names: plain and fallback term numbers.
struct Finds {
  std::vector<uint32_t> plain;
  std::vector<uint32_t> fallback;
};

struct Search {
  std::vector<Term> plain;           // the matcher's term i is plain[i]
  std::vector<FallbackTerm> fallback;
  std::optional<WordMatcher> matcher;
};

// Steps of the build in order: collect the terms of every configuration
// fragment, drop the common ones, then count and link over the code fragments.
class Linker {
 public:
  Linker(std::vector<const types::Fragment*> configs, std::vector<const types::Fragment*> code)
      : configs_(std::move(configs)), code_(std::move(code)),
        config_file_(path_numbers(configs_)), code_file_(path_numbers(code_)) {}

  EdgeMap run() {
    collect_terms();
    prune_terms();
    if (search_.plain.empty() && search_.fallback.empty()) return {};
    if (!search_.plain.empty()) search_.matcher.emplace(search_.plain);
    if (!count_matches()) return {};
    return link();
  }

 private:
  // A stopped run ends it with the terms so far; the counting pass's first
  // poll then ends the build. The first check comes after a stride, so a
  // build with nothing to search never polls.
  void collect_terms() {
    for (uint32_t i = 0; i < configs_.size() && stop_.keep_going(i + 1, kConfigsPerCheck); ++i) {
      const types::Fragment& f = *configs_[i];
      for (const auto& [term, whole] : extract_config_keys(base::extension_of(f.id.path_view()), f.content_view())) {
        if (!is_searched_term(term)) continue;
        if (whole) whole_keys_.insert(term);
        if (is_plain_term(term)) add_plain(term, i);
        else add_fallback(term, i);
      }
    }
  }

  void add_plain(const std::string& term, uint32_t config) {
    auto [it, fresh] = plain_index_.try_emplace(term, static_cast<uint32_t>(search_.plain.size()));
    if (fresh) search_.plain.push_back({term, {}, {}});
    search_.plain[it->second].configs.push_back(config);
  }

  // An odd term gets an expression of its own; one that does not compile is dropped.
  void add_fallback(const std::string& term, uint32_t config) {
    auto [it, fresh] = fallback_index_.try_emplace(term, kDropped);
    if (fresh) {
      if (std::unique_ptr<util::Regex> expression = word_expression(term)) {
        it->second = static_cast<uint32_t>(search_.fallback.size());
        search_.fallback.push_back({{term, {}, {}}, std::move(expression)});
      }
    }
    if (it->second != kDropped) search_.fallback[it->second].configs.push_back(config);
  }

  void prune_terms() {
    size_t files = config_file_.empty() ? 0 : *std::max_element(config_file_.begin(), config_file_.end()) + 1;
    std::erase_if(search_.plain, [&](const Term& t) {
      size_t n = distinct_files(t.configs, config_file_);
      if (n > kMaxFiles) return true;
      if (whole_keys_.contains(t.text)) return false;
      return files >= kCommonShare && kCommonShare * n > files;
    });
    std::erase_if(search_.fallback,
                  [&](const FallbackTerm& t) { return distinct_files(t.configs, config_file_) > kMaxFiles; });
  }

  // Fills the code-file sets and keeps, per code fragment, the terms it
  // names (each once, in order of first occurrence) for the linking pass;
  // false when the budget stopped the pass. The fragments are read over the
  // pool a block at a time, after the block's polls on this thread, and their
  // finds are then counted in fragment order as a single pass counts them.
  bool count_matches() {
    plain_start_.assign(1, 0);
    fallback_start_.assign(1, 0);
    std::vector<Finds> finds(std::min<size_t>(kBlock, code_.size()));
    tbb::enumerable_thread_specific<std::vector<uint32_t>> stamps(search_.plain.size(), UINT32_MAX);
    for (uint32_t block = 0; block < code_.size(); block += kBlock) {
      const uint32_t block_end = static_cast<uint32_t>(std::min<size_t>(block + kBlock, code_.size()));
      for (uint32_t k = block; k < block_end; k += kPollPeriod)
        if (!resource::poll_every(k, kPollPeriod, 0)) return false;
      if (newly_dead_ > 0) forget_dead_terms();
      tbb::parallel_for(tbb::blocked_range<uint32_t>(block, block_end, kGrain),
                        [&](const tbb::blocked_range<uint32_t>& range) {
                          std::vector<uint32_t>& counted_in = stamps.local();
                          for (uint32_t k = range.begin(); k < range.end(); ++k)
                            find_terms(k, counted_in, finds[k - block]);
                        });
      for (uint32_t k = block; k < block_end; ++k) count(k, finds[k - block]);
    }
    return true;
  }

  // The matcher again without the terms that died since it was made: most
  // terms are common words, dead within the first blocks, and a word that
  // meets no head costs one filter test instead of the heads' compares.
  void forget_dead_terms() {
    newly_dead_ = 0;
    search_.matcher.emplace(search_.plain);
    if (search_.matcher->matches_nothing()) search_.matcher.reset();
  }

  // The terms one code fragment names, plain ones each once in order of
  // first occurrence; fallback terms already too common are not tried.
  void find_terms(uint32_t k, std::vector<uint32_t>& counted_in, Finds& out) const {
    out.plain.clear();
    out.fallback.clear();
    std::string_view text = code_[k]->content_view();
    if (search_.matcher)
      search_.matcher->for_each_whole_word(text, [&](uint32_t term) {
        if (counted_in[term] == k) return;
        counted_in[term] = k;
        out.plain.push_back(term);
      });
    for (uint32_t f = 0; f < search_.fallback.size(); ++f)
      if (search_.fallback[f].live() && search_.fallback[f].expression->matches_anywhere(text))
        out.fallback.push_back(f);
  }

  void count(uint32_t k, const Finds& found) {
    const uint32_t file = code_file_[k];
    for (uint32_t term : found.plain) {
      plain_found_.push_back(term);
      Term& t = search_.plain[term];
      if (t.code_files.size() <= kMaxFiles && add_unique(t.code_files, file) && !t.live()) ++newly_dead_;
    }
    for (uint32_t f : found.fallback) {
      FallbackTerm& t = search_.fallback[f];
      if (t.code_files.size() > kMaxFiles) continue;
      add_unique(t.code_files, file);
      fallback_found_.push_back(f);
    }
    plain_start_.push_back(static_cast<uint32_t>(plain_found_.size()));
    fallback_start_.push_back(static_cast<uint32_t>(fallback_found_.size()));
  }

  EdgeMap link() {
    const edge_weights::EdgeWeight& kind = edge_weights::EDGE_WEIGHTS->at("config_code");
    EdgeMap map;
    base::ContributionPoll poll(kPollPeriod);
    linked_in_.assign(configs_.size(), UINT32_MAX);
    for (uint32_t k = 0; k < code_.size(); ++k) {
      if (!poll.keep_going(k, map)) return map;
      for (uint32_t j : configs_named_in(k))
        base::add_edge(map, configs_[j]->id, code_[k]->id, kind.forward, kind.reverse_factor);
    }
    return map;
  }

  // The configuration numbers of the live terms code fragment k mentions,
  // each once. A fallback term still live after the counting pass was
  // tried on every fragment there, so what it found then is what it finds.
  std::vector<uint32_t> configs_named_in(uint32_t k) {
    std::vector<uint32_t> named;
    auto add = [&](const std::vector<uint32_t>& configs) {
      for (uint32_t j : configs)
        if (linked_in_[j] != k) {
          linked_in_[j] = k;
          named.push_back(j);
        }
    };
    for (uint32_t at = plain_start_[k]; at < plain_start_[k + 1]; ++at)
      if (const Term& t = search_.plain[plain_found_[at]]; t.live()) add(t.configs);
    for (uint32_t at = fallback_start_[k]; at < fallback_start_[k + 1]; ++at)
      if (const FallbackTerm& t = search_.fallback[fallback_found_[at]]; t.live()) add(t.configs);
    return named;
  }

  std::vector<const types::Fragment*> configs_;
  std::vector<const types::Fragment*> code_;
  std::vector<uint32_t> config_file_;
  std::vector<uint32_t> code_file_;
  static constexpr uint32_t kDropped = UINT32_MAX;
  std::unordered_set<std::string> whole_keys_;
  std::unordered_map<std::string, uint32_t> plain_index_;     // term -> its number in search_.plain
  std::unordered_map<std::string, uint32_t> fallback_index_;  // term -> its number in search_.fallback, or kDropped
  Search search_;
  size_t newly_dead_ = 0;  // plain terms that died since the matcher was made
  // The counting pass's finds: code fragment k named plain_found_[plain_start_[k] ..
  // plain_start_[k + 1]) and likewise fallback terms.
  std::vector<uint32_t> plain_found_, plain_start_;
  std::vector<uint32_t> fallback_found_, fallback_start_;
  // Stamps of the linking pass: the code fragment that last named a configuration.
  std::vector<uint32_t> linked_in_;
  const base::StopCheck stop_;
};

}  // namespace

constinit const util::Lazy<std::unordered_set<std::string_view>> CONFIG_EXTENSIONS([] {
  return std::unordered_set<std::string_view>{".yaml", ".yml", ".json", ".toml", ".ini",
                                              ".cfg",  ".conf", ".xml", ".properties", ".env"};
});

constinit const util::Lazy<std::unordered_set<std::string_view>> KEY_STOP_WORDS([] {
  static constexpr std::string_view kWords =
      "action actions assert author before branch change client config create default delete deploy "
      "description enable engine engines export exports format health ignore import inputs keywords module "
      "modules number object openapi option options output outputs params plugin plugins private public "
      "remove render report require result return script scripts server source status string target update "
      "verbose version";
  std::vector<std::string_view> words = util::split_white(kWords);
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

bool is_config_file(std::string_view path) { return CONFIG_EXTENSIONS->contains(base::extension_of(path)); }

bool is_code_file(std::string_view path) {
  return languages::CODE_EXTENSIONS->contains(std::string_view(base::extension_of(path)));
}

KeyTerms extract_config_keys(std::string_view extension, std::string_view content) {
  KeyTerms terms;
  const util::Regex* pattern = key_pattern(extension);
  if (pattern == nullptr) return terms;
  pattern->for_each_match(content, [&](const util::RegexMatch& m) {
    std::string key = util::unicode_lower(base::capture_text(m, content));
    if (key.size() < kMinKeyBytes) return;
    for (std::string& term : terms_of_key(key)) {
      bool whole = term == key;
      auto [it, fresh] = terms.try_emplace(std::move(term), whole);
      if (whole) it->second = true;
    }
  });
  return terms;
}

EdgeMap ConfigToCodeEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  std::vector<const types::Fragment*> configs, code;
  // A file's fragments come together and share one path text: judged once a run.
  const std::string* last_path = nullptr;
  std::vector<const types::Fragment*>* last_side = nullptr;
  for (const types::Fragment& f : fragments) {
    if (f.id.path.get() != last_path || last_path == nullptr) {
      last_path = f.id.path.get();
      last_side = is_config_file(f.id.path_view()) ? &configs : is_code_file(f.id.path_view()) ? &code : nullptr;
    }
    if (last_side) last_side->push_back(&f);
  }
  if (configs.empty() || code.empty()) return {};
  return Linker(std::move(configs), std::move(code)).run();
}

std::vector<CandidateEntry> ConfigToCodeEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                             std::span<const CandidateEntry> candidates, Root root,
                                                             ContentCache& cache) const {
  std::unordered_set<std::string> terms;
  bool any_config = false;
  for (const CandidateEntry& c : changed) {
    if (!is_config_file(c.path)) continue;
    any_config = true;
    std::optional<std::string> text = base::file_text(c.path, root, cache);
    if (!text) continue;
    for (auto& [term, whole] : extract_config_keys(base::extension_of(c.path), *text)) terms.insert(term);
  }
  if (!any_config) return {};
  std::vector<std::unique_ptr<util::Regex>> expressions;
  for (const std::string& term : terms)
    if (is_searched_term(term))
      if (std::unique_ptr<util::Regex> e = word_expression(term)) expressions.push_back(std::move(e));
  if (expressions.empty()) return {};

  pathutil::PathSet changed_paths, returned;
  for (const CandidateEntry& c : changed) changed_paths.insert(c.path);
  std::vector<CandidateEntry> related;
  // A stopped run keeps the files found so far.
  const base::StopCheck stop;
  uint64_t read = 0;
  for (const CandidateEntry& c : candidates) {
    if (changed_paths.contains(c.path) || !is_code_file(c.path) || returned.contains(c.path)) continue;
    if (!stop.keep_going(read++, kCandidatesPerCheck)) break;
    std::optional<std::string> text = base::file_text(c.path, root, cache);
    if (!text) continue;
    bool mentions = std::any_of(expressions.begin(), expressions.end(),
                                [&](const std::unique_ptr<util::Regex>& e) { return e->matches_anywhere(*text); });
    if (mentions) {
      returned.insert(c.path);
      related.push_back(c);
    }
  }
  return related;
}

}  // namespace tavolin::edges::config_edges::generic
