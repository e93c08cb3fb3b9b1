/*
 * Turns a run's deleted and renamed paths into targets, greps the tree for words drawn from them,
 * and keeps the hit lines where a token resolves to a target. Each hit first passes the filters
 * for renamed files and for lines the change itself added, then best_pair ranks its tokens through
 * resolve_relative_path. stale_references holds targets and hits for the whole scan, because the
 * helpers hand back pointers and views instead of copies. find_stale_references supplies the
 * tracked files and stores the outcome in the report.
 */
#include "impact/stale_references.hpp"

#include <map>
#include <set>
#include <unordered_map>

#include "bindings/module_resolution.hpp"
#include "git/range.hpp"
#include "impact/caller_evidence.hpp"
#include "pathutil/pathutil.hpp"
#include "sanitize/grep.hpp"
#include "util/text.hpp"

namespace tavolin::impact {

// The middle class demands one letter, digit, "_" or "$", so bare punctuation such as "../" is no
// token. Spaces, quotes, colons and brackets end a token.
constinit const util::Lazy<util::Regex> PATH_TOKEN_REGEX(
    [] { return util::Regex(R"([A-Za-z0-9_./@~$+-]*[A-Za-z0-9_$][A-Za-z0-9_./@~$+-]*)"); });

namespace {

// One past the worst real rank, so any real match beats a fresh BestPair and a non-match never
// replaces it.
constexpr uint8_t kNoMatch = 4;
constexpr uint64_t kPerTarget = 8;
constexpr size_t kInAll = 24;

std::string_view name_of(std::string_view path) {
  const size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Looks for the extension in the last component only, so a dot in a directory name cuts nothing;
// the extra 1 removes the dot itself.
std::string without_extension(std::string_view path) {
  const std::string_view name = name_of(path);
  const auto extension = pathutil::file_extension(name);
  if (!extension) return std::string(path);
  return std::string(path.substr(0, path.size() - extension->size() - 1));
}

// The parts are views into `path`, which must outlive them. Empty components are kept: "a//b"
// gives three parts, and an empty path gives one.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string_view>& parts, size_t from, char separator) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out.push_back(separator);
    out.append(parts[i]);
  }
  return out;
}

// "..util.helpers" in src/app/main.py: a Python relative module, one dot
// for the file's own package.
bool names_relative_module(std::string_view tok, std::string_view dir, std::string_view stemmed) {
  const size_t dots = tok.find_first_not_of('.');
  if (dots == 0 || dots == std::string_view::npos || tok.find('/') != std::string_view::npos) return false;
  std::string base(dir);
  // Starts at 1 because the first dot stays in the file's own directory: "..util.helpers" in
  // src/app/main.py climbs once to src and gives src/util/helpers.
  for (size_t up = 1; up < dots; ++up) base = std::string(bindings::parent_dir(base));
  std::string rest(tok.substr(dots));
  std::replace(rest.begin(), rest.end(), '.', '/');
  const std::string module = bindings::normalize_path(base + "/" + rest);
  // The second form lets a package name match its removed __init__ file.
  return module == stemmed || module + "/__init__" == stemmed;
}

// util.helpers, util.helpers.x or util/helpers for src/util/helpers.py.
bool names_module_tail(std::string_view tok, std::string_view s, std::string_view stemmed) {
  const std::vector<std::string_view> parts = components_of(stemmed);
  // Starts at two components, since a lone last one such as "helpers" would match ordinary words.
  // For src/util/helpers it tries "util.helpers", then "src.util.helpers".
  for (size_t j = 2; j <= parts.size(); ++j) {
    const std::string dotted = joined(parts, parts.size() - j, '.');
    if (tok == dotted || tok.starts_with(dotted + ".") || s == joined(parts, parts.size() - j, '/')) return true;
  }
  return false;
}

struct BestPair {
  uint8_t rank = kNoMatch;
  const StaleTarget* target = nullptr;
};

// Ties on rank go to the longer path, then to path and kind in byte order, so the winner does not
// depend on the order of the targets.
bool better(uint8_t rank, const StaleTarget& target, const BestPair& best) {
  if (best.target == nullptr || rank != best.rank) return rank < best.rank;
  if (target.path.size() != best.target->path.size()) return target.path.size() > best.target->path.size();
  if (target.path != best.target->path) return target.path < best.target->path;
  return target.kind < best.target->kind;
}

std::vector<StaleTarget> targets_of(const pipeline::ScoredState& run) {
  std::vector<StaleTarget> targets;
  for (const std::string& path : run.deleted_files) targets.push_back({path, "deleted"});
  for (const auto& [old_path, new_path] : run.renamed_files) targets.push_back({old_path, "renamed to " + new_path});
  return targets;
}

std::vector<std::string> search_words(const std::vector<StaleTarget>& targets) {
  std::set<std::string> words;
  for (const StaleTarget& target : targets) {
    words.insert(target.path);
    words.insert(std::string(name_of(target.path)));
    // An import like "util.helpers" holds no "helpers.py", so code files are also searched by
    // stem; other files must be named with their extension.
    if (is_code_extension(target.path)) words.insert(std::string(pathutil::file_stem(name_of(target.path))));
  }
  return {words.begin(), words.end()};
}

// Judges only how the line starts, so code with a trailing comment is still code. The space in "*
// " keeps a dereference like "*p = 1" from counting as a comment.
bool is_comment_line(std::string_view text) {
  const std::string_view rest = util::trim_white_start(text);
  return rest.starts_with("#") || rest.starts_with("//") || rest.starts_with("/*") || rest.starts_with("* ") ||
         rest == "*";
}

// A line the change itself added counts only as live code, never as a comment or a document.
bool added_line_counts(const sanitize::GrepHit& hit) {
  return is_code_extension(hit.path) && !is_comment_line(hit.text);
}

BestPair best_pair(const sanitize::GrepHit& hit, const std::vector<StaleTarget>& targets,
                   const std::unordered_set<std::string>& tracked_names) {
  BestPair best;
  PATH_TOKEN_REGEX->for_each_match(hit.text, [&](const util::RegexMatch& match) {
    const std::string_view token = std::string_view(hit.text).substr(match.start, match.end - match.start);
    for (const StaleTarget& target : targets) {
      if (target.path == hit.path) continue;
      const uint8_t rank = resolve_relative_path(token, hit.path, target.path, tracked_names);
      // Points into `targets`, which must stay alive and unchanged while the result is used.
      if (better(rank, target, best)) best = {rank, &target};
    }
  });
  return best;
}

}  // namespace

