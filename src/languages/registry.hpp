// GrammarRegistry: the process-wide map from a language name to its
// tree-sitter grammar, built once on first use and then only read.
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/lazy.hpp"

extern "C" {
typedef struct TSLanguage TSLanguage;
}

namespace tavolin::languages {

class GrammarRegistry {
 public:
  struct Entry {
    std::string_view language;
    const TSLanguage* grammar;
  };

  GrammarRegistry();
  // The grammar of exactly that name ("jsx" holds the JavaScript grammar), or nullptr.
  const TSLanguage* find(std::string_view language) const;
  // In insertion order.
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, const TSLanguage*> by_name_;
};

extern const util::Lazy<GrammarRegistry> GRAMMAR_REGISTRY;

}  // namespace tavolin::languages
