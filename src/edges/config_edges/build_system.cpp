/*
 * Finds the names that Makefile and CMake texts refer to and links them to repository files. The
 * path decides the dialect, the patterns of that dialect collect names into one set, and both
 * entry points share this reading. build runs it on the build fragments and looks the names up in
 * an index of the whole fragment list; discover runs it on the changed files' texts and matches
 * the pooled names against the candidates.
 */
#include "edges/config_edges/build_system.hpp"

#include <optional>
#include <vector>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::config_edges::build_system {
namespace {

constexpr double kWeight = 0.6;
constexpr double kReverseFactor = 0.35;

constinit const util::Lazy<util::Regex> MAKE_INCLUDE_RE([] { return util::Regex(R"((?m)^(?:-)?include\s+(.+)$)"); });
constinit const util::Lazy<util::Regex> RECIPE_LINE_RE([] { return util::Regex(R"((?m)^\t(.+)$)"); });
constinit const util::Lazy<util::Regex> CMAKE_INCLUDE_RE([] { return util::Regex(R"(include\s*\(\s*([^)]+)\))"); });
// The group ends at white space, so "add_subdirectory(lib out/lib)" gives "lib" and drops the
// second argument.
constinit const util::Lazy<util::Regex> ADD_SUBDIRECTORY_RE(
    [] { return util::Regex(R"(add_subdirectory\s*\(\s*([^\)\s]+))"); });
// The closing \b makes the extension whole: "main.cpp" is not cut to "main.c". A directory is left
// behind, so "src/main.cpp" gives "main.cpp".
constinit const util::Lazy<util::Regex> SOURCE_FILE_RE(
    [] { return util::Regex(R"(\b([a-zA-Z_]\w*\.(?:c|cpp|cc|cxx|h|hpp|hxx|py|sh|go|rs|java))\b)"); });

// Only the first character counts: "$(DIR)/rules.mk" is refused, "lib/$(ARCH).mk" passes.
bool is_variable_free(std::string_view name) { return !name.empty() && !name.starts_with('$'); }

// Every trimmed group 1 that does not start with a variable reference.
void add_trimmed(const util::Regex& pattern, std::string_view text, References& refs) {
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    // Named, not a temporary, because the trimmed view below points into it.
    std::string group = base::capture_text(m, text);
    std::string_view name = util::trim_white(group);
    if (is_variable_free(name)) refs.emplace(name);
  });
}

void add_source_names(std::string_view text, References& refs) {
  SOURCE_FILE_RE->for_each_match(text, [&](const util::RegexMatch& m) { refs.insert(base::capture_text(m, text)); });
}

References cmake_refs(std::string_view text) {
  References refs;
  add_trimmed(*CMAKE_INCLUDE_RE, text, refs);
  add_trimmed(*ADD_SUBDIRECTORY_RE, text, refs);
  add_source_names(text, refs);
  return refs;
}

References makefile_refs(std::string_view text) {
  References refs;
  MAKE_INCLUDE_RE->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string rest = base::capture_text(m, text);
    // One include line may name several files: "include a.mk $(EXTRA) b.mk" gives a.mk and b.mk.
    for (std::string_view word : util::split_white(rest))
      if (is_variable_free(word)) refs.emplace(word);
  });
  // Source names come from tab-indented recipe lines only; the main.c in a rule head such as "app:
  // main.c" adds nothing.
  RECIPE_LINE_RE->for_each_match(text, [&](const util::RegexMatch& m) { add_source_names(base::capture_text(m, text), refs); });
  return refs;
}

}  // namespace

bool is_makefile(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return false;
  std::string lowered = util::unicode_lower(*name);
  return lowered == "makefile" || lowered == "gnumakefile" || lowered.ends_with(".mk") || lowered.ends_with(".mak") ||
         lowered.ends_with(".make");
}

bool is_cmake_file(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name && (*name == "CMakeLists.txt" || util::unicode_lower(*name).ends_with(".cmake"));
}

bool is_build_file(std::string_view path) { return is_makefile(path) || is_cmake_file(path); }

References extract_build_refs(std::string_view path, std::string_view text) {
  // Any path that is not CMake is read as a Makefile, so callers test is_build_file first.
  return is_cmake_file(path) ? cmake_refs(text) : makefile_refs(text);
}

EdgeMap BuildSystemEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const std::vector<const types::Fragment*> build_fragments = base::fragments_of(fragments, is_build_file);
  if (build_fragments.empty()) return {};
  // A stopped run keeps the links made so far (none when the index was cut).
  const base::StopCheck stop;
  // Built from all fragments, since a named file need not be a build file itself, and only after
  // the early return, which spares runs without build files the cost.
  base::FileIndex index = base::build_file_index(fragments, root);
  EdgeMap map;
  for (const types::Fragment* f : stop.each(build_fragments))
    for (const std::string& name : extract_build_refs(f->id.path_view(), f->content_view()))
      base::link_by_name(f->id, name, index, map, kWeight, kReverseFactor);
  return map;
}

std::vector<CandidateEntry> BuildSystemEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                             std::span<const CandidateEntry> candidates, Root root,
                                                             ContentCache& cache) const {
  References refs;
  bool any = false;
  for (const CandidateEntry& c : changed) {
    if (!is_build_file(c.path)) continue;
    // Set before the read: an unreadable build file still leads to the lookup, with whatever names
    // the others gave.
    any = true;
    std::optional<std::string> text = base::file_text(c.path, root, cache);
    if (!text) continue;
    References found = extract_build_refs(c.path, *text);
    refs.insert(found.begin(), found.end());
  }
  if (!any) return {};
  return base::discover_by_names(refs, changed, candidates, root);
}

}  // namespace tavolin::edges::config_edges::build_system
