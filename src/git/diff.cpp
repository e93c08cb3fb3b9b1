/*
 * Runs git diff and reads its output as hunks, names, renames or patch text. The queries go
 * through run_diff, which has diff_command check the range and paths before any diff is run, then
 * picks a remembered run or one on a copy of the index. The readers depend on the options their
 * query passes: zero context for hunks, NUL-ended fields for names and renames. Paths of hunks and
 * changed names are joined to the root and dropped when they would leave it, while rename pairs
 * stay as git printed them.
 */
#include "git/diff.hpp"

#include "env/env.hpp"
#include "git/checks.hpp"
#include "git/range.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/canonical_path.hpp"
#include "util/lines.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

const util::Regex& hunk_header() {
  static const util::Regex re(R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)");
  return re;
}

const util::Regex& allowed_revision() {
  static const util::Regex re(
      R"(^[a-zA-Z0-9_.^~/@{}#+%,=][a-zA-Z0-9_.^~/@{}#+%,=\-]*(\.\.\.?([a-zA-Z0-9_.^~/@{}#+%,=][a-zA-Z0-9_.^~/@{}#+%,=\-]*)?)?$)");
  return re;
}

// A submodule counts as changed by its checked-out commit alone and shows as
// its two commit ids: looking into its work tree, or diffing inside it, would
// run the filters and external diff of the submodule's own configuration.
const std::vector<std::string>& template_options() {
  // The fixed prefixes are the ones diff_header_path looks for, whatever the user's configuration
  // sets; zero inter-hunk context likewise keeps neighbouring hunks from being merged.
  static const std::vector<std::string> options = {
      "diff", "--no-textconv", "--no-ext-diff", "--no-color", "--src-prefix=a/", "--dst-prefix=b/",
      "--inter-hunk-context=0", "--ignore-submodules=dirty", "--submodule=short"};
  return options;
}

// A text without the separator gives one piece, and "a.." split at ".." gives "a" and "". The
// pieces are views into `text`, and the separator must not be empty, or the loop would never
// advance.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

Status<GitError> check_range(const std::string& range) {
  const std::string_view t = util::trim_white(range);
  auto invalid = [&] { return make_err(GitError::invalid_range(range)); };
  if (!t.empty() && (t[0] == '.' || t[0] == '/')) return invalid();
  if (!allowed_revision().matches_anywhere(t)) return invalid();
  // "..." contains "..", so it is looked for first: "a...b" split at ".." would give "a" and ".b".
  const std::string_view op = t.find("...") != std::string_view::npos ? "..." : "..";
  for (std::string_view piece : split_at(t, op)) {
    // The pattern accepts "a..-b" as one run of allowed characters; checking the piece "-b" by
    // itself is what refuses it. An empty end, as in "main..", passes, since git reads it as HEAD.
    if (!piece.empty() && !validate_rev_arg(piece).ok()) return invalid();
  }
  return Unit{};
}

