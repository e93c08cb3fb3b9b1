// Changed-line runs made from lines, held as the patch reader holds them: the
// sides and the context lines lie in one patch text that the run keeps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_class/runs.hpp"

namespace tavolin::change_class {

// The removed lines, then the added ones; the counts are set, the positions left at 0.
inline ChangeRun run_of_lines(std::string path, const std::vector<std::string>& removed,
                              const std::vector<std::string>& added,
                              const std::optional<std::string>& before = std::nullopt,
                              const std::optional<std::string>& after = std::nullopt) {
  std::string text;
  for (const std::string& line : removed) text += "-" + line + "\n";
  for (const std::string& line : added) text += "+" + line + "\n";
  const size_t stretch = text.size();
  const size_t before_at = text.size();
  if (before) text += *before + "\n";
  const size_t after_at = text.size();
  if (after) text += *after + "\n";
  ChangeRun run;
  run.path = std::move(path);
  run.patch = std::make_shared<const std::string>(std::move(text));
  const std::string_view patch(*run.patch);
  run.removed_count = static_cast<uint32_t>(removed.size());
  run.added_count = static_cast<uint32_t>(added.size());
  run.removed = RunLines(patch.substr(0, stretch), '-', run.removed_count);
  run.added = RunLines(patch.substr(0, stretch), '+', run.added_count);
  if (before) run.before = patch.substr(before_at, before->size());
  if (after) run.after = patch.substr(after_at, after->size());
  return run;
}

}  // namespace tavolin::change_class
