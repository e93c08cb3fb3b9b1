// The needs model's shared pieces: the list of words too common in code and
// configuration to say what a change needs, and needs made from bare names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::utility::needs {

struct Need {
  std::string kind;
  std::string name;
  std::optional<types::FragmentId> source;
  double weight = 0.0;
};

// The 821 common words (exact, case-sensitive membership; all lower case).
const std::unordered_set<std::string_view>& common_words();
inline bool is_common_word(std::string_view word) { return common_words().count(word) > 0; }

// One "definition" need of weight 0.5 per name, in the set's visiting order.
std::vector<Need> definition_needs(std::unordered_set<std::string> names);

}  // namespace tavolin::utility::needs