uint8_t resolve_relative_path(std::string_view token, std::string_view referring, std::string_view target,
                              const std::unordered_set<std::string>& tracked_names) {
  // Drops the full stop of a sentence, as in "see docs/a.md."
  std::string_view tok = token;
  while (tok.ends_with('.')) tok.remove_suffix(1);
  std::string_view s = tok;
  while (s.starts_with("./")) s.remove_prefix(2);
  const std::string_view dir = bindings::parent_dir(referring);
  const std::string stemmed = without_extension(target);
  const std::string_view name = name_of(target);
  // The suffix test accepts a path behind a prefix, such as "$ROOT/src/a.py" for src/a.py; the
  // added "/" keeps "mysrc/a.py" from matching.
  if (s == target || tok.ends_with("/" + std::string(target))) return 0;
  if (tok.find('/') != std::string_view::npos) {
    const std::string resolved = bindings::normalize_path(std::string(dir) + "/" + std::string(tok));
    if (resolved == target || resolved == stemmed) return 1;
  }
  if (names_relative_module(tok, dir, stemmed)) return 1;
  if (names_module_tail(tok, s, stemmed)) return 2;
  // A name without a dot could be any plain word, and one that a tracked file shares may mean that
  // file, so neither counts.
  if (name.find('.') != std::string_view::npos && !tracked_names.contains(std::string(name)) && s == name) return 3;
  return kNoMatch;
}

