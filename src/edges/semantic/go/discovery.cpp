#include "edges/semantic/go/discovery.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "edges/base.hpp"
#include "edges/import_facts.hpp"
#include "edges/pool_release.hpp"
#include "edges/semantic/candidate_filters.hpp"
#include "edges/semantic/go/scanners.hpp"
#include "languages/extensions.hpp"
#include "pathutil/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::go {

namespace {

// The package clause and imports, kept by blob id.
constexpr FactsKind kPackageFacts{"go package facts", 1};

struct GoCandidate {
  CandidateEntry entry;
  std::string key;
  std::optional<GoFileFacts> facts;
};

// The candidates' facts from the import-facts table, or read from their texts.
// A stopped run's list is cut short: the caller drops it at its own poll.
std::vector<GoCandidate> go_candidates(std::span<const CandidateEntry> candidates, const PathKeys& changed,
                                       Root root, ContentCache& cache) {
  const base::StopCheck stop;
  std::vector<GoCandidate> out;
  CandidateFilter filter = candidate_files(candidates, changed);
  while (std::optional<CandidateEntry> entry = filter.next()) {
    if (!stop.keep_going(out.size())) return out;
    out.push_back({std::move(*entry), {}, {}});
  }
  std::vector<std::string> paths;
  paths.reserve(out.size());
  for (const GoCandidate& c : out) paths.push_back(c.entry.path);
  std::vector<std::optional<FileFacts>> facts = file_facts(kPackageFacts, paths, root, cache, recorded_facts);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, out.size(), [&](size_t i) {
      if (!stop.keep_going(i)) return;
      out[i].key = pathutil::comparison_key(out[i].entry.path);
      if (facts[i]) out[i].facts = facts_from(*facts[i]);
      facts[i].reset();
    });
  });
  return out;
}

// Each candidate's place in path order. The candidates come nearly in that
// order, so those that keep it are merged with the few others, sorted apart;
// the ranks equal those of a sort of all of them by component order (tested
// by GoDiscovery.FoundFilesComeInPathOrder).
std::vector<uint32_t> path_ranks(const std::vector<GoCandidate>& go) {
  auto less = [&](uint32_t a, uint32_t b) { return pathutil::component_order_less(go[a].entry.path, go[b].entry.path); };
  std::vector<uint32_t> in_order;
  std::vector<uint32_t> apart;
  for (uint32_t c = 0; c < go.size(); ++c) {
    if (in_order.empty() || !less(c, in_order.back())) in_order.push_back(c);
    else apart.push_back(c);
  }
  std::stable_sort(apart.begin(), apart.end(), less);
  std::vector<uint32_t> order(go.size());
  std::merge(in_order.begin(), in_order.end(), apart.begin(), apart.end(), order.begin(), less);
  std::vector<uint32_t> rank(go.size());
  for (uint32_t place = 0; place < order.size(); ++place) rank[order[place]] = place;
  return rank;
}

// The candidates chosen so far, each file once.
class Selection {
 public:
  explicit Selection(const std::vector<GoCandidate>& go) : go_(go) {}
  bool contains(size_t c) const { return keys_.contains(go_[c].key); }
  void add(size_t c) {
    if (keys_.insert(go_[c].key).second) chosen_.push_back(c);
  }
  // No two chosen files are equal component by component, so their path
  // order is the one the candidates' ranks give.
  std::vector<CandidateEntry> sorted() const {
    const std::vector<uint32_t> rank = path_ranks(go_);
    std::vector<size_t> order = chosen_;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
    std::vector<CandidateEntry> entries;
    entries.reserve(order.size());
    for (const size_t c : order) entries.push_back(go_[c].entry);
    return entries;
  }

 private:
  const std::vector<GoCandidate>& go_;
  std::unordered_set<std::string> keys_;
  std::vector<size_t> chosen_;
};

// Every candidate beside a changed Go file, whatever its text. The
// candidates' directories are found over the pool.
void select_same_directory(std::span<const CandidateEntry* const> changed_go, const std::vector<GoCandidate>& go,
                           Selection& selection) {
  std::unordered_set<std::string> directories;
  for (const CandidateEntry* entry : changed_go)
    if (std::optional<std::string> directory = pathutil::ancestor(entry->path, 1))
      directories.insert(*directory);
  std::vector<char> beside(go.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, go.size(), [&](size_t c) {
      std::optional<std::string> directory = pathutil::ancestor(go[c].entry.path, 1);
      beside[c] = directory && directories.contains(*directory) ? 1 : 0;
    });
  });
  for (size_t c = 0; c < go.size(); ++c) {
    if (beside[c]) selection.add(c);
  }
}

