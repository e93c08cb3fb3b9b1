/*
 * Runs read-only git commands and turns their output into values. A blob listing is made in two
 * steps: `ls-tree` text is cut into views, then each blob's size comes from the root's stored
 * table or from `cat-file` children. The views borrow the listing text, so that text has to live
 * until the entries have copied what they need. The finished listing of a whole revision is kept
 * in the request's budget and shared, while a listing restricted to paths is parsed on each call.
 * History queries turn a failure into an empty answer; content and listing queries hand the
 * GitError on.
 */
#include "git/queries.hpp"

#include <algorithm>
#include <functional>

#include "env/env.hpp"
#include "git/blob_sizes.hpp"
#include "git/checks.hpp"
#include "git/commit_text.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/process.hpp"
#include "resource/run_budget.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

// Pointers spare the copies that an initializer_list of strings would make. One refused revision
// refuses the whole set, and the callers then give their empty answer without starting git.
bool valid_revisions(std::initializer_list<const std::string*> revisions) {
  return std::all_of(revisions.begin(), revisions.end(), [](const std::string* rev) { return validate_rev_arg(*rev).ok(); });
}

// A fixed set keeps the split independent of the locale and is defined for negative char values
// too, which std::isspace is not.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Fields split at runs of blanks (git pads the size column).
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    // Trailing blanks leave `start` at the end of the text, so this test keeps an empty last field
    // out.
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

// A blob of the listing, cut out of its output in place.
struct ListedBlob {
  // Both views point into the listing's text and dangle once that string is gone.
  std::string_view path;
  std::string_view oid;
};

// "<mode> <type> <id>\t<path>" records; submodules and links left out.
std::vector<ListedBlob> listed_blobs(std::string_view listed) {
  std::vector<ListedBlob> blobs;
  while (!listed.empty()) {
    // Without a closing NUL, find gives npos and the minimum takes the whole rest as the last
    // record.
    const size_t end = std::min(listed.find('\0'), listed.size());
    const std::string_view record = listed.substr(0, end);
    // The bound matters for an unterminated last record, where end + 1 would pass the end and
    // remove_prefix would be undefined.
    listed.remove_prefix(std::min(listed.size(), end + 1));
    // The first tab ends the metadata. Later tabs belong to the path, which git leaves unquoted
    // under -z.
    const size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::vector<std::string_view> fields = fields_of(record.substr(0, tab));
    // A submodule has the type "commit", but a symbolic link is a "blob" too and shows only by its
    // mode, 120000.
    if (fields.size() < 3 || fields[1] != "blob" || fields[0] == "120000") continue;
    blobs.push_back({record.substr(tab + 1), fields[2]});
  }
  return blobs;
}

// A cat-file child starts in a few milliseconds and then finds some hundred
// object sizes per millisecond: a large tree's sizes are asked of several
// children side by side (18k blobs: 70 ms in one child, about 20 in eight).
constexpr size_t kIdsPerChild = 2048;
// The cap is reached at 16384 blobs (8 * 2048); beyond that the parts grow instead of their
// number.
constexpr size_t kMaxSizeChildren = 8;

// The sizes of the blobs [from, to), asked of one `cat-file --batch-check`;
// none for a blob missing from the object store (no size, as in ls-tree's
// own listing with sizes).
using BlobSizes = std::vector<std::optional<uint64_t>>;
// On success the answer has exactly to - from elements in the order of `blobs`, which lets the
// callers match sizes to blobs by position alone.
Result<BlobSizes, GitError> sizes_of(const std::string& root, const std::vector<ListedBlob>& blobs,
                                                 size_t from, size_t to) {
  std::string input;
  for (size_t i = from; i < to; ++i) input.append(blobs[i].oid).push_back('\n');
  platform::Command cmd = command(root);
  cmd.arg("cat-file").arg("--batch-check=%(objectsize)");
  auto fed = run_fed(std::move(cmd), std::move(input));
  if (!fed.ok()) return make_err(std::move(fed).error());
  const ChildOutput& output = fed->output;
  const std::vector<std::string> args = {"cat-file"};
  if (output.exit_code != 0 || fed->unfed) return make_err(command_failed_error(root, args, util::lossy_utf8(output.err)));
  BlobSizes sizes;
  for (std::string_view rest = output.out; !rest.empty();) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    // For a missing object git prints the id and "missing" instead of a number; that does not
    // parse, and the empty element holds the blob's place.
    sizes.push_back(env::parse_unsigned(rest.substr(0, end)));
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  // A lost or extra line would shift later sizes onto the wrong blobs, so a differing count fails
  // the whole part.
  if (sizes.size() != to - from) return make_err(command_failed_error(root, args, "error: sizes missing"));
  return sizes;
}

