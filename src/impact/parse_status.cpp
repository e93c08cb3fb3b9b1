#include "impact/parse_status.hpp"

#include <algorithm>
#include <optional>

#include "bindings/reference.hpp"
#include "graph/pathutil.hpp"
#include "impact/caller_evidence.hpp"
#include "languages/detection.hpp"
#include "pipeline/symbol_targeting.hpp"
#include "resource/run_budget.hpp"
#include "resource/source_text.hpp"
#include "source/source_reader.hpp"

namespace tavolin::impact {
namespace {

// Fragments filed between the quiet polls.
constexpr uint64_t kFragmentsPerCheck = 1024;

// Relative path -> whether the file has a fragment of a definition kind.
std::unordered_map<std::string, bool> definition_flags(const pipeline::ScoredState& run) {
  std::unordered_map<std::string, bool> flags;
  for (size_t i = 0; i < run.fragments.size() && resource::check_every(i, kFragmentsPerCheck); ++i) {
    const types::Fragment& fragment = run.fragments[i];
    bool& flag = flags[bindings::relative_path(run.root, fragment.id.path_view())];
    flag = flag || types::is_definition_kind(fragment.kind);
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
  if (resource::read_source_text(run.budget->blob_reader().get(), run.root, path)) return std::nullopt;
  return status_of(relative, "unreadable", {});
}

// The parse check of an analysed file; the same for every definition it names.
std::optional<FileParseStatus> caller_file_check(const AnalysisContext& context, const std::string& path) {
  auto fragments = context.file_fragments.find(path);
  const bool defines = fragments != context.file_fragments.end() &&
                       std::ranges::any_of(fragments->second, [](const types::Fragment& f) {
                         return types::is_definition_kind(f.kind);
                       });
  return checked(*context.state, bindings::relative_path(context.state->root, path), path, defines);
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
  for (const auto& [path, names] : context.file_identifiers) {
    if (!run.budget->poll()) break;
    if (path == definition_path || !names.contains(name) || !memo_same_runtime_family(memo, path, definition_path))
      continue;
    auto [slot, fresh] = memo.caller_file_checks.try_emplace(path);
    if (fresh) slot->second = caller_file_check(context, path);
    if (slot->second) statuses.push_back(*slot->second);
  }
  return statuses;
}

}  // namespace tavolin::impact
