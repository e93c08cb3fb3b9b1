#include "impact/parse_status.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bindings/reference.hpp"
#include "impact/caller_evidence.hpp"
#include "languages/detection.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/symbol_targeting.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"
#include "source/source_text.hpp"

namespace tavolin::impact {
namespace {

// Fragments filed between the quiet polls.
constexpr uint64_t kFragmentsPerCheck = 1024;

// Relative path -> whether the file has a fragment of a definition kind.
std::unordered_map<std::string, bool> definition_flags(const pipeline::ScoredState& run) {
  std::unordered_map<std::string, bool> flags;
  // A file's fragments mostly lie in a row: a path is made relative once per row.
  std::string_view last_path;
  bool* flag = nullptr;
  for (size_t i = 0; i < run.fragments.size() && resource::check_every(i, kFragmentsPerCheck); ++i) {
    const types::Fragment& fragment = run.fragments[i];
    if (!flag || fragment.id.path_view() != last_path) {
      last_path = fragment.id.path_view();
      flag = &flags[bindings::relative_path(run.root, last_path)];
    }
    *flag = *flag || types::is_definition_kind(fragment.kind);
  }
  return flags;
}

std::unordered_set<std::string> too_large_paths(const pipeline::ScoredState& run) {
  std::unordered_set<std::string> paths;
  for (const auto& [path, reason] : run.budget->limited_files())
    if (reason == resource::LimitReason::FileTooLarge) paths.insert(bindings::relative_path(run.root, path));
  return paths;
}

FileParseStatus status_of(std::string path, std::string_view reason, std::vector<uint32_t> lines) {
  std::optional<std::string> language;
  if (auto name = languages::language_for_path(path)) language = std::string(*name);
  return FileParseStatus{std::move(path), std::move(language), std::string(reason), std::move(lines)};
}

// The parse check of `relative`, its text read at `read_at`.
std::optional<FileParseStatus> checked(const pipeline::ScoredState& run, const std::string& relative,
                                       const std::string& read_at, bool defines) {
  std::optional<pipeline::ParseCheck> check =
      pipeline::parse_check(run.budget->blob_reader().get(), run.root, read_at, defines);
  if (!check) return std::nullopt;
  return status_of(relative, check->reason, std::move(check->lines));
}

// A changed file that gave no fragment: over the size cap, unreadable, or fine.
std::optional<FileParseStatus> unparsed(const pipeline::ScoredState& run, const std::string& relative,
                                        const std::unordered_set<std::string>& too_large) {
  if (!is_code_extension(relative)) return std::nullopt;
  if (too_large.contains(relative)) return status_of(relative, "too_large", {});
  const std::string path = pathutil::to_backslashes(run.root, relative);
  if (source::read_source_text(run.budget->blob_reader().get(), run.root, path)) return std::nullopt;
  return status_of(relative, "unreadable", {});
}

bool defines_something(const AnalysisContext& context, const std::string& path) {
  auto fragments = context.file_fragments.find(path);
  return fragments != context.file_fragments.end() &&
         std::ranges::any_of(fragments->second,
                             [](const types::Fragment* f) { return types::is_definition_kind(f->kind); });
}

// Texts held at once while the parse checks of files naming a definition are made.
constexpr size_t kChecksPerRound = 256;

// A file whose parse check needs its text, read ahead.
struct PendingCheck {
  const std::string* path = nullptr;
  std::optional<std::string> text;
  std::optional<FileParseStatus> status;
};

// The texts of the pending files: in a row from the analysed revision, else from disk.
void read_pending(const pipeline::ScoredState& run, std::span<PendingCheck> pending) {
  source::SourceReader* reader = run.budget->blob_reader().get();
  if (!reader) {
    for (PendingCheck& check : pending) check.text = source::read_source_text(nullptr, run.root, *check.path);
    return;
  }
  std::vector<std::string> paths;
  for (const PendingCheck& check : pending) paths.push_back(*check.path);
  size_t next = 0;
  source::read_source_texts(*reader, paths, [&](const std::string&, std::optional<std::string> text) {
    pending[next++].text = std::move(text);
    return true;
  });
}

void parse_pending(const AnalysisContext& context, std::span<PendingCheck> pending) {
  const std::string& root = context.state->root;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, pending.size(), [&](size_t i) {
      PendingCheck& check = pending[i];
      if (!check.text) return;
      std::optional<pipeline::ParseCheck> found =
          pipeline::parse_check_of_text(*check.path, *check.text, defines_something(context, *check.path));
      if (found) check.status = status_of(bindings::relative_path(root, *check.path), found->reason, std::move(found->lines));
      check.text.reset();
    });
  });
}

