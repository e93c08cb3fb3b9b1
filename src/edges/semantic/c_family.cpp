#include "edges/semantic/c_family.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "edges/base.hpp"
#include "edges/import_facts.hpp"
#include "edges/pool_release.hpp"
#include "edges/ordered_linking.hpp"
#include "edges/semantic/name_links.hpp"
#include "edges/semantic/c_family_patterns.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "util/hashed_numbering.hpp"
#include "util/sort_unique.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::c_family {
namespace {

// An include text or a name with more target files than this links nothing.
constexpr size_t kMaxTargetFiles = 8;
// Header to source of the same name: fixed, not a row of the weight table.
constexpr double kPairWeight = 0.7;
constexpr uint64_t kFragmentPollPeriod = 256;
constexpr uint64_t kPairPollPeriod = 4096;
// Between the quiet polls: fragments scanned by the patterns, fragments
// filed into a table, candidates read by a discover hop.
constexpr uint64_t kScansPerCheck = 32;
constexpr uint64_t kFilingsPerCheck = 256;
constexpr uint64_t kCandidatesPerCheck = 4;

struct Weights {
  double include;
  double call;
  double type;
  double inheritance;
  double reverse;  // the include row's factor, for every edge of this builder
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& include = table.at("c_include");
  return {include.forward, table.at("c_call").forward, table.at("c_type").forward,
          table.at("c_inheritance").forward, include.reverse_factor};
}

std::string file_name_text(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name ? util::lossy_utf8(*name) : std::string();
}

// The key an include text is looked up under: its file name part.
std::string_view include_key(std::string_view included) {
  size_t slash = included.rfind('/');
  return slash == std::string_view::npos ? included : included.substr(slash + 1);
}

// The keys a file can be included by: its own name, and its stem as a header.
std::vector<std::string> include_names_of(std::string_view path) {
  std::vector<std::string> names{file_name_text(path)};
  std::string stem = util::lossy_utf8(base::file_stem_of(path));
  if (!stem.empty()) {
    names.push_back(stem + ".h");
    names.push_back(stem + ".hpp");
  }
  return names;
}

// Both the call and the definition pattern need a "(": without one the
// definition pattern's nested repetition would rescan the text from every
// line start for nothing.
bool may_hold_call(std::string_view text) { return text.find('(') != std::string_view::npos; }

// Fragments per task of the parallel passes.
constexpr size_t kGrain = 32;

// What one fragment defines, each list sorted and each name once: the
// function names longer than two characters that are no keyword, and the
// capitalised type names.
struct OwnNames {
  Captures functions;
  Captures types;

  bool contains(std::string_view name) const {
    return std::binary_search(functions.begin(), functions.end(), name) ||
           std::binary_search(types.begin(), types.end(), name);
  }
};

OwnNames own_names_of(const ScanText& scan) {
  OwnNames own;
  std::string_view text = scan.text;
  if (may_hold_call(text)) {
    find_function_defs(scan, own.functions);
    std::erase_if(own.functions, [](std::string_view name) { return name.size() <= 2 || C_KEYWORDS->contains(name); });
    util::sort_unique(own.functions);
  }
  find_type_defs(scan, own.types);
  util::sort_unique(own.types);
  return own;
}

// Name -> a number from 0 in the order first added: the reference pass looks
// up every call and capitalised word, most of them defined nowhere.
using NameNumbers = util::HashedNumbering<std::string_view, uint64_t>;

uint64_t name_hash(std::string_view name) {
  uint64_t h = std::hash<std::string_view>{}(name);
  return h ^ (h >> 29);
}

// Name -> the fragments that define it, unless they lie in more than
// kMaxTargetFiles files: such a name is too common to mean one thing.
class Definitions {
 public:
  using Targets = std::vector<const types::FragmentId*>;

  void add(std::string_view name, const types::FragmentId& id) {
    const uint32_t number = numbers_.add(name, name_hash(name)).first;
    if (number == entries_.size()) entries_.emplace_back();
    Entry& entry = entries_[number];
    if (entry.too_common) return;
    if (std::find(entry.files.begin(), entry.files.end(), id.path_view()) == entry.files.end()) {
      entry.files.push_back(id.path_view());
      if (entry.files.size() > kMaxTargetFiles) {
        entry = Entry{{}, {}, true};
        return;
      }
    }
    entry.fragments.push_back(&id);
  }
  // The name's number when some fragment defines it, else kNone.
  uint32_t find(std::string_view name) const { return numbers_.find(name, name_hash(name)); }
  // The defining fragments of a found name, or nullptr when too common.
  const Targets* linkable(uint32_t number) const {
    const Entry& entry = entries_[number];
    return entry.too_common ? nullptr : &entry.fragments;
  }
  const Targets* linkable(std::string_view name) const {
    const uint32_t number = find(name);
    return number == NameNumbers::kNone ? nullptr : linkable(number);
  }

