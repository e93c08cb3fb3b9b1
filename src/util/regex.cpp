/*
 * Wraps PCRE2: the constructor compiles a pattern, find runs one match under shared limits, and
 * replace_all walks the matches that for_each_match gets from repeated find calls. A thread reuses
 * one match block for its patterns, so find copies the offsets into a RegexMatch, which stays
 * valid when a callback runs another match. Offsets count bytes of the subject.
 */
#include "util/regex.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace tavolin::util {
namespace {

constexpr uint32_t kMatchLimit = 50'000'000;
constexpr uint32_t kDepthLimit = 100'000;

// Set up once on first use and only read by matches afterwards, so threads can share it.
pcre2_match_context* shared_match_context() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    return c;
  }();
  return ctx;
}

// Match data is reusable with any pattern whose groups fit; one per thread
// spares an allocation per match.
pcre2_match_data* thread_match_data(int group_count) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    uint32_t pairs = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  // Pair 0 holds the whole match, hence one more than the groups. A block starts with at least 32
  // pairs, so only a pattern with more than 31 groups makes it grow.
  uint32_t needed = static_cast<uint32_t>(group_count) + 1;
  if (holder.pairs < needed) {
    pcre2_match_data_free(holder.data);
    holder.pairs = std::max<uint32_t>(needed, 32);
    holder.data = pcre2_match_data_create(holder.pairs, nullptr);
    if (holder.data == nullptr) throw std::bad_alloc();
  }
  return holder.data;
}

}  // namespace

Regex::Regex(std::string_view pattern, uint32_t extra_options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF | extra_options;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                        nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("regex does not compile at " + std::to_string(offset) + ": " +
                           reinterpret_cast<const char*>(message) + ": " + std::string(pattern));
  }
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  uint32_t count = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &count);
  group_count_ = static_cast<int>(count);
}

Regex::~Regex() { pcre2_code_free(code_); }

std::optional<RegexMatch> Regex::find(std::string_view subject, size_t from) const {
  if (from > subject.size()) return std::nullopt;
  pcre2_match_data* data = thread_match_data(group_count_);
  int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data,
                       shared_match_context());
  if (rc <= 0) return std::nullopt;  // no match, or a limit was hit
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  RegexMatch m;
  m.start = ovector[0];
  m.end = ovector[1];
  m.groups.resize(static_cast<size_t>(group_count_) + 1);
  // rc is the highest group that took part, plus one; later groups stay absent. For (a)|(b)|(c) on
  // "b", rc is 3: group 1 is unset, group 2 is filled and group 3 is not looked at.
  for (int i = 0; i <= group_count_ && i < rc; ++i) {
    if (ovector[2 * i] != PCRE2_UNSET) m.groups[i] = std::make_pair(ovector[2 * i], ovector[2 * i + 1]);
  }
  return m;
}

size_t Regex::replace_all(std::string& subject, std::string_view replacement) const {
  std::string out;
  size_t last = 0, count = 0;
  for_each_match(subject, [&](const RegexMatch& m) {
    out.append(subject, last, m.start - last);
    out.append(replacement);
    last = m.end;
    ++count;
  });
  if (count == 0) return 0;
  out.append(subject, last, std::string::npos);
  // The subject changes only after the walk, because the match offsets and the view being searched
  // refer to its old bytes.
  subject = std::move(out);
  return count;
}

// Gives a negative PCRE2 error code when no group has this name.
int Regex::group_index(const char* name) const {
  return pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(name));
}

// Moves past one whole character after an empty match, so that the search neither finds it again
// nor starts inside a character. At the end it returns size + 1, which stops for_each_match.
size_t Regex::next_char_end(std::string_view subject, size_t at) {
  if (at >= subject.size()) return subject.size() + 1;
  size_t next = at + 1;
  while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
  return next;
}

}  // namespace tavolin::util
