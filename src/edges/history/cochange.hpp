// Co-change edges: files that the recent history shows changing together in
// at least two commits are linked, whether or not their text mentions each
// other, with a weight that grows with the logarithm of the shared commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edges/builder.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::history::cochange {

struct CochangeConfig {
  uint64_t min_pair_count;        // least shared commits for a link
  uint64_t max_files_per_commit;  // a commit listing more paths is ignored
  uint64_t max_commits;           // commits read from the log
  double log_scale;               // factor of the logarithmic weight
};

extern const util::Lazy<CochangeConfig> COCHANGE_CONFIG;

// The paths one commit lists, in the log's order; never empty.
using CommitRecord = std::vector<std::string_view>;

// The commit records of `git log --name-only -z --format=%x1e` output, one at
// a time; the records view the text, which must outlive them.
class GitLogRecords {
 public:
  explicit GitLogRecords(std::string_view text) : rest_(text) {}
  std::optional<CommitRecord> next();

 private:
  std::optional<std::string_view> rest_;
};

inline GitLogRecords parse_git_log(std::string_view text) { return GitLogRecords(text); }

// Starts, among the request's background reads, the log the builder will
// read from the range's head the request stored; nothing without them.
void read_log_ahead(const std::string& root);
// The same before the head is stored: `head` is verified there as the
// request will verify it to store it, so the log read is the one the builder
// asks for. Started beside the change collection's reads, it is in hand by
// the graph build on a small tree.
void read_log_ahead(const std::string& root, const std::string& head);

class CochangeEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::string name() const override { return "cochange"; }
};

}  // namespace tavolin::edges::history::cochange
