/*
 * Each question about a line range becomes one git log run, and the distinct commit ids in its
 * output are counted. commit_counts spreads the questions over the thread pool, commit_count
 * applies the limits and starts git, and count_commit_ids reads the text. A count of 0 can mean
 * either no commits or no answer.
 */
#include "impact/commit_counts.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "git/checks.hpp"
#include "git/runner.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::impact {
namespace {

bool is_commit_id(std::string_view line) {
  // Only full ids pass, so an abbreviated id or other output is not counted.
  if (line.size() != 40 && line.size() != 64) return false;
  return std::all_of(line.begin(), line.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

uint64_t count_commit_ids(std::string_view output) {
  // The views point into the output, which must stay alive until the size is taken.
  std::unordered_set<std::string_view> ids;
  util::for_each_line(output, [&](std::string_view line) {
    std::string_view id = util::trim_white(line);
    if (is_commit_id(id)) ids.insert(id);
  });
  return ids.size();
}

uint64_t commit_count(const std::string& root, const std::optional<CommitRange>& range,
                      size_t index, platform::Instant deadline, uint32_t first, uint32_t last,
                      const std::string& path) {
  // The tests that need no process come first. Index 49 is still counted, index 50 is not.
  if (!range || index >= kMaxCountedDefinitions) return 0;
  if (platform::now() >= deadline) return 0;
  const auto& [base, head] = *range;
  if (!git::validate_rev_arg(base).ok() || !git::validate_rev_arg(head).ok()) return 0;
  std::vector<std::string> args = {"log", "--format=%H", "--no-patch", "-L",
                                   std::to_string(first) + "," + std::to_string(last) + ":" + path,
                                   base + ".." + head};
  auto output = git::run(root, args);
  return output.ok() ? count_commit_ids(output.value()) : 0;
}

std::vector<uint64_t> commit_counts(const std::string& root, const std::optional<CommitRange>& range,
                                    platform::Instant deadline, const std::vector<CountQuestion>& questions,
                                    const resource::BudgetHandle& budget) {
  std::vector<uint64_t> counts(questions.size(), 0);
  if (!range) return counts;
  // Isolation keeps the waiting thread from picking up unrelated outer tasks in the middle of this
  // loop.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, questions.size(), [&](size_t i) {
      if (budget && !budget->check()) return;
      resource::BudgetScope installed(budget);
      const CountQuestion& question = questions[i];
      // Each task writes only its own slot, so no lock is needed and the order holds. The limit
      // goes by question.index, not by i.
      counts[i] = commit_count(root, range, question.index, deadline, question.first, question.last, question.path);
    });
  });
  return counts;
}

}  // namespace tavolin::impact
