/*
 * Compares names with files and fragments by lower-cased text, so letter case never decides a
 * match. Discovery lowers the names once, then walks the candidates, passes over those that share
 * a comparison key with a changed file, and tests the rest by file name and then by path. Filling
 * the index is separate from that walk and only appends to the caller's map.
 */
#include "edges/name_index.hpp"

#include <algorithm>

#include "edges/base.hpp"
#include "pathutil/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::base {
namespace {

// Names this short never take part in the path test.
constexpr size_t kMinPathTestBytes = 3;
// Candidates judged by path between the quiet polls.
constexpr uint64_t kCandidatesPerCheck = 256;

bool starts_component(std::string_view key, size_t at) {
  return at == 0 || key[at - 1] == '/' || key[at - 1] == '\\';
}

// A dot ends a component too, so "util" matches in "src/util.py" but not in "src/utils.py". The
// size test comes first because `end` may be one past the last byte.
bool ends_component(std::string_view key, size_t end) {
  return end == key.size() || key[end] == '.' || key[end] == '/' || key[end] == '\\';
}

// Any occurrence of the name that starts and ends at component boundaries.
bool path_mentions(std::string_view path_key, std::string_view name) {
  // The search resumes one byte on, since a later occurrence may fit where the first does not: in
  // "myutil/util.py", "util" fails at 2 and passes at 7.
  for (size_t at = path_key.find(name); at != std::string_view::npos; at = path_key.find(name, at + 1))
    if (starts_component(path_key, at) && ends_component(path_key, at + name.size())) return true;
  return false;
}

struct LoweredName {
  std::string whole;
  std::string last_segment;
};

std::vector<LoweredName> lowered_names(const std::unordered_set<std::string>& names) {
  std::vector<LoweredName> out;
  for (const std::string& name : names) {
    // "pkg/Util.h" gives "pkg/util.h" and "util.h"; a name without a slash is its own last
    // segment.
    size_t slash = name.rfind('/');
    std::string_view last = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    out.push_back({util::unicode_lower(name), util::unicode_lower(last)});
  }
  return out;
}

}  // namespace

void index_names(NameIndex& index, std::unordered_set<std::string> names, const types::FragmentId& id) {
  // Names that differ only in case, such as "Foo" and "foo", share a key, so the id is filed there
  // twice.
  for (const std::string& name : names) index[util::unicode_lower(name)].push_back(id);
}

std::vector<CandidateEntry> discover_by_names(const std::unordered_set<std::string>& names,
                                              std::span<const CandidateEntry> changed,
                                              std::span<const CandidateEntry> candidates, Root root) {
  if (names.empty()) return {};
  std::unordered_set<std::string> changed_keys;
  for (const CandidateEntry& entry : changed) changed_keys.insert(pathutil::comparison_key(entry.path));
  std::vector<LoweredName> lowered = lowered_names(names);

  std::vector<CandidateEntry> related;
  // A stopped run keeps the files found so far.
  const StopCheck stop;
  for (const CandidateEntry& candidate : stop.each(candidates, kCandidatesPerCheck)) {
    if (changed_keys.contains(pathutil::comparison_key(candidate.path))) continue;
    std::optional<std::string_view> file_name = pathutil::file_name(candidate.path);
    std::string name_key = file_name ? util::unicode_lower(*file_name) : std::string();
    std::string path_key = normalized_lower_path(candidate.path, root);
    bool matches = std::any_of(lowered.begin(), lowered.end(), [&](const LoweredName& name) {
      // The whole file name must be equal, extension included, and no least length applies: "util"
      // reaches "util.py" only through the path test below.
      if (name.last_segment == name_key) return true;
      return name.whole.size() >= kMinPathTestBytes && path_mentions(path_key, name.whole);
    });
    if (matches) related.push_back(candidate);
  }
  return related;
}

}  // namespace tavolin::edges::base
