#include "edges/config_edges/generic.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"
#include "graph/pathutil.hpp"
#include "languages/extensions.hpp"
#include "resource/run_budget.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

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

bool is_ascii_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Terms the matcher takes: ASCII throughout and word bytes at both ends, so
// its byte-level boundary test means what a word boundary means.
bool is_plain_term(const std::string& term) {
  bool ascii = std::all_of(term.begin(), term.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii && is_ascii_word_byte(static_cast<unsigned char>(term.front())) &&
         is_ascii_word_byte(static_cast<unsigned char>(term.back()));
}

// A byte that ends a word: ASCII and not a word byte.
bool is_ascii_non_word(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b < 0x80 && !is_ascii_word_byte(b);
}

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

// Every whole-word occurrence of a set of plain terms, blind to ASCII case:
// a trie walked from each byte that begins a word, so a text costs a look-up
// per word start and a step per byte that follows a term's prefix.
class WordMatcher {
 public:
  explicit WordMatcher(const std::vector<Term>& terms) {
    nodes_.emplace_back();
    for (uint32_t t = 0; t < terms.size(); ++t) {
      uint32_t node = 0;
      for (char c : terms[t].text) node = descend(node, fold(c));
      nodes_[node].terms.push_back(t);
    }
    for (unsigned b = 0; b < 256; ++b) {
      root_[b] = child(0, fold(static_cast<char>(b)));
      ends_word_[b] = is_ascii_non_word(static_cast<char>(b));
    }
  }

  // on_match(term) at every whole-word occurrence, by start, then by length.
  template <class OnMatch>
  void for_each_whole_word(std::string_view text, OnMatch&& on_match) const {
    const size_t size = text.size();
    for (size_t start = 0; start < size;) {
      for (uint32_t node = root_[static_cast<unsigned char>(text[start])], end = start + 1; node != kNoNode; ++end) {
        for (uint32_t t : nodes_[node].terms)
          if (end == size || ends_word_[static_cast<unsigned char>(text[end])]) on_match(t);
        if (end == size) break;
        node = child(node, fold(text[end]));
      }
      // The next word start follows the next byte that ends a word.
      while (start < size && !ends_word_[static_cast<unsigned char>(text[start])]) ++start;
      ++start;
    }
  }

 private:
  static constexpr uint32_t kNoNode = UINT32_MAX;
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> children;  // sorted by byte
    std::vector<uint32_t> terms;                               // the terms that end here
  };

  static unsigned char fold(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
  }
  uint32_t child(uint32_t node, unsigned char byte) const {
    for (const auto& [b, next] : nodes_[node].children)
      if (b >= byte) return b == byte ? next : kNoNode;
    return kNoNode;
  }
  uint32_t descend(uint32_t node, unsigned char byte) {
    auto& list = nodes_[node].children;
    auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(byte, uint32_t{0}));
    if (it != list.end() && it->first == byte) return it->second;
    const auto fresh = static_cast<uint32_t>(nodes_.size());
    list.insert(it, {byte, fresh});
    nodes_.emplace_back();
    return fresh;
  }

  std::vector<Node> nodes_;
  uint32_t root_[256];
  bool ends_word_[256];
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
  void collect_terms() {
    for (uint32_t i = 0; i < configs_.size(); ++i) {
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
  // false when the budget stopped the pass.
  bool count_matches() {
    std::vector<uint32_t> counted_in(search_.plain.size(), UINT32_MAX);
    plain_start_.assign(1, 0);
    fallback_start_.assign(1, 0);
    for (uint32_t k = 0; k < code_.size(); ++k) {
      if (!resource::poll_every(k, kPollPeriod, 0)) return false;
      std::string_view text = code_[k]->content_view();
      uint32_t file = code_file_[k];
      if (search_.matcher)
        search_.matcher->for_each_whole_word(text, [&](uint32_t term) {
          if (counted_in[term] == k) return;
          counted_in[term] = k;
          plain_found_.push_back(term);
          Term& t = search_.plain[term];
          if (t.code_files.size() <= kMaxFiles) add_unique(t.code_files, file);
        });
      for (uint32_t f = 0; f < search_.fallback.size(); ++f) {
        FallbackTerm& t = search_.fallback[f];
        if (t.code_files.size() <= kMaxFiles && t.expression->matches_anywhere(text)) {
          add_unique(t.code_files, file);
          fallback_found_.push_back(f);
        }
      }
      plain_start_.push_back(static_cast<uint32_t>(plain_found_.size()));
      fallback_start_.push_back(static_cast<uint32_t>(fallback_found_.size()));
    }
    return true;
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
  // The counting pass's finds: code fragment k named plain_found_[plain_start_[k] ..
  // plain_start_[k + 1]) and likewise fallback terms.
  std::vector<uint32_t> plain_found_, plain_start_;
  std::vector<uint32_t> fallback_found_, fallback_start_;
  // Stamps of the linking pass: the code fragment that last named a configuration.
  std::vector<uint32_t> linked_in_;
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
  for (const CandidateEntry& c : candidates) {
    if (changed_paths.contains(c.path) || !is_code_file(c.path) || returned.contains(c.path)) continue;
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
