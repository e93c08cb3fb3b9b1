// Term lists of the lexical-similarity builder: a file's class decided from
// its path, and each fragment's identifiers less the common words of that
// class, letter case and repeats kept.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "types/fragment.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::similarity::lexical {

// The stop list of the "docs" and "legal" classes: 107 English words.
extern const util::Lazy<std::unordered_set<std::string_view>> ENGLISH_STOP_WORDS;

// "code", "docs", "data", "legal" or "generic", from the path alone.
std::string_view file_class(std::string_view path);

// The identifiers of at least `min_len` bytes whose lower-cased form is
// neither a stop word of the class nor all digits, as written.
std::vector<std::string> filter_stop_words(std::span<const std::string_view> identifiers, size_t min_len,
                                           std::string_view file_class);

// One term list per fragment, in fragment order; computed in parallel. Once
// the run stops, the lists not yet made stay empty.
std::vector<std::vector<std::string>> extract_terms(std::span<const types::Fragment> fragments);

}  // namespace tavolin::edges::similarity::lexical