 private:
  struct Entry {
    Targets fragments;
    std::vector<std::string_view> files;  // distinct, up to one past the limit
    bool too_common = false;
  };
  NameNumbers numbers_;
  std::vector<Entry> entries_;
};

struct NameTables {
  FileNameIndex file_names;
  Definitions function_defs;
  Definitions type_defs;
  // Each fragment's own names, by position; a fragment whose identity
  // comes again takes the names of its last occurrence.
  std::vector<OwnNames> own;
  std::vector<uint32_t> own_of;
  std::vector<uint8_t> ascii;  // by position: whether the text is plain ASCII
};

// Position -> the last position of an equal identity.
std::vector<uint32_t> last_of_each_identity(const std::vector<const types::Fragment*>& fragments) {
  std::vector<uint32_t> last(fragments.size());
  std::vector<uint64_t> hashes(fragments.size());
  for (size_t i = 0; i < fragments.size(); ++i) {
    last[i] = static_cast<uint32_t>(i);
    hashes[i] = fragments[i]->id.hash;
  }
  tbb::parallel_sort(hashes.begin(), hashes.end());
  if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return last;
  types::FragmentIdMap<uint32_t> latest;
  for (size_t i = 0; i < fragments.size(); ++i) latest.insert_or_assign(fragments[i]->id, static_cast<uint32_t>(i));
  for (size_t i = 0; i < fragments.size(); ++i) last[i] = latest.at(fragments[i]->id);
  return last;
}

// Whole, or cut short by a stopped run (the caller then links nothing).
NameTables index_fragments(const std::vector<const types::Fragment*>& fragments, const base::StopCheck& stop) {
  NameTables tables;
  tables.own.resize(fragments.size());
  tables.ascii.resize(fragments.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size(), kGrain), [&](const auto& range) {
      for (size_t i = range.begin(); i != range.end() && stop.keep_going(i, kScansPerCheck); ++i) {
        ScanText scan(fragments[i]->content_view());
        tables.ascii[i] = scan.ascii;
        tables.own[i] = own_names_of(scan);
      }
    });
  });
  if (!stop.keep_going(0)) return tables;
  // Four tables of their own, each filled in fragment order on a thread of its own.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          std::string_view previous_path;
          for (size_t i = 0; i < fragments.size() && stop.keep_going(i, kFilingsPerCheck); ++i) {
            const std::string_view path = fragments[i]->id.path_view();
            // The keys depend on the path alone, and a path is filed once per key.
            if (i != 0 && path == previous_path) continue;
            for (const std::string& key : include_names_of(path)) add_to_name_index(tables.file_names, key, path);
            previous_path = path;
          }
        },
        [&] {
          for (size_t i = 0; i < fragments.size() && stop.keep_going(i, kFilingsPerCheck); ++i)
            for (std::string_view name : tables.own[i].functions) tables.function_defs.add(name, fragments[i]->id);
        },
        [&] {
          for (size_t i = 0; i < fragments.size() && stop.keep_going(i, kFilingsPerCheck); ++i)
            for (std::string_view name : tables.own[i].types) tables.type_defs.add(name, fragments[i]->id);
        },
        [&] { tables.own_of = last_of_each_identity(fragments); });
  });
  return tables;
}

// The files an include text may mean: with a directory part, only the files
// whose path ends in it; without, every file filed under the name.
std::vector<std::string_view> include_targets(const FileNameIndex& file_names, std::string_view included) {
  auto entry = file_names.find(std::string(include_key(included)));
  if (entry == file_names.end()) return {};
  if (included.find('/') == std::string_view::npos) return entry->second.paths;
  std::vector<std::string_view> targets;
  for (std::string_view path : entry->second.paths)
    if (path == included || (path.size() > included.size() && path.ends_with(included) &&
                             path[path.size() - included.size() - 1] == '/'))
      targets.push_back(path);
  return targets;
}

