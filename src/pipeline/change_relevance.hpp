// Whether a limited file relates to the change, so that the run report lists
// only files worth reporting: a changed file, a file with fragments, or a
// source file whose import lines name a changed file's stem.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "source/source_reader.hpp"

namespace tavolin::pipeline {

struct ChangeRelevance {
  std::string root;
  std::vector<std::string> stems;                   // stems of the changed files worth matching
  std::unordered_set<std::string> related_paths;    // relative, "/" separators
  source::ReaderHandle reader;                      // the run's source reader, or none
};

// Never fails; an unreadable file is not related.
bool relates_to_change(const ChangeRelevance& state, std::string_view path);

}  // namespace tavolin::pipeline
