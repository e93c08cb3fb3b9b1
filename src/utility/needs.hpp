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

// The 821 common words (exact, case-sensitive membership; all lower case),
// built on first use.
struct CommonWords {
  const std::unordered_set<std::string_view>& words() const;
  bool contains(std::string_view word) const { return words().count(word) > 0; }
  size_t size() const { return words().size(); }
};
inline constexpr CommonWords COMMON_WORDS{};

// One "definition" need of weight 0.5 per name, in the set's visiting order.
std::vector<Need> definition_needs(std::unordered_set<std::string> names);

}  // namespace tavolin::utility::needs