// The sizes of `blobs`, asked in parts side by side; none for a missing blob.
Result<BlobSizes, GitError> asked_sizes(const std::string& root, const std::vector<ListedBlob>& blobs) {
  // 100 blobs give 0, raised to 1 so that a child is still asked; 5000 give 2; 18000 give 8.
  const size_t parts = std::clamp<size_t>(blobs.size() / kIdsPerChild, 1, kMaxSizeChildren);
  // Each job writes only its own element and the vector is not resized, so the jobs need no lock
  // among themselves.
  std::vector<std::optional<Result<BlobSizes, GitError>>> answers(parts);
  // Read before the jobs start, so that each can open a ReadAheadScope of its own when the caller
  // is reading ahead.
  const bool ahead = reads_ahead();
  std::vector<std::function<void()>> jobs;
  for (size_t part = 0; part < parts; ++part) {
    jobs.emplace_back([&, part] {
      std::optional<ReadAheadScope> ahead_scope;
      if (ahead) ahead_scope.emplace();
      // Neighbouring parts compute their shared bound with the same formula, so no blob is skipped
      // or asked twice: 6145 blobs in 3 parts give [0, 2048), [2048, 4096) and [4096, 6145).
      answers[part] = sizes_of(root, blobs, blobs.size() * part / parts, blobs.size() * (part + 1) / parts);
    });
  }
  run_side_by_side(jobs);
  BlobSizes sizes;
  sizes.reserve(blobs.size());
  for (std::optional<Result<BlobSizes, GitError>>& answer : answers) {
    // Parts are joined in blob order, and the first failed one fails the whole answer, since a gap
    // would break the match by position.
    if (!answer->ok()) return make_err(std::move(*answer).error());
    sizes.insert(sizes.end(), answer->value().begin(), answer->value().end());
  }
  return sizes;
}

// The listed blobs with their sizes: those the root's size table knows from
// an earlier listing, the others asked of git (and the table then renewed).
Result<std::vector<LsTreeEntry>, GitError> sized_entries(const std::string& root, const std::vector<ListedBlob>& blobs) {
  // Sizes from an earlier listing stay valid because an object id stands for fixed content.
  const KnownSizes known = KnownSizes::load(root);
  BlobSizes sizes(blobs.size());
  std::vector<ListedBlob> unknown;
  // Maps a position in `unknown` back to one in `blobs`: with three blobs of which the second is
  // known it holds {0, 2}, so the second answer goes to sizes[2].
  std::vector<size_t> unknown_at;
  for (size_t i = 0; i < blobs.size(); ++i) {
    // The assignment is meant, and the test asks whether a size is present, so an empty blob with
    // the known size 0 is not asked again.
    if ((sizes[i] = known.find(blobs[i].oid))) continue;
    unknown.push_back(blobs[i]);
    unknown_at.push_back(i);
  }
  bool found_new = false;
  if (!unknown.empty()) {
    auto asked = asked_sizes(root, unknown);
    if (!asked.ok()) return make_err(std::move(asked).error());
    for (size_t k = 0; k < unknown.size(); ++k) {
      sizes[unknown_at[k]] = asked.value()[k];
      // Blobs that are merely missing do not count; otherwise a listing with one missing object
      // would store the table again each time.
      found_new = found_new || asked.value()[k].has_value();
    }
  }
  std::vector<LsTreeEntry> entries;
  entries.reserve(blobs.size());
  std::vector<std::pair<std::string_view, uint64_t>> table;
  for (size_t i = 0; i < blobs.size(); ++i) {
    if (!sizes[i]) continue;
    entries.push_back({pathutil::to_backslashes(root, blobs[i].path), std::string(blobs[i].oid), *sizes[i]});
    // Known sizes go in beside the new ones; an id shared by several paths appears once for each.
    table.emplace_back(blobs[i].oid, *sizes[i]);
  }
  if (found_new) store_blob_sizes(root, table);
  return entries;
}

