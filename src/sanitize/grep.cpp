/*
 * Builds git grep command lines, runs them and turns the NUL-separated output into hits or file
 * names. A fixed-string search goes from its pattern arguments through run_grep to the line
 * parser, while a whole-word search is a file listing with extra flags. Both hand the sorted,
 * unique paths they found to withheld_paths and drop what it returns, leaving the rest in git's
 * order. An error from an argument check or from git ends the search in place of a result.
 */
#include "sanitize/grep.hpp"

#include <algorithm>
#include <unordered_set>

#include "env/env.hpp"
#include "git/checks.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "pathutil/pathutil.hpp"
#include "sanitize/secret_paths.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::sanitize {
namespace {

// Sorting comes first because std::unique removes equal neighbours only.
std::vector<std::string> sorted_unique(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

std::optional<GrepHit> hit_of(std::string_view line, std::string_view prefix) {
  const size_t first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view number = line.substr(first + 1, second - first - 1);
  if (number.empty()) return std::nullopt;
  auto value = env::parse_unsigned(number);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  std::string_view path = line.substr(0, first);
  if (!prefix.empty() && path.starts_with(prefix)) path.remove_prefix(prefix.size());
  return GrepHit{std::string(path), static_cast<uint32_t>(*value), std::string(line.substr(second + 1))};
}

std::vector<GrepHit> read_hits(std::string_view output, std::string_view prefix) {
  std::vector<GrepHit> hits;
  util::for_each_line(output, [&](std::string_view line) {
    if (auto hit = hit_of(line, prefix)) hits.push_back(std::move(*hit));
  });
  return hits;
}

}  // namespace

Result<GrepResult, git::GitError> grep_fixed_strings(const std::string& root, const std::vector<std::string>& words,
                                                     const std::optional<std::string>& rev) {
  // True for an empty list as well as for a list of empty words; an empty pattern would match
  // every line.
  if (std::all_of(words.begin(), words.end(), [](const std::string& word) { return word.empty(); }))
    return GrepResult{};
  // Kept in a named local because the list file must still exist when git runs below.
  PatternArgs patterns = grep_pattern_args(words);
  std::vector<std::string> args = {"grep", "-n", "-z", "-I", "-F"};
  args.insert(args.end(), patterns.args.begin(), patterns.args.end());
  // "--" after the revision, so a revision that names a file fails as a revision.
  if (rev) args.insert(args.end(), {*rev, "--"});
  return run_grep(root, args, rev);
}

PatternArgs grep_pattern_args(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  std::copy_if(words.begin(), words.end(), std::back_inserter(kept), [](const std::string& w) { return !w.empty(); });
  std::string listing;
  // One word to a line, as "-f" reads them: "foo", "" and "bar" become "foo", a line feed and
  // "bar".
  for (size_t i = 0; i < kept.size(); ++i) listing.append(i > 0 ? "\n" : "").append(kept[i]);
  PatternArgs patterns;
  patterns.file = git::temp_list_file(listing);
  if (patterns.file) {
    patterns.args = {"-f", util::lossy_utf8(patterns.file->path())};
    return patterns;
  }
  for (const std::string& word : kept) patterns.args.insert(patterns.args.end(), {"-e", word});
  return patterns;
}

// The revision is not added to the command here: the caller must already have put the same one in
// the arguments. The parameter serves to check it before git runs and to strip the "rev:" that git
// prints before each path of a tree.
Result<GrepResult, git::GitError> run_grep(const std::string& root, const std::vector<std::string>& args,
                                           const std::optional<std::string>& rev) {
  if (rev) {
    if (auto valid = git::validate_rev_arg(*rev); !valid.ok()) return make_err(std::move(valid).error());
  }
  auto output = git::run_bytes(root, args);
  if (!output.ok()) return make_err(std::move(output).error());
  GrepResult result;
  result.hits = read_hits(output.value(), rev ? *rev + ":" : std::string());
  std::vector<std::string> paths;
  for (const GrepHit& hit : result.hits) paths.push_back(hit.path);
  result.withheld = withheld_paths(root, sorted_unique(std::move(paths)));
  if (!result.withheld.empty()) {
    const std::unordered_set<std::string> dropped(result.withheld.begin(), result.withheld.end());
    std::erase_if(result.hits, [&](const GrepHit& hit) { return dropped.count(hit.path) > 0; });
  }
  return result;
}

Result<GrepFiles, git::GitError> grep_files(const std::string& root, const std::vector<std::string>& extra,
                                            const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"grep", "--untracked", "-l", "-z", "-I"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!paths.empty()) {
    if (auto valid = git::validate_pathspecs(paths); !valid.ok()) return make_err(std::move(valid).error());
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto output = git::run_bytes(root, args);
  if (!output.ok()) return make_err(std::move(output).error());
  std::vector<std::string> kept;
  for (std::string& piece : git::nul_pieces(output.value())) {
    // A name that does not stay inside the root is dropped here and appears in neither list.
    if (git::stays_inside(piece)) kept.push_back(std::move(piece));
  }
  GrepFiles result;
  // Passes a copy, since the loop below still needs the names in git's order.
  result.withheld = withheld_paths(root, sorted_unique(kept));
  const std::unordered_set<std::string> dropped(result.withheld.begin(), result.withheld.end());
  for (const std::string& path : kept) {
    // Names are compared while still root-relative, the form the withheld list uses, and joined to
    // the root afterwards.
    if (dropped.count(path) == 0) result.files.push_back(pathutil::to_backslashes(root, path));
  }
  return result;
}

Result<GrepFiles, git::GitError> grep_word_args(const std::string& root, const std::string& word,
                                                const std::vector<std::string>& paths) {
  // The "-e" keeps a word that begins with a dash, such as "-v", from being read as an option.
  return grep_files(root, {"-w", "-F", "-e", word}, paths);
}

}  // namespace tavolin::sanitize