// One edge a fragment's references ask for: to `target` with `weight`.
struct Link {
  const types::FragmentId* target;
  double weight;
};

// The per-fragment work of the reference pass: what a fragment links to,
// found without touching the map, so that fragments can be read on any
// thread and their edges written in order on the calling one.
class ReferenceFinder {
 public:
  ReferenceFinder(const NameTables& tables, const base::RepresentativeMap& largest, const Weights& weights)
      : tables_(tables), largest_(largest), weights_(weights) {}

  void find(const types::Fragment& f, size_t position, std::vector<Link>& out) {
    std::string_view text = f.content_view();
    ScanText scan(text, tables_.ascii[position]);
    const OwnNames& own = tables_.own[tables_.own_of[position]];
    find_include_links(f.id, scan, out);
    if (may_hold_call(text)) find_call_links(f.id, scan, own, out);
    find_type_links(f.id, scan, own, out);
    find_base_links(f.id, scan, out);
  }

 private:
  // Each included text and, for one holding "/", the part after its last "/".
  void find_include_links(const types::FragmentId& id, const ScanText& scan, std::vector<Link>& out) {
    names_.clear();
    find_includes(scan, names_);
    for (size_t i = 0, found = names_.size(); i < found; ++i)
      if (size_t slash = names_[i].rfind('/'); slash != std::string_view::npos)
        names_.push_back(names_[i].substr(slash + 1));
    util::sort_unique(names_);
    for (std::string_view included : names_) {
      std::vector<std::string_view> targets = include_targets(tables_.file_names, included);
      if (targets.empty() || targets.size() > kMaxTargetFiles) continue;
      for (std::string_view path : targets) {
        auto target = largest_.find(path);
        if (target != largest_.end() && target->second != id) out.push_back({&target->second, weights_.include});
      }
    }
  }

  void find_call_links(const types::FragmentId& id, const ScanText& scan, const OwnNames& own,
                       std::vector<Link>& out) {
    names_.clear();
    find_calls(scan, names_);
    hits_.clear();
    for (std::string_view name : names_) {
      const uint32_t number = tables_.function_defs.find(name);
      if (number == NameNumbers::kNone || name.size() < 3 || name.front() == '_' || C_KEYWORDS->contains(name) ||
          own.contains(name))
        continue;
      hits_.push_back(number);
    }
    add_hits(tables_.function_defs, id, weights_.call, out);
  }

  void find_type_links(const types::FragmentId& id, const ScanText& scan, const OwnNames& own,
                       std::vector<Link>& out) {
    names_.clear();
    find_type_names(scan, names_);
    hits_.clear();
    for (std::string_view name : names_) {
      const uint32_t number = tables_.type_defs.find(name);
      if (number == NameNumbers::kNone || name.size() <= 2 || WIN32_NAMES->contains(name) || own.contains(name))
        continue;
      hits_.push_back(number);
    }
    add_hits(tables_.type_defs, id, weights_.type, out);
  }

  // The defined names found, each once.
  void add_hits(const Definitions& definitions, const types::FragmentId& id, double weight, std::vector<Link>& out) {
    std::sort(hits_.begin(), hits_.end());
    hits_.erase(std::unique(hits_.begin(), hits_.end()), hits_.end());
    for (uint32_t number : hits_) add_definitions(id, definitions.linkable(number), weight, out);
  }

  // Every clause counts, and only its first base; the edge starts at the
  // fragment that holds the clause.
  void find_base_links(const types::FragmentId& id, const ScanText& scan, std::vector<Link>& out) {
    names_.clear();
    find_bases(scan, names_);
    for (std::string_view name : names_)
      add_definitions(id, tables_.type_defs.linkable(name), weights_.inheritance, out);
  }

  static void add_definitions(const types::FragmentId& id, const Definitions::Targets* targets,
                              double weight, std::vector<Link>& out) {
    if (targets == nullptr) return;
    for (const types::FragmentId* target : *targets)
      if (*target != id) out.push_back({target, weight});
  }

  const NameTables& tables_;
  const base::RepresentativeMap& largest_;
  const Weights& weights_;
  Captures names_;               // scratch of one fragment
  std::vector<uint32_t> hits_;  // scratch of one fragment
};