// The listing without sizes below `paths`, kept for the request.
Result<std::string, GitError> listing_text(const AnalysedRevision& at, const std::vector<std::string>& paths) {
  // The revision stands before any "--", where git would read a leading dash as an option, so it
  // is checked before the arguments are built.
  if (auto valid = validate_rev_arg(at.revision); !valid.ok()) return make_err(std::move(valid).error());
  if (auto valid = validate_pathspecs(paths); !valid.ok()) return make_err(std::move(valid).error());
  std::vector<std::string> args = {"ls-tree", "-r", "-z", at.revision};
  if (!paths.empty()) {
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  // The listing, parse, corpus and impact stages each ask for it.
  return run_remembered(at.root, args);
}

Result<std::vector<LsTreeEntry>, GitError> listed_entries(const AnalysedRevision& at,
                                                          const std::vector<std::string>& paths) {
  auto listed = listing_text(at, paths);
  if (!listed.ok()) return make_err(std::move(listed).error());
  // These views borrow from `listed`, which stays alive until sized_entries has copied paths and
  // ids into its entries.
  const std::vector<ListedBlob> blobs = listed_blobs(listed.value());
  if (blobs.empty()) return std::vector<LsTreeEntry>{};
  return sized_entries(at.root, blobs);
}

}  // namespace

std::string commit_message(const std::string& root, const std::string& rev) {
  if (!valid_revisions({&rev})) return {};
  // The closing "--" makes git take `rev` as a revision even where a file has the same name.
  auto output = run_remembered(root, {"log", "-1", "--format=%s%n%b", rev, "--"});
  return output.ok() ? std::string(util::trim_white(output.value())) : std::string();
}

std::vector<std::string> commit_messages(const std::string& root, const std::string& base, const std::string& head) {
  if (!valid_revisions({&base, &head})) return {};
  // Messages span several lines, so each is ended by the byte 0x1E rather than told apart by
  // newlines.
  auto output = run_remembered(root, {"log", "--format=%B%x1e", "--max-count=" + std::to_string(MAX_COMMIT_MESSAGES),
                           base + ".." + head, "--"});
  if (!output.ok()) return {};
  return scan_commit_text(output.value(), MAX_MESSAGE_CHARS);
}

uint64_t count_commits(const std::optional<std::pair<std::string, std::string>>& range, const std::string& root) {
  if (!range || !valid_revisions({&range->first, &range->second})) return 0;
  auto output = run_remembered(root, {"rev-list", "--count", range->first + ".." + range->second, "--"});
  if (!output.ok()) return 0;
  return env::parse_unsigned(util::trim_white(output.value())).value_or(0);
}

std::optional<bool> index_differs_from_head(const std::string& root) {
  // Without --exit-code git diff exits with 0 whether or not something changed, so the answer is
  // read from whether the list is empty.
  auto staged = run_nul_list(root, {"diff", "--cached", "--name-only", "-z", "--no-renames", "--"});
  if (!staged.ok()) return std::nullopt;
  return !staged.value().empty();
}

Result<std::string, GitError> show_bytes(const std::string& root, const std::string& rev, const std::string& path) {
  if (auto valid = validate_rev_arg(rev); !valid.ok()) return make_err(std::move(valid).error());
  // Git's "<rev>:<path>" form: "HEAD" and "src\a.cpp" become "HEAD:src/a.cpp".
  const std::string spec = rev + ":" + pathutil::to_forward_slashes(util::lossy_utf8(path));
  platform::Command cmd = command(root);
  cmd.arg("show").arg(spec);
  auto output = spawn_and_collect(cmd);
  if (!output.ok()) return make_err(std::move(output).error());
  // A child that ran but failed still counts as collected output, so its exit code needs this
  // check of its own.
  if (output->exit_code != 0) return make_err(command_failed_error(root, {"show"}, util::lossy_utf8(output->err)));
  return std::move(output->out);
}

