// Regex: a compiled PCRE2 pattern with the engine's semantics: Unicode classes
// and word boundaries, `$` only at the very end unless (?m), invalid UTF-8
// matched as non-characters, JIT where available, and match and depth limits
// on every match (a match that hits a limit counts as no match).
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin::util {

// A match's capture groups: (start, end), or nullopt for a group that did not
// take part. A few are kept in place, so that the millions of matches a
// builder's scans make allocate nothing.
class MatchGroups {
 public:
  using Group = std::optional<std::pair<size_t, size_t>>;

  // Sizes a fresh set of groups, every one absent.
  void resize(size_t count) {
    size_ = count;
    if (count > kInPlace) spilled_.assign(count, Group{});
  }
  size_t size() const { return size_; }
  Group& operator[](size_t i) { return size_ > kInPlace ? spilled_[i] : in_place_[i]; }
  const Group& operator[](size_t i) const { return size_ > kInPlace ? spilled_[i] : in_place_[i]; }

 private:
  static constexpr size_t kInPlace = 6;
  std::array<Group, kInPlace> in_place_{};
  std::vector<Group> spilled_;
  size_t size_ = 0;
};

struct RegexMatch {
  size_t start = 0;
  size_t end = 0;
  MatchGroups groups;

  std::string_view text(std::string_view subject) const { return subject.substr(start, end - start); }
  std::optional<std::string_view> group(std::string_view subject, size_t i) const {
    if (i >= groups.size() || !groups[i]) return std::nullopt;
    return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
  }
};

class Regex {
 public:
  // Patterns are constants of the engine: a pattern that does not compile is
  // a broken invariant and throws.
  explicit Regex(std::string_view pattern, uint32_t extra_options = 0);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match at or after `from`.
  std::optional<RegexMatch> find(std::string_view subject, size_t from = 0) const;
  bool matches_anywhere(std::string_view subject) const { return find(subject).has_value(); }

  // Every non-overlapping match, left to right.
  template <class OnMatch>
  void for_each_match(std::string_view subject, OnMatch&& on_match) const {
    size_t from = 0;
    while (from <= subject.size()) {
      auto m = find(subject, from);
      if (!m) break;
      on_match(*m);
      from = m->end > m->start ? m->end : next_char_end(subject, m->end);
    }
  }

  // Replaces every match by `replacement` (plain text); returns how many.
  size_t replace_all(std::string& subject, std::string_view replacement) const;

  int group_count() const { return group_count_; }
  int group_index(const char* name) const;

 private:
  static size_t next_char_end(std::string_view subject, size_t at);
  pcre2_code* code_ = nullptr;
  int group_count_ = 0;
};

}  // namespace tavolin::util
