#include "types/identifiers.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace tavolin::types {
namespace {

// `\w` spelled out in its Unicode sense (alphabetic, marks, decimal digits,
// connector punctuation, joiners): the library's own Unicode `\w` leaves marks
// and connectors other than "_" out.
constexpr std::string_view kPattern =
    "[A-Za-z_][\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]*";
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 10'000;

struct Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;

  Compiled() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) throw std::logic_error("identifier pattern does not compile");
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is missing
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
  }
};

const Compiled& compiled() {
  static const Compiled instance;  // built once, then only read
  return instance;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(compiled().code, nullptr));
  return data.get();
}

}  // namespace

void IdentifierPattern::for_each_match(std::string_view text,
                                       const std::function<void(std::string_view)>& on_match) const {
  const Compiled& re = compiled();
  pcre2_match_data* data = thread_match_data();
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t offset = 0;
  while (offset < text.size()) {
    // A limit hit or any other failure counts as no further match.
    if (pcre2_match(re.code, subject, text.size(), offset, 0, data, re.context) < 0) return;
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data);
    on_match(text.substr(span[0], span[1] - span[0]));
    offset = span[1];  // every match is at least one character long
  }
}

std::unordered_set<std::string> identifier_set(std::string_view text, size_t min_len) {
  std::unordered_set<std::string> out;
  IDENTIFIER_RE.for_each_match(text, [&](std::string_view word) {
    if (word.size() >= min_len) out.emplace(word);
  });
  return out;
}

}  // namespace tavolin::types
