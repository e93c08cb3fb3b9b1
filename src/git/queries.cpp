#include "git/queries.hpp"

#include <algorithm>

#include "env/env.hpp"
#include "git/checks.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "graph/pathutil.hpp"
#include "pipeline/commit_text.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::git {
namespace {

bool valid_revisions(std::initializer_list<const std::string*> revisions) {
  return std::all_of(revisions.begin(), revisions.end(), [](const std::string* rev) { return validate_rev_arg(*rev).ok(); });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Fields split at runs of blanks (git pads the size column).
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

std::optional<LsTreeEntry> ls_tree_entry(std::string_view record, const std::string& root) {
  const size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields = fields_of(record.substr(0, tab));
  if (fields.size() < 4) return std::nullopt;
  auto size = env::parse_unsigned(fields[3]);
  if (!size || fields[1] != "blob" || fields[0] == "120000") return std::nullopt;
  return LsTreeEntry{pathutil::to_backslashes(root, record.substr(tab + 1)), std::string(fields[2]), *size};
}

// The listing's blob entries, each record cut out of the output in place.
std::vector<LsTreeEntry> listed_entries(std::string_view listed, const std::string& root) {
  std::vector<LsTreeEntry> entries;
  while (!listed.empty()) {
    const size_t end = std::min(listed.find('\0'), listed.size());
    if (end > 0) {
      if (auto entry = ls_tree_entry(listed.substr(0, end), root)) entries.push_back(std::move(*entry));
    }
    listed.remove_prefix(std::min(listed.size(), end + 1));
  }
  return entries;
}

Result<std::string, GitError> listed_output(const source::SourceReader& reader, const std::vector<std::string>& paths) {
  if (auto valid = validate_rev_arg(reader.revision); !valid.ok()) return make_err(std::move(valid).error());
  if (auto valid = validate_pathspecs(paths); !valid.ok()) return make_err(std::move(valid).error());
  std::vector<std::string> args = {"ls-tree", "-r", "-z", "-l", reader.revision};
  if (!paths.empty()) {
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  // The listing, parse, corpus and impact stages each ask for it.
  return run_remembered(reader.root, args);
}

}  // namespace

std::string commit_message(const std::string& root, const std::string& rev) {
  if (!valid_revisions({&rev})) return {};
  auto output = run_remembered(root, {"log", "-1", "--format=%s%n%b", rev, "--"});
  return output.ok() ? std::string(util::trim_white(output.value())) : std::string();
}

std::vector<std::string> commit_messages(const std::string& root, const std::string& base, const std::string& head) {
  if (!valid_revisions({&base, &head})) return {};
  auto output = run_remembered(root, {"log", "--format=%B%x1e", "--max-count=" + std::to_string(MAX_COMMIT_MESSAGES),
                           base + ".." + head, "--"});
  if (!output.ok()) return {};
  return pipeline::scan_commit_text(output.value(), MAX_MESSAGE_CHARS);
}

uint64_t count_commits(const std::optional<std::pair<std::string, std::string>>& range, const std::string& root) {
  if (!range || !valid_revisions({&range->first, &range->second})) return 0;
  auto output = run_remembered(root, {"rev-list", "--count", range->first + ".." + range->second, "--"});
  if (!output.ok()) return 0;
  return env::parse_unsigned(util::trim_white(output.value())).value_or(0);
}

std::optional<bool> index_differs_from_head(const std::string& root) {
  auto staged = run_nul_list(root, {"diff", "--cached", "--name-only", "-z", "--no-renames", "--"});
  if (!staged.ok()) return std::nullopt;
  return !staged.value().empty();
}

Result<std::string, GitError> show_bytes(const std::string& root, const std::string& rev, const std::string& path) {
  if (auto valid = validate_rev_arg(rev); !valid.ok()) return make_err(std::move(valid).error());
  const std::string spec = rev + ":" + pathutil::to_forward_slashes(util::lossy_utf8(path));
  platform::Command cmd = command(root);
  cmd.arg("show").arg(spec);
  auto output = spawn_and_collect(cmd);
  if (!output.ok()) return make_err(std::move(output).error());
  if (output->exit_code != 0) return make_err(command_failed_error(root, {"show"}, util::lossy_utf8(output->err)));
  return std::move(output->out);
}

Result<std::string, GitError> show_text(const std::string& root, const std::string& rev, const std::string& path) {
  auto bytes = show_bytes(root, rev, path);
  if (!bytes.ok()) return make_err(std::move(bytes).error());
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

Result<std::optional<std::vector<LsTreeEntry>>, GitError> ls_tree_sizes(const source::SourceReader* reader,
                                                                       const std::vector<std::string>& paths) {
  if (reader == nullptr) return std::optional<std::vector<LsTreeEntry>>();
  if (paths.empty()) {
    auto listing = revision_listing(reader);
    if (!listing.ok()) return make_err(std::move(listing).error());
    return std::optional<std::vector<LsTreeEntry>>(*listing.value());
  }
  auto listed = listed_output(*reader, paths);
  if (!listed.ok()) return make_err(std::move(listed).error());
  return std::optional<std::vector<LsTreeEntry>>(listed_entries(listed.value(), reader->root));
}

// Each of the listing's callers parsed it again, tens of thousands of
// records each time; one that asks while another parses it waits for that
// parse.
Result<LsTreeListing, GitError> revision_listing(const source::SourceReader* reader) {
  if (reader == nullptr) return LsTreeListing();
  const resource::BudgetHandle budget = resource::current_budget();
  const std::string key = "revision listing\n" + reader->root + '\0' + reader->revision;
  auto remembered = [&]() -> LsTreeListing {
    if (!budget) return nullptr;
    return std::static_pointer_cast<const std::vector<LsTreeEntry>>(budget->remembered_table(key));
  };
  if (LsTreeListing known = remembered()) return known;
  const InFlightRead parsing(key);
  if (LsTreeListing known = remembered()) return known;
  auto listed = listed_output(*reader, {});
  if (!listed.ok()) return make_err(std::move(listed).error());
  auto entries = std::make_shared<const std::vector<LsTreeEntry>>(listed_entries(listed.value(), reader->root));
  if (!budget) return LsTreeListing(std::move(entries));
  return std::static_pointer_cast<const std::vector<LsTreeEntry>>(budget->remember_table(key, std::move(entries)));
}

}  // namespace tavolin::git
