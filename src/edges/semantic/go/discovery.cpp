#include "edges/semantic/go/discovery.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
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
#include "util/hashed_numbering.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::go {

namespace {

// The package clause and imports, kept by blob id.
constexpr FactsKind kPackageFacts{"go package facts", 1};
constexpr uint32_t kNoPackage = util::TextNumbering::kNone;

// A candidate's package clause and import segments as numbers of the
// step's package table; kNone for a file without a package clause.
struct GoCandidate {
  CandidateEntry entry;
  std::string key;
  uint32_t package = kNoPackage;
  uint32_t imports_begin = 0, imports_end = 0;  // its range of PackageTable::imports
};

// Every package name and import segment the candidates' facts hold, numbered
// once, and each candidate's import segments as numbers, end to end. The
// passes then compare numbers: a set of texts built and freed per candidate,
// for thousands of files, held up the step on a repeat request.
struct PackageTable {
  util::TextNumbering numbers;
  std::vector<uint32_t> imports;

  void number(GoCandidate& candidate, const FileFacts& facts) {
    candidate.package = numbers.add(facts.front());
    candidate.imports_begin = static_cast<uint32_t>(imports.size());
    for (size_t f = 1; f < facts.size(); ++f) imports.push_back(numbers.add(facts[f]));
    candidate.imports_end = static_cast<uint32_t>(imports.size());
  }
  std::span<const uint32_t> imports_of(const GoCandidate& candidate) const {
    return std::span<const uint32_t>(imports).subspan(candidate.imports_begin,
                                                      candidate.imports_end - candidate.imports_begin);
  }
};

struct GoCandidates {
  std::vector<GoCandidate> files;
  PackageTable packages;
};

// The candidates' facts from the import-facts table, or read from their
// texts, numbered while the pool makes the candidates' keys. A stopped run's
// list is cut short: the caller drops it at its own poll.
GoCandidates go_candidates(std::span<const CandidateEntry> candidates, const PathKeys& changed, Root root,
                           ContentCache& cache) {
  const base::StopCheck stop;
  GoCandidates out;
  std::vector<GoCandidate>& go = out.files;
  CandidateFilter filter = candidate_files(candidates, changed);
  while (std::optional<CandidateEntry> entry = filter.next()) {
    if (!stop.keep_going(go.size())) return out;
    go.push_back({std::move(*entry), {}});
  }
  std::vector<std::string> paths;
  paths.reserve(go.size());
  for (const GoCandidate& c : go) paths.push_back(c.entry.path);
  std::vector<std::optional<FileFacts>> facts = file_facts(kPackageFacts, paths, root, cache, recorded_facts);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          for (size_t i = 0; i < go.size() && stop.keep_going(i); ++i)
            if (facts[i] && !facts[i]->empty()) out.packages.number(go[i], *facts[i]);
        },
        [&] {
          tbb::parallel_for(size_t{0}, go.size(), [&](size_t i) {
            if (stop.keep_going(i)) go[i].key = pathutil::comparison_key(go[i].entry.path);
          });
        });
  });
  // The facts are short texts, freed here in less time than a pass over the pool takes.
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
// their packages. One look per candidate, not one per frontier file. The
// packages are marked by number; a text the candidates never name relates
// none of them, so it needs no number.
class FrontierPackages {
 public:
  explicit FrontierPackages(const PackageTable& table)
      : table_(&table), own_(table.numbers.size(), 0), imported_(table.numbers.size(), 0) {}

  void add_file(const GoFileFacts& file) {
    mark(own_, table_->numbers.find(file.package));
    for (const std::string& package : file.imported_packages) mark(imported_, table_->numbers.find(package));
  }
  void add_candidate(const GoCandidate& candidate) {
    mark(own_, candidate.package);
    for (const uint32_t package : table_->imports_of(candidate)) mark(imported_, package);
  }
  bool relate(const GoCandidate& candidate) const {
    if (candidate.package == kNoPackage) return false;
    if (imported_[candidate.package]) return true;
    return std::ranges::any_of(table_->imports_of(candidate), [&](uint32_t package) { return own_[package] != 0; });
  }

 private:
  static void mark(std::vector<char>& marks, uint32_t package) {
    if (package != kNoPackage) marks[package] = 1;
  }

  const PackageTable* table_;
  std::vector<char> own_;
  std::vector<char> imported_;
};

// Which candidates the frontier's packages relate to: a look at a few
// numbers each, less than a round trip through the pool costs.
std::vector<char> related_to(const FrontierPackages& packages, const std::vector<GoCandidate>& go,
                             const base::StopCheck& stop) {
  std::vector<char> related(go.size(), 0);
  for (size_t c = 0; c < go.size() && stop.keep_going(c); ++c) related[c] = packages.relate(go[c]) ? 1 : 0;
  return related;
}

// Two passes of the import relation, the first from the changed files'
// facts; a pass follows only the files the one before chose by it.
void follow_imports(const std::vector<GoFileFacts>& changed_facts, const GoCandidates& candidates,
                    Selection& selection) {
  const base::StopCheck stop;
  const std::vector<GoCandidate>& go = candidates.files;
  FrontierPackages frontier(candidates.packages);
  bool any = !changed_facts.empty();
  for (const GoFileFacts& facts : changed_facts) frontier.add_file(facts);
  for (int pass = 0; pass < 2 && any; ++pass) {
    const std::vector<char> related = related_to(frontier, go, stop);
    FrontierPackages next(candidates.packages);
    any = false;
    for (size_t c = 0; c < go.size() && stop.keep_going(c); ++c) {
      if (!related[c] || selection.contains(c)) continue;
      selection.add(c);
      next.add_candidate(go[c]);
      any = true;
    }
    frontier = std::move(next);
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

std::vector<CandidateEntry> discover_go_files(std::span<const CandidateEntry> changed,
                                              std::span<const CandidateEntry> candidates, Root root,
                                              ContentCache& cache) {
  std::vector<const CandidateEntry*> changed_go;
  for (const CandidateEntry& entry : changed)
    if (languages::GO_EXTENSIONS->contains(base::extension_of(entry.path))) changed_go.push_back(&entry);
  if (changed_go.empty()) return {};
  GoCandidates go = go_candidates(candidates, path_keys(changed), root, cache);
  // A stopped run's answer is never used: its passes would only hold up the stop.
  const base::StopCheck stop;
  if (!stop.keep_going(0)) {
    release_over_pool(go.files);
    return {};
  }
  Selection selection(go.files);
  select_same_directory(changed_go, go.files, selection);
  std::vector<GoFileFacts> changed_facts;
  for (const CandidateEntry* entry : changed_go) {
    const SharedText text = base::shared_file_text(entry->path, root, cache);
    std::optional<GoFileFacts> facts = text ? facts_of(*text) : std::nullopt;
    if (facts) changed_facts.push_back(std::move(*facts));
  }
  follow_imports(changed_facts, go, selection);
  std::vector<CandidateEntry> found;
  if (stop.keep_going(0)) found = selection.sorted();
  release_over_pool(go.files);
  if (stop.keep_going(0)) read_found_ahead(found, cache);
  return found;
}

}  // namespace tavolin::edges::semantic::go