Result<std::string, GitError> show_text(const std::string& root, const std::string& rev, const std::string& path) {
  auto bytes = show_bytes(root, rev, path);
  if (!bytes.ok()) return make_err(std::move(bytes).error());
  // A replacement character can be longer than the bytes it replaces, so offsets here need not
  // match those in show_bytes.
  return util::lossy_utf8(bytes.value());
}

Result<std::string, GitError> untracked_files(const std::string& root, const std::vector<std::string>& pathspecs) {
  std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard", "-z"};
  if (!pathspecs.empty()) {
    args.emplace_back("--");
    args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  }
  return run_remembered(root, args);
}

Result<std::vector<std::string>, GitError> listed_blob_paths(const AnalysedRevision& at,
                                                            const std::vector<std::string>& paths) {
  // Uses the same listing text as ls_tree_sizes, so within a request the two can share one
  // `ls-tree` run.
  auto listed = listing_text(at, paths);
  if (!listed.ok()) return make_err(std::move(listed).error());
  std::vector<std::string> joined;
  for (const ListedBlob& blob : listed_blobs(listed.value())) joined.push_back(pathutil::to_backslashes(at.root, blob.path));
  return joined;
}

Result<std::optional<std::vector<LsTreeEntry>>, GitError> ls_tree_sizes(const AnalysedRevision* at,
                                                                       const std::vector<std::string>& paths) {
  // An absent list means the working tree is read; an empty list means the revision has no
  // matching blobs.
  if (at == nullptr) return std::optional<std::vector<LsTreeEntry>>();
  if (paths.empty()) {
    auto listing = revision_listing(at);
    if (!listing.ok()) return make_err(std::move(listing).error());
    // Copies the shared listing, since this caller gets a vector of its own; revision_listing
    // avoids that copy.
    return std::optional<std::vector<LsTreeEntry>>(*listing.value());
  }
  auto listed = listed_entries(*at, paths);
  if (!listed.ok()) return make_err(std::move(listed).error());
  return std::optional<std::vector<LsTreeEntry>>(std::move(listed).value());
}

// Each of the listing's callers parsed it again, tens of thousands of
// records each time; one that asks while another parses it waits for that
// parse.
namespace {

// The NUL, which no path can contain, keeps root and revision apart, so two different pairs cannot
// run together into one key.
std::string revision_listing_key(const AnalysedRevision& at) { return "revision listing\n" + at.root + '\0' + at.revision; }

}  // namespace

Result<LsTreeListing, GitError> revision_listing(const AnalysedRevision* at) {
  if (at == nullptr) return LsTreeListing();
  const resource::BudgetHandle budget = resource::current_budget();
  const std::string key = revision_listing_key(*at);
  auto remembered = [&]() -> LsTreeListing {
    if (!budget) return nullptr;
    // The budget hands the table back without its type; the cast holds because this key is used
    // only for vectors of LsTreeEntry.
    return std::static_pointer_cast<const std::vector<LsTreeEntry>>(budget->remembered_table(key));
  };
  if (LsTreeListing known = remembered()) return known;
  const InFlightRead parsing(key);
  // Asked again because another caller may have finished the parse while this one waited for
  // `parsing`.
  if (LsTreeListing known = remembered()) return known;
  auto listed = listed_entries(*at, {});
  // A failure is not remembered, so the next caller lists again.
  if (!listed.ok()) return make_err(std::move(listed).error());
  auto entries = std::make_shared<const std::vector<LsTreeEntry>>(std::move(listed).value());
  if (!budget) return LsTreeListing(std::move(entries));
  // Returns the pointer the budget gives back rather than the local one, so callers share the
  // table it holds.
  return std::static_pointer_cast<const std::vector<LsTreeEntry>>(budget->remember_table(key, std::move(entries)));
}

LsTreeListing known_revision_listing(const AnalysedRevision& at) {
  const resource::BudgetHandle& budget = resource::current_budget_ref();
  if (!budget) return nullptr;
  // Looks without an InFlightRead, so a listing still being parsed gives null at once instead of a
  // wait.
  return std::static_pointer_cast<const std::vector<LsTreeEntry>>(budget->remembered_table(revision_listing_key(at)));
}

}  // namespace tavolin::git