using LineKey = std::pair<std::string_view, std::string_view>;  // path, trimmed line

// The hits' lines that the change itself added to their files, found by one
// walk over the added lines: the hits are few, the added lines may be millions.
std::set<LineKey> added_hit_lines(const pipeline::ScoredState& run, const std::vector<sanitize::GrepHit>& hits) {
  std::set<LineKey> asked;
  for (const sanitize::GrepHit& hit : hits) asked.emplace(hit.path, util::trim_white(hit.text));
  std::set<LineKey> added;
  for (const change_class::ChangeRun& hunk : run.diff_files) {
    for (std::string_view line : hunk.added) {
      // Matches by path and trimmed text, not by line number, so an equal line elsewhere in the
      // same file counts as added too. The returned keys view the run's data, not the hits.
      const LineKey key{hunk.path, util::trim_white(line)};
      if (asked.contains(key)) added.insert(key);
    }
  }
  return added;
}

std::optional<std::string> head_revision(const std::optional<std::string>& range_text) {
  if (!range_text) return std::nullopt;
  auto sides = git::split_range(*range_text);
  // Tests the text itself, so "A.." and "A..." give none whatever the split made of the empty
  // side.
  if (!sides || util::trim_white(*range_text).ends_with("..")) return std::nullopt;
  return sides->second;
}

StaleReferences stale_references(const pipeline::ScoredState& run, const std::optional<std::string>& range_text,
                                 const std::vector<std::string>& tracked) {
  StaleReferences found;
  const std::vector<StaleTarget> targets = targets_of(run);
  if (targets.empty()) return found;
  std::unordered_set<std::string> tracked_names;
  for (const std::string& path : tracked) tracked_names.insert(std::string(name_of(path)));
  auto search = sanitize::grep_fixed_strings(run.root, search_words(targets), head_revision(range_text));
  if (!search.ok()) {
    run.budget->record_limit(resource::LimitReason::ReadFailed);
    return found;
  }
  run.budget->note_paths(search->withheld);
  std::unordered_set<std::string> renamed_to;
  for (const auto& rename : run.renamed_files) renamed_to.insert(rename.second);
  const std::set<LineKey> added = added_hit_lines(run, search->hits);
  std::unordered_map<std::string, uint64_t> kept_per_target;
  for (const sanitize::GrepHit& hit : search->hits) {
    if (!run.budget->poll()) break;
    if (renamed_to.contains(hit.path)) continue;
    if (added.contains({hit.path, util::trim_white(hit.text)}) && !added_line_counts(hit)) continue;
    const BestPair best = best_pair(hit, targets, tracked_names);
    if (best.rank == kNoMatch) continue;
    uint64_t& kept = kept_per_target[best.target->path];
    // Past a limit the scan goes on just to count: a ninth reference to one target, or a 25th in
    // all, adds to `omitted`.
    if (kept >= kPerTarget || found.references.size() >= kInAll) {
      ++found.omitted;
      continue;
    }
    ++kept;
    found.references.push_back(StaleReference{hit.path, hit.line, best.target->path, best.target->kind});
  }
  return found;
}

void find_stale_references(const AnalysisContext& context, ImpactReport& report) {
  const pipeline::ScoredState& run = *context.state;
  auto tracked = tracked_files(run.budget->blob_reader(), run.root);
  // A failed listing does not end the search: it runs with an empty list, in which no file name
  // counts as shared.
  if (!tracked.ok()) run.budget->record_limit(resource::LimitReason::ReadFailed);
  StaleReferences found =
      stale_references(run, context.range_text, tracked.ok() ? tracked.value() : std::vector<std::string>{});
  report.stale_references = std::move(found.references);
  report.stale_references_omitted = found.omitted;
}

}  // namespace tavolin::impact