// The files' parse checks, each the same for every definition it names, made
// once per analysis: the texts are read in a row and parsed on the pool.
void check_caller_files(const AnalysisContext& context, const std::vector<const std::string*>& paths) {
  const pipeline::ScoredState& run = *context.state;
  LinkMemo& memo = *context.links;
  std::vector<PendingCheck> pending;
  for (const std::string* path : paths) {
    auto [slot, fresh] = memo.caller_file_checks.try_emplace(*path);
    if (!fresh) continue;
    if (pipeline::parse_check_reads(*path)) pending.push_back({path, std::nullopt, std::nullopt});
    else slot->second = checked(run, bindings::relative_path(run.root, *path), *path, defines_something(context, *path));
  }
  for (size_t first = 0; first < pending.size(); first += kChecksPerRound) {
    std::span<PendingCheck> round(pending.data() + first, std::min(kChecksPerRound, pending.size() - first));
    read_pending(run, round);
    parse_pending(context, round);
  }
  for (PendingCheck& check : pending) memo.caller_file_checks[*check.path] = std::move(check.status);
}

// Files whose identifiers are looked up per pool task.
constexpr size_t kFilesPerTask = 256;

// The analysis's files with their identifiers, in the index's order; listed once.
const std::vector<IdentifiedFile>& identified_files(const AnalysisContext& context) {
  std::optional<std::vector<IdentifiedFile>>& files = context.links->identified_files;
  if (!files) {
    files.emplace();
    files->reserve(context.file_identifiers.size());
    for (const auto& entry : context.file_identifiers) files->push_back(&entry);
  }
  return *files;
}

// Per file: whether it is not the definition's own file and names the
// lower-cased name. Only reads, so the files are looked at on the pool.
std::vector<uint8_t> files_naming(const std::vector<IdentifiedFile>& files, std::string_view definition_path,
                                  const std::string& name) {
  std::vector<uint8_t> naming(files.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, files.size(), kFilesPerTask), [&](const auto& range) {
      for (size_t i = range.begin(); i < range.end(); ++i)
        naming[i] = files[i]->first != definition_path && files[i]->second.contains(name);
    });
  });
  return naming;
}

bool language_then_path(const FileParseStatus& a, const FileParseStatus& b) {
  if (a.language != b.language) return !a.language || (b.language && *a.language < *b.language);
  return a.path < b.path;
}

}  // namespace

std::vector<FileParseStatus> parse_file_status(const pipeline::ScoredState& run,
                                               const std::vector<std::string>& relative_changed) {
  const std::unordered_map<std::string, bool> flags = definition_flags(run);
  const std::unordered_set<std::string> too_large = too_large_paths(run);
  std::vector<FileParseStatus> statuses;
  for (const std::string& relative : relative_changed) {
    if (!run.budget->poll()) break;
    auto flag = flags.find(relative);
    std::optional<FileParseStatus> status =
        flag != flags.end() ? checked(run, relative, pathutil::to_backslashes(run.root, relative), flag->second)
                            : unparsed(run, relative, too_large);
    if (status) statuses.push_back(std::move(*status));
  }
  std::stable_sort(statuses.begin(), statuses.end(), language_then_path);
  return statuses;
}

std::vector<FileParseStatus> parse_caller_file_status(const AnalysisContext& context, std::string_view definition_path,
                                                      std::string_view lower_name) {
  const pipeline::ScoredState& run = *context.state;
  LinkMemo& memo = *context.links;
  std::vector<FileParseStatus> statuses;
  const std::string name(lower_name);
  if (name.empty()) return statuses;
  const std::vector<IdentifiedFile>& files = identified_files(context);
  const std::vector<uint8_t> names_it = files_naming(files, definition_path, name);
  std::vector<const std::string*> naming;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!run.budget->poll()) break;
    if (!names_it[i] || !memo_same_runtime_family(memo, files[i]->first, definition_path)) continue;
    naming.push_back(&files[i]->first);
  }
  check_caller_files(context, naming);
  for (const std::string* path : naming)
    if (const std::optional<FileParseStatus>& status = memo.caller_file_checks.at(*path)) statuses.push_back(*status);
  return statuses;
}

}  // namespace tavolin::impact