std::optional<uint32_t> parse_u32(std::optional<std::string_view> text) {
  // Only a count can be absent, and git omits it when it is 1: "@@ -5 +7,2 @@" is old 5,1 and new
  // 7,2. A number that does not fit 32 bits gives none, and hunk_of then drops the hunk.
  if (!text) return 1;
  auto value = env::parse_unsigned(*text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// The path of a file section's hunks, made once for all of them: a patch may
// hold a file's path in hundreds of thousands of hunks.
class SectionPath {
 public:
  void set(DiffSide side, std::optional<std::string> path) {
    (side == DiffSide::Old ? old_path_ : new_path_) = std::move(path);
    shared_.reset();
  }
  void reset() {
    old_path_.reset();
    new_path_.reset();
    shared_.reset();
  }
  bool known() const { return old_path_ || new_path_; }
  // Needs known() to be true, since the old path is read unchecked when there is no new one. set()
  // clears the cached text, so the next hunk gets the path of the latest header.
  const SharedText& shared() {
    if (!shared_) shared_ = make_shared_text(new_path_ ? *new_path_ : *old_path_);
    return shared_;
  }

 private:
  std::optional<std::string> old_path_, new_path_;
  SharedText shared_;
};

std::optional<DiffHunk> hunk_of(std::string_view line, SectionPath& path) {
  auto m = hunk_header().find(line);
  if (!m || !path.known()) return std::nullopt;
  auto old_start = parse_u32(m->group(line, 1)), old_count = parse_u32(m->group(line, 2));
  auto new_start = parse_u32(m->group(line, 3)), new_count = parse_u32(m->group(line, 4));
  if (!old_start || !old_count || !new_start || !new_count) return std::nullopt;
  return DiffHunk{path.shared(), *new_start, *new_count, *old_start, *old_count};
}

// Kept for the request: the change collection asks some diffs more than once,
// and one request sees one state of the work tree.
Result<std::string, GitError> run_diff(const std::string& root, const std::vector<std::string>& extra,
                                       const OptionalRange& range, const Paths& paths) {
  auto args = diff_command(extra, range, paths);
  if (!args.ok()) return make_err(std::move(args).error());
  if (!reads_work_tree(range)) return run_remembered(root, args.value());
  std::string key = "git diff of the work tree\n" + root;
  // A NUL before each argument keeps different lists apart in the key: "ab", "c" and "a", "bc"
  // would otherwise share one.
  for (const std::string& arg : args.value()) key.append(1, '\0').append(arg);
  return remembered_output(key, [&] { return run_on_index_copy(root, args.value()); });
}

// `extra` must hold "-z" and "--name-only", because the output is cut at NULs and each piece is
// taken as a path.
Result<std::vector<std::string>, GitError> changed_names(const std::string& root, std::vector<std::string> extra,
                                                         const OptionalRange& range, const Paths& paths) {
  auto output = run_diff(root, extra, range, paths);
  if (!output.ok()) return make_err(std::move(output).error());
  std::vector<std::string> kept;
  for (const std::string& name : nul_pieces(output.value())) {
    if (stays_inside(name)) kept.push_back(pathutil::to_backslashes(root, name));
  }
  return kept;
}

// The candidate path of a "--- a/" / "+++ b/" header, plain or quoted.
std::optional<std::string> header_candidate(std::string_view line, std::string_view marker, char prefix) {
  const std::string plain = std::string(marker) + prefix + "/";
  if (line.size() >= 6 && line.starts_with(plain)) return std::string(util::trim_white(line.substr(6)));
  const std::string quoted = std::string(marker) + "\"" + prefix + "/";
  if (line.size() >= 7 && line.starts_with(quoted)) {
    // The prefix sits inside the quotes, so the text is unquoted first and the prefix removed
    // after: `--- "a/caf\303\251"` becomes "a/café", then "café".
    std::string unquoted = unquote_path(util::trim_white(line.substr(4)));
    if (unquoted.size() >= 2 && unquoted[0] == prefix && unquoted[1] == '/') unquoted.erase(0, 2);
    return unquoted;
  }
  return std::nullopt;
}

int octal_digit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// Zero means "not a single-letter escape"; it is free to serve as that mark because a path cannot
// hold a NUL byte.
char escaped_control(char c) {
  switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 't': return 9;
    case 'n': return 10;
    case 'v': return 11;
    case 'f': return 12;
    case 'r': return 13;
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
  }
}

}  // namespace

bool reads_work_tree(const OptionalRange& range) { return !range || range->find("..") == std::string::npos; }