// What a pass's frontier offers a candidate: two files are related when
// either imports the other's package, so a candidate is related to some file
// of the frontier when its package is one they import or it imports one of
// their packages. One look per candidate, not one per frontier file.
struct FrontierPackages {
  std::unordered_set<std::string_view> own;
  std::unordered_set<std::string_view> imported;

  explicit FrontierPackages(std::span<const GoFileFacts* const> frontier) {
    for (const GoFileFacts* file : frontier) {
      own.insert(file->package);
      imported.insert(file->imported_packages.begin(), file->imported_packages.end());
    }
  }

  bool relate(const GoFileFacts& candidate) const {
    if (imported.contains(candidate.package)) return true;
    return std::ranges::any_of(candidate.imported_packages, [&](const std::string& p) { return own.contains(p); });
  }
};

// Which candidates the frontier's packages relate to, looked at over the pool.
std::vector<char> related_to(const FrontierPackages& packages, const std::vector<GoCandidate>& go,
                             const base::StopCheck& stop) {
  std::vector<char> related(go.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, go.size(), [&](size_t c) {
      if (stop.keep_going(c) && go[c].facts) related[c] = packages.relate(*go[c].facts) ? 1 : 0;
    });
  });
  return related;
}

// Two passes of the import relation; a pass follows only the files the one before chose by it.
void follow_imports(std::vector<const GoFileFacts*> frontier, const std::vector<GoCandidate>& go,
                    Selection& selection) {
  const base::StopCheck stop;
  for (int pass = 0; pass < 2 && !frontier.empty(); ++pass) {
    const std::vector<char> related = related_to(FrontierPackages(frontier), go, stop);
    std::vector<const GoFileFacts*> chosen;
    for (size_t c = 0; c < go.size() && stop.keep_going(c); ++c) {
      const GoCandidate& candidate = go[c];
      if (!related[c] || selection.contains(c)) continue;
      selection.add(c);
      chosen.push_back(&*candidate.facts);
    }
    frontier = std::move(chosen);
  }
}

}  // namespace

std::optional<GoFileFacts> facts_of(std::string_view text) {
  std::optional<std::string> package = extract_package(text);
  if (!package) return std::nullopt;
  GoFileFacts facts{util::unicode_lower(*package), {}};
  for (const std::string& import : extract_imports(text))
    facts.imported_packages.insert(util::unicode_lower(after_last_slash(import)));
  return facts;
}

FileFacts recorded_facts(std::string_view text) {
  std::optional<std::string> package = extract_package(text);
  if (!package) return {};
  FileFacts facts{util::unicode_lower(*package)};
  for (const std::string& import : extract_imports(text))
    facts.push_back(util::unicode_lower(after_last_slash(import)));
  return facts;
}

std::optional<GoFileFacts> facts_from(const FileFacts& recorded) {
  if (recorded.empty()) return std::nullopt;
  return GoFileFacts{recorded.front(), {recorded.begin() + 1, recorded.end()}};
}

std::vector<CandidateEntry> discover_go_files(std::span<const CandidateEntry> changed,
                                              std::span<const CandidateEntry> candidates, Root root,
                                              ContentCache& cache) {
  std::vector<const CandidateEntry*> changed_go;
  for (const CandidateEntry& entry : changed)
    if (languages::GO_EXTENSIONS->contains(base::extension_of(entry.path))) changed_go.push_back(&entry);
  if (changed_go.empty()) return {};
  std::vector<GoCandidate> go = go_candidates(candidates, path_keys(changed), root, cache);
  // A stopped run's answer is never used: its passes would only hold up the stop.
  const base::StopCheck stop;
  if (!stop.keep_going(0)) {
    release_over_pool(go);
    return {};
  }
  Selection selection(go);
  select_same_directory(changed_go, go, selection);
  std::vector<GoFileFacts> changed_facts;
  for (const CandidateEntry* entry : changed_go) {
    const SharedText text = base::shared_file_text(entry->path, root, cache);
    std::optional<GoFileFacts> facts = text ? facts_of(*text) : std::nullopt;
    if (facts) changed_facts.push_back(std::move(*facts));
  }
  std::vector<const GoFileFacts*> frontier;
  for (const GoFileFacts& facts : changed_facts) frontier.push_back(&facts);
  follow_imports(std::move(frontier), go, selection);
  std::vector<CandidateEntry> found;
  if (stop.keep_going(0)) found = selection.sorted();
  // Nothing reads the import sets after the selection: they are freed over the pool.
  release_over_pool(go);
  if (stop.keep_going(0)) read_found_ahead(found, cache);
  return found;
}

}  // namespace tavolin::edges::semantic::go
