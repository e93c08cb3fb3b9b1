/*
 * Turns the mention of a file into edges from the mentioning fragment to that file's fragment.
 * make_tables gives each distinct path one entry with its lower-cased, root-relative form and
 * lists the entry's number under the components of that path. The link functions lower-case the
 * mention, fetch the list for its last segment and test just the paths in that list, so a lookup
 * does not walk the whole index. Tables can be shared through shared_indexes, which shared_mutex
 * guards; they are made on the first get() and stay constant from then on.
 */
#include "edges/file_index.hpp"

#include <algorithm>
#include <unordered_set>

#include "edges/base.hpp"
#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "util/unicode_case.hpp"
#include "util/text.hpp"

namespace tavolin::edges::base {
namespace {

// More matches than this make a mention too generic to link at all.
constexpr size_t kMaxLinkedFiles = 8;
constexpr uint64_t kFragmentsPerCheck = 1024;

// The shared indexes alive, for build_file_index to find on any thread.
std::mutex shared_mutex;
std::vector<std::shared_ptr<SharedFileIndex::State>> shared_indexes;

// The path below the root when it lies there, else the whole path; "/" separators.
std::string root_relative(std::string_view path, const std::optional<std::string>& root) {
  if (root) {
    if (std::optional<std::string> relative = graph::relative_below(path, *root)) return *relative;
  }
  return pathutil::to_forward_slashes(std::string(path));
}

std::string_view last_segment(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// The key must be lower-cased already, as the components come from lower-cased paths. The pointer
// looks into the index's tables, so it is good while a handle to them lives; null means that no
// path holds the component.
const std::vector<uint32_t>* component_list(const FileIndex& index, const std::string& key) {
  auto it = index.entries_by_component.find(key);
  return it == index.entries_by_component.end() ? nullptr : &it->second;
}

template <class Matches>
std::vector<types::FragmentId> matching_ids(const FileIndex& index, std::span<const uint32_t> list, Matches matches) {
  std::vector<types::FragmentId> ids;
  for (uint32_t entry : list)
    if (matches(index.entries[entry].path)) ids.push_back(index.entries[entry].id);
  return ids;
}

void link_all(const types::FragmentId& source, const std::vector<types::FragmentId>& targets, EdgeMap& map,
              double weight, double reverse_factor) {
  // Too many matches link nothing at all rather than the first eight. The source counts too if it
  // is among the targets: nine targets, one of them the source, give no edge.
  if (targets.size() > kMaxLinkedFiles) return;
  for (const types::FragmentId& target : targets)
    if (target != source) add_edge(map, source, target, weight, reverse_factor);
}

void index_components(FileTables& index, uint32_t entry) {
  std::string_view rest = index.entries[entry].path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (!component.empty()) {
      std::vector<uint32_t>& list = index.entries_by_component[std::string(component)];
      // Entries are indexed in ascending order, so looking at the last number is enough to keep a
      // list free of duplicates: "src/a/src/b.cpp" goes under "src" once.
      if (list.empty() || list.back() != entry) list.push_back(entry);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

// One pass of join_relative; nothing when a ".." climbs above the start.
std::optional<std::string> normalized_join(std::string_view prefix, std::string_view reference) {
  std::string joined;
  // A leading "/" makes the reference start at the root whatever the prefix: "docs" with
  // "/src/a.h" gives "src/a.h", while "docs" with "../src/a.h" goes on as "docs/../src/a.h" and
  // also ends as "src/a.h".
  if (!prefix.empty() && !reference.starts_with('/')) {
    joined = std::string(prefix) + "/" + std::string(reference);
  } else {
    size_t first = reference.find_first_not_of('/');
    joined = first == std::string_view::npos ? std::string() : std::string(reference.substr(first));
  }
  // The pieces are views into `joined`, which must not change until `out` is built.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (piece == "..") {
      // In "a/../../b" the first ".." takes back "a" and the second finds nothing left, so the
      // whole join fails instead of being cut off at the root.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view piece : kept) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

FileTables make_tables(std::span<const types::Fragment> fragments, Root root) {
  FileTables index;
  if (root) index.root = std::string(*root);
  // A stopped run ends the index early; the builder's next checked pass then links nothing.
  const StopCheck stop;
  if (!stop.keep_going(0)) return index;
  RepresentativeMap representatives = largest_fragment_per_file(fragments);
  std::unordered_set<std::string_view> seen;
  // A file's fragments come together and share one path text: its name is
  // lower-cased and its entry made once a run.
  const std::string* run_path = nullptr;
  std::vector<types::FragmentId>* same_name = nullptr;
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck)) {
    if (run_path == nullptr || f.id.path.get() != run_path) {
      run_path = f.id.path.get();
      const std::string_view path = f.id.path_view();
      std::optional<std::string_view> name = pathutil::file_name(path);
      same_name = name ? &index.files_by_name[util::unicode_lower(*name)] : nullptr;
      // A path may come back in a later run of fragments; `seen` then keeps it to one entry, while
      // its fragments still join the list of its file name below.
      if (seen.insert(path).second) {
        index.entries.push_back({util::unicode_lower(root_relative(path, index.root)), representatives.at(path)});
        index_components(index, static_cast<uint32_t>(index.entries.size() - 1));
      }
    }
    if (same_name) same_name->push_back(f.id);
  }
  return index;
}

}  // namespace

SharedFileIndex::SharedFileIndex(std::span<const types::Fragment> fragments, Root root)
    : state_(std::make_shared<State>()) {
  // Only the span is kept, so the fragments must stay in place until the tables are made. Nothing
  // is built here; the state is just made findable.
  state_->fragments = fragments;
  if (root) state_->root = std::string(*root);
  const std::lock_guard lock(shared_mutex);
  shared_indexes.push_back(state_);
}

SharedFileIndex::~SharedFileIndex() { withdraw(); }

// The destructor calls this too: the move leaves state_ null, so a second call skips the registry
// and returns null. Erasing drops only the registry's reference while state_ still holds its own,
// so the tables are not freed under the lock.
std::shared_ptr<SharedFileIndex::State> SharedFileIndex::withdraw() {
  if (state_) {
    const std::lock_guard lock(shared_mutex);
    std::erase(shared_indexes, state_);
  }
  return std::move(state_);
}

FileIndex SharedFileIndex::get() const { return state_->get(); }

bool SharedFileIndex::State::covers(std::span<const types::Fragment> list, Root other) const {
  // The list is compared by address and length, not by content, which keeps the test cheap under
  // the lock; an equal list copied elsewhere does not match. The roots must both be absent or have
  // the same text.
  return list.data() == fragments.data() && list.size() == fragments.size() &&
         other.has_value() == root.has_value() && (!other || *other == *root);
}

FileIndex SharedFileIndex::State::get() {
  // If make_tables throws, call_once leaves the flag unset and the next caller tries again.
  // `tables` may be read without a lock only after this call has returned.
  std::call_once(once, [&] { tables = std::make_shared<const FileTables>(make_tables(fragments, root ? Root(*root) : Root())); });
  return FileIndex(tables);
}

FileIndex build_file_index(std::span<const types::Fragment> fragments, Root root) {
  std::shared_ptr<SharedFileIndex::State> shared;
  {
    const std::lock_guard lock(shared_mutex);
    auto found = std::ranges::find_if(shared_indexes, [&](const auto& s) { return s->covers(fragments, root); });
    if (found != shared_indexes.end()) shared = *found;
  }
  // Asked once the lock is released, since a first ask builds the tables and would otherwise hold
  // up other lookups, registrations and withdrawals. The copied pointer keeps the state alive if
  // it is withdrawn in between.
  if (shared) return shared->get();
  return FileIndex(std::make_shared<const FileTables>(make_tables(fragments, root)));
}

std::vector<types::FragmentId> find_entry_by_name(const FileIndex& index, std::span<const uint32_t> list,
                                                  std::string_view name) {
  // The "/" makes the match begin at a component: "util.h" finds "util.h" and "src/util.h" but not
  // "myutil.h".
  std::string tail = "/" + std::string(name);
  return matching_ids(index, list, [&](std::string_view path) { return path == name || path.ends_with(tail); });
}

std::vector<types::FragmentId> find_entry_by_path(const FileIndex& index, std::span<const uint32_t> list,
                                                  std::string_view reference) {
  // For "src/net" the four tests find "src/net", "lib/src/net", "src/net/a.cpp" and
  // "lib/src/net/a.cpp", but not "src/network/a.cpp". A reference to a directory thus finds the
  // files below it.
  std::string tail = "/" + std::string(reference);
  std::string head = std::string(reference) + "/";
  std::string inner = tail + "/";
  return matching_ids(index, list, [&](std::string_view path) {
    return path == reference || path.ends_with(tail) || path.starts_with(head) ||
           path.find(inner) != std::string_view::npos;
  });
}

void link_by_name(const types::FragmentId& source, std::string_view name, const FileIndex& index, EdgeMap& map,
                  double weight, double reverse_factor) {
  if (name.find('/') == std::string_view::npos) {
    std::string lowered = util::unicode_lower(name);
    if (const std::vector<uint32_t>* list = component_list(index, lowered)) {
      std::vector<types::FragmentId> targets = find_entry_by_name(index, *list, lowered);
      // A file of that name ends the search, even when there are too many for link_all to link. A
      // name found only as a directory, such as "docs" in "docs/a.md", goes on to link_by_path.
      if (!targets.empty()) {
        link_all(source, targets, map, weight, reverse_factor);
        return;
      }
    }
  }
  link_by_path(source, name, index, map, weight, reverse_factor);
}

void link_by_path(const types::FragmentId& source, std::string_view reference, const FileIndex& index, EdgeMap& map,
                  double weight, double reverse_factor) {
  size_t first = reference.find_first_not_of('/');
  if (first == std::string_view::npos) return;
  // Outer slashes are cut off: in "/src/net/" the first other character is at 1 and the last at 7,
  // so 7 characters, "src/net", remain.
  reference = reference.substr(first, reference.find_last_not_of('/') - first + 1);
  std::string lowered = util::unicode_lower(reference);
  // No match is lost by this narrowing, because a path that passes one of the tests in
  // find_entry_by_path holds the last segment of the reference as a component.
  const std::vector<uint32_t>* list = component_list(index, std::string(last_segment(lowered)));
  if (list == nullptr) return;
  std::vector<types::FragmentId> targets = find_entry_by_path(index, *list, lowered);
  if (!targets.empty()) link_all(source, targets, map, weight, reverse_factor);
}

bool link_relative_path(const types::FragmentId& source, std::string_view reference,
                        std::span<const std::string_view> suffixes, const FileIndex& index, EdgeMap& map,
                        double weight, double reverse_factor) {
  std::string base = root_relative(source.path_view(), index.root);
  for (const std::string& candidate : join_relative(base, reference, suffixes)) {
    std::string lowered = util::unicode_lower(candidate);
    const std::vector<uint32_t>* list = component_list(index, std::string(last_segment(lowered)));
    if (list == nullptr) continue;
    // Here the whole path must be equal, and the first candidate that is indexed wins, so the
    // order from join_relative decides: the file's own directory comes before the root, and
    // earlier suffixes before later ones.
    auto match = std::find_if(list->begin(), list->end(),
                              [&](uint32_t entry) { return index.entries[entry].path == lowered; });
    if (match == list->end()) continue;
    const types::FragmentId& target = index.entries[*match].id;
    // Paths are compared rather than ids, since the source may be another fragment of the file
    // than its representative.
    if (target.path_view() != source.path_view()) add_edge(map, source, target, weight, reverse_factor);
    return true;
  }
  return false;
}

std::vector<std::string> join_relative(std::string_view base_path, std::string_view reference,
                                       std::span<const std::string_view> suffixes) {
  size_t slash = base_path.rfind('/');
  std::string_view directory = slash == std::string_view::npos ? std::string_view() : base_path.substr(0, slash);
  reference = util::trim_white(reference);
  std::vector<std::string> candidates;
  for (std::string_view prefix : {directory, std::string_view()}) {
    std::optional<std::string> normalized = normalized_join(prefix, reference);
    // From "docs/a.md", "../img/x" gives "img/x" by way of the directory, but climbs above the
    // start from the root, so that pass adds no candidate.
    if (!normalized) continue;
    // The bare reference is a candidate only if the suffixes include an empty one; with no
    // suffixes there are no candidates.
    for (std::string_view suffix : suffixes) {
      std::string candidate = *normalized + std::string(suffix);
      if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
        candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

}  // namespace tavolin::edges::base
