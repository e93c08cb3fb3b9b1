/*
 * Finds the candidate files that changed files import by relative path. Candidates are first keyed
 * by lower-cased path; each import of each changed file is then expanded to possible paths, and
 * the first one found in the keys decides. Results hold copies of the entries, while the key map
 * holds pointers into the caller's candidates.
 */
#include "edges/semantic/relative_discovery.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "pathutil/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic {
namespace {

// Lower-cased root-relative path -> the candidate; a later candidate replaces an earlier one.
using CandidateKeys = std::unordered_map<std::string, const CandidateEntry*>;

CandidateKeys key_candidates(std::span<const CandidateEntry> candidates, Root root) {
  CandidateKeys keys;
  for (const CandidateEntry& candidate : candidates)
    keys[util::unicode_lower(base::normalized_lower_path(candidate.path, root))] = &candidate;
  return keys;
}

// The candidate the first matching path names, or none.
const CandidateEntry* first_named(const CandidateKeys& keys, std::string_view base_path, std::string_view import,
                                  std::span<const std::string_view> suffixes) {
  for (const std::string& path : base::join_relative(base_path, import, suffixes)) {
    auto found = keys.find(util::unicode_lower(path));
    if (found != keys.end()) return found->second;
  }
  return nullptr;
}

// Gives the picks an order that does not depend on how the set iterates.
std::vector<std::string> sorted(const NameSet& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<CandidateEntry> discover_relative_imports(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache, const base::PathTest& is_file,
                                                      const ImportsOf& imports_of,
                                                      std::span<const std::string_view> suffixes) {
  const CandidateKeys keys = key_candidates(candidates, root);
  pathutil::PathSet changed_paths;
  for (const CandidateEntry& entry : changed) changed_paths.insert(entry.path);

  std::vector<CandidateEntry> related;
  pathutil::PathSet related_paths;
  for (const CandidateEntry& entry : changed) {
    const std::string base_path = base::normalized_lower_path(entry.path, root);
    // Texts are fetched one entry at a time so that each stays paired with its own base_path.
    for (const std::string& text : changed_texts(std::span(&entry, 1), is_file, root, cache)) {
      for (const std::string& import : sorted(imports_of(text))) {
        const CandidateEntry* pick = first_named(keys, base_path, import, suffixes);
        // A pick that is itself changed ends the search for this import; the remaining suffixes
        // are not tried in its place.
        if (pick == nullptr || changed_paths.contains(pick->path)) continue;
        if (related_paths.insert(pick->path)) related.push_back(*pick);
      }
    }
  }
  return related;
}

}  // namespace tavolin::edges::semantic
