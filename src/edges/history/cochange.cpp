/*
 * Links files that were changed in the same commits. build reads a bounded git log, GitLogRecords
 * cuts it into one list of paths per commit, count_pairs counts how often two paths share a
 * commit, and path_map leads from those paths to fragments. Pairs counted often enough get an edge
 * whose weight grows with the logarithm of the count. The read_log_ahead functions start the same
 * read in the background; they and build go through recent_log, so that the command is the same
 * for the same root and revision.
 */
#include "edges/history/cochange.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "edges/base.hpp"
#include "git/checks.hpp"
#include "git/range.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::edges::history::cochange {
namespace {

// Between the quiet polls: commits whose pairs are counted, pairs linked.
constexpr uint64_t kCommitsPerCheck = 16;
constexpr uint64_t kPairsPerCheck = 4096;

using PathPair = std::pair<std::string_view, std::string_view>;  // the byte-wise lesser first

struct PathPairHash {
  size_t operator()(const PathPair& p) const {
    std::hash<std::string_view> h;
    // Multiplying one hash before the xor makes the order of the two count and keeps a pair of
    // equal hashes from giving 0.
    return h(p.first) * 0x9E3779B97F4A7C15ULL ^ h(p.second);
  }
};

using PairCounts = std::unordered_map<PathPair, uint64_t, PathPairHash>;

// The analysed range's head the request stored, else HEAD.
std::string start_revision() {
  resource::BudgetHandle budget = resource::current_budget();
  std::optional<std::string> head = budget ? budget->history_head() : std::nullopt;
  return head && !head->empty() ? *head : std::string("HEAD");
}

// A spent deadline or a cancellation shows in the request's ledger; any other
// failure only means no history.
void note_failure(const git::GitError& error) {
  resource::BudgetHandle budget = resource::current_budget();
  if (!budget) return;
  if (error.kind() == git::GitError::Kind::Timeout) budget->record_limit(resource::LimitReason::Deadline);
  if (error.kind() == git::GitError::Kind::Cancelled) budget->record_limit(resource::LimitReason::Cancelled);
}

// Remembered for the request, so that the read the driver starts ahead of
// the graph build is the one the builder takes.
Result<std::string, git::GitError> recent_log(const std::string& root, const std::string& revision) {
  // The format prints just the byte 0x1E for a commit, which GitLogRecords splits on, and -z ends
  // the names with NUL, so paths come unquoted. The closing "--" keeps the revision from being
  // taken for a path.
  return git::run_remembered(root, {"log", "--name-only", "-z", "--format=%x1e",
                                    "-n" + std::to_string(COCHANGE_CONFIG->max_commits), revision, "--"});
}

std::optional<std::string> read_log(const std::string& root) {
  std::string revision = start_revision();
  if (!git::validate_rev_arg(revision)) return std::nullopt;
  auto output = recent_log(root, revision);
  if (!output) {
    note_failure(output.error());
    return std::nullopt;
  }
  return std::move(output).value();
}

// The keys are views into `log`, which must outlive the counts. After a stop the counts are
// partial, so the caller has to ask `stop` again before it uses them.
PairCounts count_pairs(std::string_view log, const base::StopCheck& stop) {
  const CochangeConfig& config = *COCHANGE_CONFIG;
  PairCounts counts;
  GitLogRecords records = parse_git_log(log);
  uint64_t commits = 0;
  while (std::optional<CommitRecord> paths = records.next()) {
    if (!stop.keep_going(commits++, kCommitsPerCheck)) break;
    // Pairs grow with the square of the files: 4 files make 6 pairs, 100 make 4950. A commit over
    // the limit is left out whole.
    if (paths->size() > config.max_files_per_commit) continue;
    for (size_t i = 0; i < paths->size(); ++i)
      for (size_t j = i + 1; j < paths->size(); ++j) {
        std::string_view a = (*paths)[i], b = (*paths)[j];
        ++counts[a <= b ? PathPair{a, b} : PathPair{b, a}];
      }
  }
  return counts;
}

// Repository-relative "/" path -> the file's representative fragment.
std::unordered_map<std::string, types::FragmentId> path_map(std::span<const types::Fragment> fragments,
                                                            std::string_view root) {
  std::unordered_map<std::string, types::FragmentId> map;
  for (const auto& [path, id] : base::largest_fragment_per_file(fragments)) {
    std::vector<pathutil::Component> parts = pathutil::components(path);
    // A relative path is taken as it stands; an absolute one is cut to the part below the root,
    // and dropped when it lies elsewhere. Case is kept, because the keys must equal the paths git
    // prints.
    bool absolute = !parts.empty() && parts.front().kind == pathutil::ComponentKind::Root;
    std::optional<std::string> relative = absolute ? graph::relative_below(path, root) : std::string(path);
    if (relative) map.emplace(pathutil::to_forward_slashes(std::move(*relative)), id);
  }
  return map;
}

}  // namespace

