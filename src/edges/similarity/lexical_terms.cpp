/*
 * Turns fragments into the term lists of the lexical builder. For each fragment, extract_terms
 * collects the identifiers of its content, file_class names a class from its path, and
 * filter_stop_words drops the words that class treats as common. The class decides only which stop
 * list applies; the length and digit tests are the same for all classes. Fragments are worked on
 * in parallel, and each task writes only the slot of its own index, so the result needs no lock.
 */
#include "edges/similarity/lexical_terms.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>

#include "edges/base.hpp"
#include "pathutil/pathutil.hpp"
#include "identifiers/identifiers.hpp"
#include "languages/extensions.hpp"
#include "util/unicode_case.hpp"
#include "utility/needs.hpp"

namespace tavolin::edges::similarity::lexical {
namespace {

constexpr size_t kMinTermLength = 3;

// Words must be lower case, since lookups use the lower-cased identifier. The "\n" closing each
// row is a separator too: without it the joined literals would fuse "data" and "default" into one
// word.
constexpr std::string_view kEnglishStopWordsText =
    "about add after all also and any are been before between both but can class code content could data\n"
    "default each error even example false field file first for from function get has have heading how\n"
    "input into item its just last like list long many may method more most must name need new next not\n"
    "note old one only other output over page result return same section see set should some such text\n"
    "than that the their then there they this three through true two type under use used using value very\n"
    "was well were what when where which why will with within without would you\n";

constexpr std::array<std::string_view, 6> kDocsExtensions = {".md", ".rst", ".txt", ".adoc", ".tex", ".markdown"};
constexpr std::array<std::string_view, 9> kDataExtensions = {".csv", ".yml",  ".xml",  ".ini",  ".env",
                                                             ".json", ".yaml", ".toml", ".jsonl"};
constexpr std::array<std::string_view, 10> kLegalStems = {"tos",     "eula",    "legal",   "terms",    "policy",
                                                          "license", "licence", "privacy", "contract", "agreement"};

template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool is_split_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The class's stop words; data files keep every identifier.
bool is_stop_word(std::string_view lower, std::string_view file_class) {
  if (file_class == "data") return false;
  if (file_class == "docs" || file_class == "legal") return ENGLISH_STOP_WORDS->contains(lower);
  return utility::needs::COMMON_WORDS.contains(lower);
}

std::vector<std::string> terms_of(const types::Fragment& fragment) {
  std::vector<std::string_view> identifiers;
  identifiers::for_each_identifier(fragment.content_view(), kMinTermLength,
                                   [&](std::string_view word) { identifiers.push_back(word); });
  return filter_stop_words(identifiers, kMinTermLength, file_class(fragment.id.path_view()));
}

}  // namespace

// The set stores views into the literal above, which lives as long as the program, so no word is
// copied.
constinit const util::Lazy<std::unordered_set<std::string_view>> ENGLISH_STOP_WORDS([] {
  std::unordered_set<std::string_view> words;
  std::string_view rest = kEnglishStopWordsText;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_split_space(rest[end])) ++end;
    if (end > 0) words.insert(rest.substr(0, end));
    // The min covers a last word with no separator after it, where end + 1 would pass the end of
    // the text. Two separators in a row give end 0: nothing is inserted and one character is
    // skipped.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return words;
});

std::string_view file_class(std::string_view path) {
  std::string ext = base::extension_of(path);
  // The order decides overlaps: extensions come before names, so "LICENSE.md" never reaches the
  // legal tests, and an extension listed as both code and data counts as code.
  if (languages::CODE_EXTENSIONS->contains(ext)) return "code";
  if (is_one_of(ext, kDocsExtensions)) return "docs";
  if (is_one_of(ext, kDataExtensions)) return "data";
  if (is_one_of(util::unicode_lower(base::file_stem_of(path)), kLegalStems)) return "legal";
  std::optional<std::string_view> name = pathutil::file_name(path);
  std::string lower_name = name ? util::unicode_lower(*name) : std::string();
  // Here a part of the name is enough, where kLegalStems needs the whole stem:
  // "third-party-licenses" matches through "license".
  for (std::string_view word : {"license", "legal", "terms"})
    if (lower_name.find(word) != std::string::npos) return "legal";
  return "generic";
}

std::vector<std::string> filter_stop_words(std::span<const std::string_view> identifiers, size_t min_len,
                                           std::string_view file_class) {
  std::vector<std::string> kept;
  for (std::string_view identifier : identifiers) {
    if (identifier.empty() || identifier.size() < min_len) continue;
    std::string lower = util::unicode_lower(identifier);
    // Lower-casing serves the tests only. With a minimum of 3 and class "docs", the input "The",
    // "x1", "2024", "Parser" leaves just "Parser", its capital kept.
    if (!is_stop_word(lower, file_class) && !all_digits(lower)) kept.emplace_back(identifier);
  }
  return kept;
}

std::vector<std::vector<std::string>> extract_terms(std::span<const types::Fragment> fragments) {
  std::vector<std::vector<std::string>> terms(fragments.size());
  const base::StopCheck stop;
  // Isolation keeps a thread that waits for this loop from picking up unrelated TBB tasks of an
  // enclosing parallel region.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, fragments.size(), [&](size_t i) {
      if (stop.keep_going(i)) terms[i] = terms_of(fragments[i]);
    });
  });
  return terms;
}

}  // namespace tavolin::edges::similarity::lexical
