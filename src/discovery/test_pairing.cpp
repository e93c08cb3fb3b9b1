/*
 * Turns the changed paths into two lookups, one of test stems looked for in any directory and one
 * of plain stems grouped by directory, then passes once over the candidates and keeps those found
 * in either. Both lookups must be full before the first candidate is judged. All stems go through
 * the same lower-casing and all directories through the same key, so the two sides compare equal.
 */
#include "discovery/test_pairing.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "edges/base.hpp"
#include "pathutil/pathutil.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::discovery {
namespace {

constexpr std::string_view kTestPrefixes[] = {"test_", "spec_"};
constexpr std::string_view kTestSuffixes[] = {"_test", "_spec", ".test", ".spec", "-test", "-spec"};
constexpr std::string_view kJvmExtensions[] = {".kt", ".kts", ".java", ".scala", ".groovy"};
// Joined to the stem without a separator: a changed Foo.kt wants footest, footests, foospec and
// fooit.
constexpr std::string_view kJvmTestSuffixes[] = {"test", "tests", "spec", "it"};
constexpr size_t kMinTestStemBytes = 5;

// The parent's comparison key ("" for a path of one component).
std::string directory_key(std::string_view path) {
  const std::string key = pathutil::comparison_key(path);
  const size_t slash = key.rfind('/');
  if (slash == std::string::npos) return {};
  // A file directly under the root gets "/", which keeps it apart from a path of one component,
  // whose key is empty.
  return slash == 0 ? std::string("/") : key.substr(0, slash);
}

bool is_jvm_file(std::string_view path) {
  const std::string extension = edges::base::extension_of(path);
  return std::ranges::find(kJvmExtensions, extension) != std::end(kJvmExtensions);
}

struct PairingSets {
  PathSet changed;
  std::unordered_set<std::string> wanted_stems;
  std::unordered_map<std::string, std::unordered_set<std::string>> directory_stems;
};

void add_changed_file(PairingSets& sets, const std::string& path) {
  const std::string stem = lower_file_stem(path);
  // A changed test contributes nothing, neither its siblings nor names such as test_test_foo.
  if (is_test_stem(stem)) return;
  sets.directory_stems[directory_key(path)].insert(stem);
  for (std::string_view prefix : kTestPrefixes) sets.wanted_stems.insert(std::string(prefix) + stem);
  for (std::string_view suffix : kTestSuffixes) sets.wanted_stems.insert(stem + std::string(suffix));
  if (is_jvm_file(path)) {
    for (std::string_view suffix : kJvmTestSuffixes) sets.wanted_stems.insert(stem + std::string(suffix));
  }
}

bool pairs(const PairingSets& sets, const std::string& candidate) {
  const std::string stem = lower_file_stem(candidate);
  // Extensions play no part here: with src/foo.cpp changed, src/foo.h pairs through its directory,
  // while other/foo.h fails both lookups.
  auto beside = sets.directory_stems.find(directory_key(candidate));
  if (beside != sets.directory_stems.end() && beside->second.count(stem) > 0) return true;
  return sets.wanted_stems.count(stem) > 0;
}

}  // namespace

std::string lower_file_stem(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return {};
  return util::unicode_lower(util::lossy_utf8(pathutil::file_stem(*name)));
}

// All the affixes are five bytes long, so a bare "_test" already counts as a test stem.
bool is_test_stem(std::string_view stem) {
  if (stem.size() < kMinTestStemBytes) return false;
  return std::ranges::any_of(kTestPrefixes, [&](std::string_view p) { return stem.starts_with(p); }) ||
         std::ranges::any_of(kTestSuffixes, [&](std::string_view s) { return stem.ends_with(s); });
}

std::vector<std::string> test_pairing_discover(const DiscoveryContext& context) {
  PairingSets sets;
  for (const std::string& path : context.changed) sets.changed.insert(path);
  for (const std::string& path : context.changed) add_changed_file(sets, path);
  std::vector<std::string> taken;
  for (const std::string& candidate : context.candidates) {
    // Changed files are dropped first, since each non-test one would otherwise match its own
    // directory and stem.
    if (!sets.changed.contains(candidate) && pairs(sets, candidate)) taken.push_back(candidate);
  }
  return taken;
}

}  // namespace tavolin::discovery
