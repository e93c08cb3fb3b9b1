#include "edges/semantic/tags.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "languages/extensions.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::tags {

namespace {

constexpr double kWeight = 0.3;
constexpr double kReverseFactor = 0.7;
// A name in more fragments than this is too common to mean a link.
constexpr size_t kMaxEntries = 5;
constexpr size_t kMinLength = 3;

bool is_code(std::string_view path) { return languages::CODE_EXTENSIONS->contains(base::extension_of(path)); }

// Each name's fragments, in fragment order; names keep their case.
using NameEntries = std::unordered_map<std::string_view, std::vector<const types::FragmentId*>>;

NameEntries collect(std::span<const types::Fragment> fragments) {
  NameEntries names;
  for (const types::Fragment& f : fragments) {
    const bool code = is_code(f.id.path_view());
    for (const std::string& identifier : f.identifiers) {
      if (identifier.size() < kMinLength) continue;
      if (code && STOP_WORDS->contains(util::unicode_lower(identifier))) continue;
      names[identifier].push_back(&f.id);
    }
  }
  return names;
}

bool spans_two_files(const std::vector<const types::FragmentId*>& entries) {
  for (const types::FragmentId* id : entries)
    if (id->path_view() != entries.front()->path_view()) return true;
  return false;
}

}  // namespace

const util::Lazy<std::unordered_set<std::string_view>> STOP_WORDS([] {
  const std::vector<std::string_view> words = util::split_white(
      "self this cls super def fn func function lambda return none null nil undefined true false void var let const "
      "val new class struct enum interface impl trait type import from export package module use pub public private "
      "protected static final async await yield int str bool float double char string object any");
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

EdgeMap TagsEdgeBuilder::build(std::span<const types::Fragment> fragments, Root) const {
  EdgeMap map;
  for (const auto& [name, entries] : collect(fragments)) {
    if (entries.size() < 2 || entries.size() > kMaxEntries || !spans_two_files(entries)) continue;
    for (size_t i = 0; i < entries.size(); ++i) {
      for (size_t k = i + 1; k < entries.size(); ++k) {
        if (entries[i]->path_view() != entries[k]->path_view())
          base::add_edge(map, *entries[i], *entries[k], kWeight, kReverseFactor);
      }
    }
  }
  return map;
}

}  // namespace tavolin::edges::semantic::tags