void read_log_ahead(const std::string& root) {
  std::string revision = start_revision();
  if (!git::validate_rev_arg(revision)) return;
  // The task gets its own copies of the strings, as it may run after this call has returned. Its
  // result is ignored here, so a failure is left for build to meet in its own read.
  git::start_in_background({[root, revision] {
    git::ReadAheadScope ahead;
    (void)recent_log(root, revision);
  }});
}

void read_log_ahead(const std::string& root, const std::string& head) {
  git::start_in_background({[root, head] {
    git::ReadAheadScope ahead;
    // What start_revision gives once the verified head is stored, HEAD when it fails.
    const std::string revision = git::verify_rev(root, head).value_or("HEAD");
    if (git::validate_rev_arg(revision)) (void)recent_log(root, revision);
  }});
}

constinit const util::Lazy<CochangeConfig> COCHANGE_CONFIG([] { return CochangeConfig{2, 30, 500, 0.1}; });

std::optional<CommitRecord> GitLogRecords::next() {
  // An empty rest_ marks the end, while a rest of no characters is still one last piece. Pieces
  // without a path, such as the one before the first separator, are passed over.
  while (rest_) {
    size_t separator = rest_->find('\x1e');
    std::string_view piece = rest_->substr(0, separator);
    if (separator == std::string_view::npos)
      rest_.reset();
    else
      rest_->remove_prefix(separator + 1);
    CommitRecord paths;
    size_t from = 0;
    while (from <= piece.size()) {
      // The explicit length 2 keeps the NUL in the set of separators. For "\na.cpp\0b.cpp" the
      // ends found are 0, 6 and 12: the first yields nothing, the others a.cpp and b.cpp, and
      // `from` at 13 ends the loop.
      size_t end = piece.find_first_of(std::string_view("\n\0", 2), from);
      if (end == std::string_view::npos) end = piece.size();
      if (end > from) paths.push_back(piece.substr(from, end - from));
      from = end + 1;
    }
    if (!paths.empty()) return paths;
  }
  return std::nullopt;
}

EdgeMap CochangeEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  if (!root) return map;
  const edge_weights::EdgeWeight& kind = edge_weights::EDGE_WEIGHTS->at("cochange");
  const CochangeConfig& config = *COCHANGE_CONFIG;
  std::optional<std::string> log = read_log(std::string(*root));
  if (!log) return map;
  // Counts over part of the log would weigh wrongly: a stop while counting
  // links nothing, one while linking keeps the pairs linked so far.
  const base::StopCheck stop;
  PairCounts counts = count_pairs(*log, stop);
  if (!stop.keep_going(0)) return map;
  std::unordered_map<std::string, types::FragmentId> files = path_map(fragments, *root);
  uint64_t linked = 0;
  for (const auto& [pair, count] : counts) {
    if (!stop.keep_going(linked++, kPairsPerCheck)) return map;
    if (count < config.min_pair_count) continue;
    // The logarithm flattens high counts: with a log_scale of 0.1, 3 shared commits give 0.1 * ln
    // 4, about 0.139, and 20 give about 0.304. The forward weight of the kind is the ceiling.
    double weight = std::min(kind.forward, config.log_scale * std::log(1.0 + static_cast<double>(count)));
    // The log also names files that have no fragment here, such as deleted ones; a pair is linked
    // only when both ends are found and differ.
    auto first = files.find(std::string(pair.first));
    auto second = files.find(std::string(pair.second));
    if (first != files.end() && second != files.end() && first->second != second->second)
      base::add_edge(map, first->second, second->second, weight, kind.reverse_factor);
  }
  return map;
}

}  // namespace tavolin::edges::history::cochange
