#include "pipeline/scored_state.hpp"

#include "graph/pathutil.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::pipeline {
namespace {

constexpr uint32_t kHeaderBaseTokens = 24;
constexpr uint32_t kTokensPerHeaderLine = 4;

std::vector<std::string> header_lines(const ScoredState& state) {
  std::vector<std::string> lines;
  for (const std::string& path : state.changed_files) {
    std::optional<std::string> relative = relative_form(state.root, path);
    lines.push_back(relative ? std::move(*relative) : pathutil::to_forward_slashes(path));
  }
  for (const auto* list : {&state.deleted_files, &state.lockfile_changes, &state.ignored_changes})
    lines.insert(lines.end(), list->begin(), list->end());
  for (const RenamePair& pair : state.renamed_files) lines.push_back(pair.first + " " + pair.second);
  return lines;
}

}  // namespace

uint32_t header_token_cost(const ScoredState& state) {
  const std::vector<std::string> lines = header_lines(state);
  std::string text;
  if (state.commit_message) text += *state.commit_message + "\n";
  for (const std::string& line : lines) text += line + "\n";
  const uint64_t cost = uint64_t{kTokensPerHeaderLine} * lines.size() + tokens::text_token_cost(text) + kHeaderBaseTokens;
  return static_cast<uint32_t>(std::min<uint64_t>(cost, UINT32_MAX));
}

}  // namespace tavolin::pipeline