// The reference pass: every fragment read on all cores, then the edges
// written and the budget polled on this thread, fragment by fragment as if
// read here; it ends at the poll that says stop. The first poll comes
// before the reading, with nothing written yet; a run stopped while reading
// writes nothing.
void link_references(const std::vector<const types::Fragment*>& fragments, const NameTables& tables,
                     const base::RepresentativeMap& largest, const Weights& weights, base::ContributionPoll& poll,
                     const base::StopCheck& stop, EdgeMap& map) {
  if (!poll.keep_going(0, kFragmentPollPeriod, map)) return;
  std::vector<std::vector<Link>> links(fragments.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size(), kGrain), [&](const auto& range) {
      ReferenceFinder finder(tables, largest, weights);
      for (size_t i = range.begin(); i != range.end() && stop.keep_going(i, kScansPerCheck); ++i)
        finder.find(*fragments[i], i, links[i]);
    });
  });
  if (!stop.keep_going(0)) return;
  // A link writes two pairs unless the other way is written too: room for
  // all spares the table's growth on the way.
  size_t total = 0;
  for (const std::vector<Link>& out : links) total += out.size();
  if (total != 0) map.reserve(2 * total);
  link_in_order(
      fragments.size(), kFragmentPollPeriod, poll,
      [&](size_t begin, size_t end, EdgeMap& into) {
        for (size_t i = begin; i < end && stop.keep_going(i, kFilingsPerCheck); ++i)
          for (const Link& link : links[i]) base::add_edge(into, fragments[i]->id, *link.target, link.weight, weights.reverse);
      },
      map, 2 * total);
}

// Files of one directory that share a lower-cased stem, in first-seen order.
std::vector<std::vector<std::string_view>> pairing_groups(const std::vector<const types::Fragment*>& fragments) {
  std::vector<std::vector<std::string_view>> groups;
  std::map<std::pair<std::string_view, std::string>, size_t> group_of;
  std::string_view previous_path;
  for (size_t i = 0; i < fragments.size(); ++i) {
    std::string_view path = fragments[i]->id.path_view();
    if (i != 0 && path == previous_path) continue;  // filed with the fragment before
    previous_path = path;
    size_t slash = path.rfind('/');
    std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    auto [it, fresh] = group_of.try_emplace({directory, util::unicode_lower(base::file_stem_of(path))}, groups.size());
    if (fresh) groups.emplace_back();
    std::vector<std::string_view>& group = groups[it->second];
    if (std::find(group.begin(), group.end(), path) == group.end()) group.push_back(path);
  }
  return groups;
}

bool has_extension_in(std::string_view path, const languages::ExtensionSet& set) {
  return set.contains(base::extension_of(path));
}

// Links each header to each source of its group; false when a poll said stop.
bool link_pairs(const std::vector<std::vector<std::string_view>>& groups, const base::RepresentativeMap& largest,
                double reverse, base::ContributionPoll& poll, EdgeMap& map) {
  uint64_t pair_counter = 0;
  for (const std::vector<std::string_view>& group : groups) {
    if (group.size() < 2) continue;
    for (std::string_view header : group) {
      if (!has_extension_in(header, *HEADER_EXTENSIONS)) continue;
      for (std::string_view source : group) {
        if (!has_extension_in(source, *SOURCE_EXTENSIONS)) continue;
        if (!poll.keep_going(pair_counter, kPairPollPeriod, map)) return false;
        auto from = largest.find(header);
        auto to = largest.find(source);
        if (from != largest.end() && to != largest.end())
          base::add_edge(map, from->second, to->second, kPairWeight, reverse);
        ++pair_counter;
      }
    }
  }
  return true;
}

// --- discover -----------------------------------------------------------

// A file's included texts (extract_includes), sorted, kept by blob id.
constexpr FactsKind kIncludeFacts{"c-family include texts", 1};

FileFacts include_facts(std::string_view text) {
  std::unordered_set<std::string> includes = extract_includes(text);
  FileFacts facts(std::make_move_iterator(includes.begin()), std::make_move_iterator(includes.end()));
  std::ranges::sort(facts);
  return facts;
}