Result<std::vector<std::string>, GitError> diff_command(const std::vector<std::string>& extra,
                                                        const std::optional<std::string>& range,
                                                        const std::vector<std::string>& paths) {
  std::vector<std::string> args = template_options();
  args.insert(args.end(), extra.begin(), extra.end());
  if (range) {
    if (auto checked = check_range(*range); !checked.ok()) return make_err(std::move(checked).error());
    args.push_back(*range);
  }
  if (auto checked = validate_pathspecs(paths); !checked.ok()) return make_err(std::move(checked).error());
  // Always "--" after a range, so a range that names a file fails as a revision
  // instead of being read as a path.
  if (range || !paths.empty()) args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

Result<std::vector<DiffHunk>, GitError> diff_hunks(const std::string& root, const OptionalRange& range,
                                                   const Paths& paths) {
  auto text = run_diff(root, {"--unified=0", "-M"}, range, paths);
  if (!text.ok()) return make_err(std::move(text).error());
  std::vector<DiffHunk> hunks;
  SectionPath path;
  util::for_each_line(text.value(), [&](std::string_view line) {
    // A new section forgets the paths of the last one, so a section whose headers are missing or
    // refused gives no hunks instead of hunks under the wrong file.
    if (line.size() >= 11 && line.starts_with("diff --git ")) {
      path.reset();
    } else if (auto header = diff_header_path(line, root)) {
      path.set(header->side, std::move(header->path));
    } else if (auto hunk = hunk_of(line, path)) {
      hunks.push_back(std::move(*hunk));
    }
    return true;
  });
  return hunks;
}

Result<std::string, GitError> diff_text(const std::string& root, const OptionalRange& range, const Paths& paths) {
  return run_diff(root, {"--unified=3"}, range, paths);
}

Result<std::vector<std::pair<std::string, std::string>>, GitError> diff_renames(const std::string& root,
                                                                               const OptionalRange& range,
                                                                               const Paths& paths) {
  auto text = run_diff(root, {"--diff-filter=R", "--name-status", "-M", "-z"}, range, paths);
  if (!text.ok()) return make_err(std::move(text).error());
  // The length is spelled out because "\0" alone would make an empty view, on which split_at would
  // never end.
  std::vector<std::string_view> pieces = split_at(text.value(), std::string_view("\0", 1));
  std::vector<std::pair<std::string, std::string>> pairs;
  // A rename takes three pieces: "R090", "a.c", "b.c" gives the pair (a.c, b.c) and moves on by 3.
  // The empty piece after the last NUL is skipped, and a record cut short adds no pair.
  for (size_t i = 0; i < pieces.size();) {
    if (pieces[i].empty() || pieces[i][0] != 'R') {
      ++i;
      continue;
    }
    if (i + 2 < pieces.size() && !pieces[i + 1].empty() && !pieces[i + 2].empty())
      pairs.emplace_back(pieces[i + 1], pieces[i + 2]);
    i += 3;
  }
  return pairs;
}

Result<std::vector<std::string>, GitError> diff_changed_names(const std::string& root, const OptionalRange& range,
                                                              const Paths& paths) {
  return changed_names(root, {"--name-only", "-M", "-z"}, range, paths);
}

Result<std::set<std::string>, GitError> diff_deleted_names(const std::string& root, const OptionalRange& range,
                                                           const Paths& paths) {
  // With "-M" the old name of a detected rename is not a deletion, so it stays out of this set.
  auto names = changed_names(root, {"--diff-filter=D", "--name-only", "-M", "-z"}, range, paths);
  if (!names.ok()) return make_err(std::move(names).error());
  return std::set<std::string>(names->begin(), names->end());
}

std::optional<HeaderPath> diff_header_path(std::string_view line, const std::string& root) {
  // A /dev/null side is a header with no path, unlike the empty result for other lines: diff_hunks
  // must see it to fall back to the old path of a deleted file.
  if (line.size() >= 13 && line.starts_with("--- /dev/null")) return HeaderPath{DiffSide::Old, std::nullopt};
  if (line.size() >= 13 && line.starts_with("+++ /dev/null")) return HeaderPath{DiffSide::New, std::nullopt};
  DiffSide side = DiffSide::Old;
  std::optional<std::string> candidate = header_candidate(line, "--- ", 'a');
  if (!candidate) {
    side = DiffSide::New;
    candidate = header_candidate(line, "+++ ", 'b');
  }
  if (!candidate) return std::nullopt;
  std::optional<std::string> resolved = resolve_repo_path(root, *candidate);
  if (!resolved) return std::nullopt;
  return HeaderPath{side, std::move(resolved)};
}

std::string unquote_path(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string bytes;
  for (size_t i = 0; i < inner.size();) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      if (char control = escaped_control(inner[i + 1])) {
        bytes += control;
        i += 2;
        continue;
      }
      // All three digits must be there. A backslash that starts no known escape, or ends the text,
      // is copied as it stands.
      if (i + 3 < inner.size() && octal_digit(inner[i + 1]) >= 0 && octal_digit(inner[i + 2]) >= 0 &&
          octal_digit(inner[i + 3]) >= 0) {
        // "\303" is 3 * 64 + 0 * 8 + 3 = 195; the remainder keeps values above 255, such as
        // "\777", within one byte.
        const int value = octal_digit(inner[i + 1]) * 64 + octal_digit(inner[i + 2]) * 8 + octal_digit(inner[i + 3]);
        bytes += static_cast<char>(value % 256);
        i += 4;
        continue;
      }
    }
    bytes += inner[i++];
  }
  // Decoded only once all bytes are gathered, since one character may span several escapes:
  // "\303\251" is the single character "é".
  return util::lossy_utf8(bytes);
}

std::optional<std::string> resolve_repo_path(const std::string& root, std::string_view relative) {
  if (relative.starts_with('/')) return std::nullopt;
  for (std::string_view part : split_at(relative, "/")) {
    // Whole components are compared, so a name such as "a..b" is still accepted.
    if (part == "..") return std::nullopt;
  }
  std::string joined = pathutil::to_backslashes(root, relative);
  auto canonical_joined = platform::canonicalize_without_verbatim_prefix(joined);
  // Canonical paths have their links resolved, so a link inside the root that leads out of it is
  // refused here, which the test for ".." cannot see.
  if (canonical_joined.ok()) {
    auto canonical_root = platform::canonicalize_without_verbatim_prefix(root);
    if (!relative_under(canonical_joined.value(), canonical_root.ok() ? canonical_root.value() : root))
      return std::nullopt;
  }
  // The joined path is returned, not the canonical one, so a file reached through a link keeps the
  // name git gave it.
  return joined;
}

}  // namespace tavolin::git