// The included texts of every file a hop may read: the C-family candidates
// and the changed files, each path once, read together before the first hop.
// Read one by one as the hops came to them, the texts of thousands of
// headers were most of a request's time.
class IncludeTable {
 public:
  IncludeTable(std::span<const CandidateEntry> changed, std::span<const CandidateEntry> candidates, Root root,
               ContentCache& cache) {
    std::unordered_set<std::string_view> listed;
    for (std::span<const CandidateEntry> list : {candidates, changed})
      for (const CandidateEntry& c : list)
        if (is_c_family_file(c.path) && listed.insert(c.path).second) paths_.push_back(c.path);
    facts_ = file_facts(kIncludeFacts, paths_, root, cache, include_facts);
    for (size_t i = 0; i < paths_.size(); ++i) number_of_.emplace(paths_[i], i);
  }
  // The file's included texts, or nullptr when it had no text.
  const FileFacts* of(const std::string& path) const {
    auto found = number_of_.find(path);
    return found == number_of_.end() || !facts_[found->second] ? nullptr : &*facts_[found->second];
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::optional<FileFacts>> facts_;
  std::unordered_map<std::string_view, size_t> number_of_;
};

struct Hop {
  std::unordered_set<std::string> includes;  // what the frontier files include
  std::unordered_set<std::string> names;     // what the frontier files are included as
};

Hop read_frontier(const IncludeTable& table, const std::vector<std::string>& frontier) {
  Hop hop;
  for (const std::string& path : frontier) {
    if (const FileFacts* includes = table.of(path)) hop.includes.insert(includes->begin(), includes->end());
    for (std::string& name : include_names_of(path)) hop.names.insert(std::move(name));
  }
  return hop;
}

bool includes_any_of(const FileFacts* includes, const std::unordered_set<std::string>& names) {
  if (includes == nullptr) return false;
  for (const std::string& included : *includes)
    if (names.contains(std::string(include_key(included)))) return true;
  return false;
}

bool components_before(const CandidateEntry& a, const CandidateEntry& b) {
  return pathutil::component_order_less(a.path, b.path);
}

}  // namespace

void add_to_name_index(FileNameIndex& index, const std::string& key, std::string_view path) {
  NamedPaths& entry = index[key];
  if (entry.seen.insert(path).second) entry.paths.push_back(path);
}

EdgeMap CFamilyEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  const std::vector<const types::Fragment*> selected = base::fragments_of(fragments, is_c_family_file);
  EdgeMap map;
  if (selected.empty()) return map;

  Weights weights = read_weights();
  base::RepresentativeMap largest = base::largest_fragment_per_file(fragments);
  const base::StopCheck stop;
  NameTables tables = index_fragments(selected, stop);
  base::ContributionPoll poll(kFragmentPollPeriod);
  if (stop.keep_going(0)) {
    link_references(selected, tables, largest, weights, poll, stop, map);
    link_pairs(pairing_groups(selected), largest, weights.reverse, poll, map);
  }
  release_over_pool(tables.own);
  return map;
}

std::vector<CandidateEntry> CFamilyEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                         std::span<const CandidateEntry> candidates, Root root,
                                                         ContentCache& cache) const {
  std::vector<std::string> frontier;
  for (const CandidateEntry& c : changed)
    if (is_c_family_file(c.path)) frontier.push_back(c.path);
  if (frontier.empty()) return {};
  const IncludeTable table(changed, candidates, root, cache);

  std::unordered_set<std::string> taken;  // changed and found files, compared as paths
  for (const CandidateEntry& c : changed) taken.insert(pathutil::comparison_key(c.path));
  std::vector<CandidateEntry> found;
  // A stopped run ends the hop with the files found so far.
  const base::StopCheck stop;
  for (int hop_number = 0; hop_number < 2 && !frontier.empty(); ++hop_number) {
    Hop hop = read_frontier(table, frontier);
    frontier.clear();
    uint64_t read = 0;
    for (const CandidateEntry& candidate : candidates) {
      if (!is_c_family_file(candidate.path) || taken.contains(pathutil::comparison_key(candidate.path))) continue;
      if (!stop.keep_going(read++, kCandidatesPerCheck)) break;
      if (!hop.includes.contains(file_name_text(candidate.path)) &&
          !includes_any_of(table.of(candidate.path), hop.names))
        continue;
      taken.insert(pathutil::comparison_key(candidate.path));
      found.push_back(candidate);
      frontier.push_back(candidate.path);
    }
  }
  std::stable_sort(found.begin(), found.end(), components_before);
  return found;
}

}  // namespace tavolin::edges::semantic::c_family
