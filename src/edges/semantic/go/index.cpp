#include "edges/semantic/go/index.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <iterator>

#include "edges/pool_release.hpp"
#include "graph/paths.hpp"
#include "types/identifier_set.hpp"
#include "util/sort_unique.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::go {

namespace {

// Fragments per task of the sharded passes.
constexpr size_t kShardChunk = 2048;

// Declared names hash by the quick word hash, for their shard and in its
// table alike: a use's look-up reads a few bytes of its name instead of
// hashing all of it twice.
size_t shard_of_hash(uint64_t hash) { return hash >> (64 - kShardBits); }
size_t shard_of_name(std::string_view key) { return shard_of_hash(types::word_hash(key)); }

// Items read from chunks of fragments side by side, each chunk's grouped by
// shard; then every shard takes its items chunk after chunk, so a shard sees
// its items in fragment order. read(i, emit) reads fragment i and calls
// emit(shard, item); file(shard, item) files one item.
template <class Item, class Read, class File>
void file_by_shard(size_t count, const Read& read, const File& file, const base::StopCheck& stop) {
  std::vector<std::array<std::vector<Item>, kShards>> chunks((count + kShardChunk - 1) / kShardChunk);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, chunks.size(), [&](size_t c) {
      auto emit = [&](size_t shard, Item item) { chunks[c][shard].push_back(std::move(item)); };
      for (size_t i = c * kShardChunk; i < std::min(count, (c + 1) * kShardChunk) && stop.keep_going(i); ++i)
        read(i, emit);
    });
    tbb::parallel_for(size_t{0}, kShards, [&](size_t shard) {
      for (size_t c = 0; c < chunks.size() && stop.keep_going(c, 1); ++c)
        for (Item& item : chunks[c][shard]) file(shard, item);
    });
  });
  release_over_pool(chunks);
}

}  // namespace

NameEntry& NameNumbering::add(size_t shard, std::string&& key) {
  const uint64_t hash = types::word_hash(key);
  auto [place, fresh] = numbers_[shard].add(std::move(key), static_cast<uint32_t>(hash));
  if (fresh) entries_[shard].emplace_back();
  return entries_[shard][place];
}

void NameNumbering::close(std::vector<NameEntry>& entries) {
  uint32_t next = 0;
  for (size_t shard = 0; shard < kShards; ++shard) {
    offsets_[shard] = next;
    next += static_cast<uint32_t>(entries_[shard].size());
  }
  entries.reserve(next);
  for (std::vector<NameEntry>& shard : entries_) {
    std::move(shard.begin(), shard.end(), std::back_inserter(entries));
    shard = {};
  }
}

void NameNumbering::release() {
  tbb::this_task_arena::isolate([&] { tbb::parallel_for(size_t{0}, kShards, [&](size_t shard) { numbers_[shard] = {}; }); });
}

uint32_t NameNumbering::find(std::string_view key) const {
  const uint64_t hash = types::word_hash(key);
  const size_t shard = shard_of_hash(hash);
  const uint32_t place = numbers_[shard].find(key, static_cast<uint32_t>(hash));
  return place == kNone ? kNone : offsets_[shard] + place;
}

namespace {

// The root-relative directory of a file with "/" separators ("" directly
// under the root), or nothing for a path outside the root.
std::optional<std::string> directory_below_root(std::string_view path, std::string_view root) {
  std::optional<std::string> relative = graph::relative_below(path, root);
  if (!relative || relative->empty()) return std::nullopt;
  size_t slash = relative->rfind('/');
  return slash == std::string::npos ? std::string() : relative->substr(0, slash);
}

// A file's fragments come together and share one path text: a new run
// starts where the text changes (and at every fragment without one).
bool starts_path_run(std::span<const types::Fragment* const> go, size_t i) {
  return i == 0 || go[i]->id.path.get() != go[i - 1]->id.path.get() || go[i]->id.path == nullptr;
}

// Whole, or cut short by a stopped run. The directories are read here too,
// over the pool, rather than on the thread that files them.
std::vector<FragmentFacts> facts_of_fragments(std::span<const types::Fragment* const> go, Root root,
                                              const base::StopCheck& stop) {
  std::vector<FragmentFacts> facts(go.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, go.size(), [&](size_t i) {
      if (!stop.keep_going(i)) return;
      facts[i].declared = declarations_of(go[i]->content_view());
      if (root && starts_path_run(go, i)) facts[i].directory = directory_below_root(go[i]->id.path_view(), *root);
    });
  });
  return facts;
}

// Numbers the files by path text in first-seen order and marks each one's
// representative fragment (the best by base::more_representative) in the
// same walk over the fragments. Every fragment equal to the representative
// is marked, as a comparison of identities marks it.
void number_files(GoIndex& index) {
  struct Span {
    uint64_t hash;
    uint32_t start, end;
    bool operator==(const Span&) const = default;
  };
  std::unordered_map<std::string_view, uint32_t> numbers;
  std::vector<uint32_t> best;  // per file, its representative's fragment
  std::vector<Span> spans(index.go.size());
  index.file_of.resize(index.go.size());
  index.representative.resize(index.go.size());
  // Each run of one path text is looked up once.
  uint32_t run_file = 0;
  for (uint32_t i = 0; i < index.go.size(); ++i) {
    const types::Fragment& f = *index.go[i];
    if (starts_path_run(index.go, i)) {
      auto [it, fresh] = numbers.try_emplace(f.id.path_view(), static_cast<uint32_t>(numbers.size()));
      run_file = it->second;
      if (fresh) best.push_back(i);
    }
    if (best[run_file] != i && base::more_representative(f, *index.go[best[run_file]])) best[run_file] = i;
    index.file_of[i] = run_file;
    spans[i] = {f.id.hash, f.id.start, f.id.end};
  }
  for (uint32_t i = 0; i < index.go.size(); ++i) index.representative[i] = spans[i] == spans[best[index.file_of[i]]];
  index.files.resize(numbers.size());
}

}  // namespace

// The files, and the identities in the build's map, are numbered on a
// thread each while the pool reads the facts: the numberings are serial and
// need no text, the facts need no numbers. A numbering that finds the run
// stopped is left out, as the build then ends.
std::vector<FragmentFacts> facts_numbering_files(GoIndex& index, EdgeMap& map, Root root, const base::StopCheck& stop) {
  std::vector<FragmentFacts> facts;
  tbb::this_task_arena::isolate([&] {
    tbb::task_group numbering;
    numbering.run([&] {
      if (stop.keep_going(0)) number_files(index);
    });
    numbering.run([&] {
      if (stop.keep_going(0)) index.identity_of = map.number_identities(index.go);
    });
    facts = facts_of_fragments(index.go, root, stop);
    numbering.wait();
  });
  return facts;
}

namespace {

// One declared name of a fragment, as filed in its shard.
struct Declaration {
  std::string* key;  // in the fragment's facts, taken when filed
  uint32_t fragment;
  bool function;
};

// Takes the fragments' names, each shard on its own, every name's
// declarations in fragment order; it reads nothing else of the facts.
void index_names(GoIndex& index, std::vector<FragmentFacts>& facts, const base::StopCheck& stop) {
  auto read = [&](size_t i, auto& emit) {
    for (bool function : {false, true})
      for (std::string& key : function ? facts[i].declared.function_names : facts[i].declared.type_names)
        emit(shard_of_name(key), Declaration{&key, static_cast<uint32_t>(i), function});
  };
  auto file = [&](size_t shard, Declaration& d) {
    NameEntry& entry = index.names.add(shard, std::move(*d.key));
    entry.files.insert(index.file_of[d.fragment]);
    (d.function ? entry.functions : entry.types).push_back(d.fragment);
  };
  file_by_shard<Declaration>(index.go.size(), read, file, stop);
  index.names.close(index.name_entries);
}

// What the index keeps of a fragment but its names: its package, its file's
// directory (read on the run's first fragment), initialiser and imports
// (which the fragment's facts give up).
void index_fragment(GoIndex& index, uint32_t i, FragmentFacts& facts, const std::optional<std::string>& directory) {
  const uint32_t file_number = index.file_of[i];
  GoFile& file = index.files[file_number];
  const bool representative = index.representative[i];
  Declarations& declared = facts.declared;
  if (declared.package) {
    const uint32_t number = index.packages.add(*declared.package);
    if (number == index.package_entries.size()) index.package_entries.emplace_back();
    PackageEntry& entry = index.package_entries[number];
    entry.files.insert(file_number);
    if (representative) entry.representatives.push_back(i);
    file.package = number;
    index.any_package = true;
  }
  if (representative && directory) index.directory_fragments[*directory].push_back(i);
  if (declared.declares_init) file.declares_init = true;
  for (const std::string& import : declared.imports) {
    const uint32_t number = index.imports.add(import);
    if (number == index.import_entries.size()) index.import_entries.emplace_back();
    file.imports.push_back(number);
  }
}

}  // namespace

// The fragments in order on this thread while the pool files their names:
// the two read and fill disjoint parts of the facts and the index. False
// when the run stopped, the index then half filled.
bool index_fragments(GoIndex& index, std::vector<FragmentFacts>& facts, const base::StopCheck& stop) {
  bool whole = true;
  tbb::this_task_arena::isolate([&] {
    tbb::task_group naming;
    naming.run([&] { index_names(index, facts, stop); });
    const std::optional<std::string>* directory = nullptr;
    for (size_t i = 0; i < index.go.size() && whole; ++i) {
      whole = stop.keep_going(i);
      if (starts_path_run(index.go, i)) directory = &facts[i].directory;
      if (whole) index_fragment(index, static_cast<uint32_t>(i), facts[i], *directory);
    }
    naming.wait();
  });
  return whole && stop.keep_going(0);
}

namespace {

// An import reaches a directory it names whole, ends with, or passes through.
bool import_names_directory(std::string_view import, std::string_view directory) {
  const std::string slashed = "/" + std::string(directory);
  return import == directory || import.ends_with(slashed) || import.find(slashed + "/") != std::string_view::npos;
}

// A directory's path below the root and its representatives, as filed.
using DirectoryEntry = Table<FragmentRefs>::value_type;

// The directories an import names, found by the last name of each under
// each of the import's segments in turn.
std::vector<const FragmentRefs*> directories_named(std::string_view import,
                                                   const Table<std::vector<const DirectoryEntry*>>& by_last_name) {
  std::vector<const FragmentRefs*> out;
  std::string_view rest = import;
  while (true) {
    const size_t slash = rest.find('/');
    if (auto it = by_last_name.find(std::string(rest.substr(0, slash))); it != by_last_name.end()) {
      for (const DirectoryEntry* directory : it->second)
        if (import_names_directory(import, directory->first)) out.push_back(&directory->second);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

// Each import text is resolved here once, however many files write it: the
// linking then reads numbers and lists, and never an import's text.
void index_files(GoIndex& index) {
  Table<std::vector<const DirectoryEntry*>> by_last_name;
  for (const DirectoryEntry& directory : index.directory_fragments)
    by_last_name[std::string(after_last_slash(directory.first))].push_back(&directory);
  for (uint32_t number = 0; number < index.import_entries.size(); ++number) {
    const std::string_view import = index.imports.text(number);
    ImportEntry& entry = index.import_entries[number];
    entry.package = index.packages.add(util::unicode_lower(after_last_slash(import)));
    entry.directories = directories_named(import, by_last_name);
  }
  for (GoFile& file : index.files) {
    util::sort_unique(file.imports);
    for (const uint32_t import : file.imports) file.imported_packages.insert(index.import_entries[import].package);
  }
}

namespace {

// The items freed over the pool, then the vector's own block in the same task.
template <class T>
void drop_over_pool(std::vector<T>& items) {
  release_over_pool(items);
  std::vector<T>().swap(items);
}

// The name lower-cased in `buffer`, which keeps its room from name to name;
// an ASCII name by hand, which is what util::unicode_lower gives for it.
std::string_view lowered_in(std::string_view name, std::string& buffer) {
  if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    buffer = util::unicode_lower(name);
  } else {
    buffer.assign(name);
    for (char& c : buffer)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return buffer;
}

// One use of a declared name, filed in the shard of the name's number.
struct Use {
  uint32_t name;
  uint32_t file;
};

// A fragment's uses numbered as the scan finds them, straight into the
// index's numbers. Linking is the same for a use met once or twice, so the
// numbers are kept once each, sorted, in no order the linking depends on.
class ReferenceResolver {
 public:
  explicit ReferenceResolver(const GoIndex& index) : index_(index) {}

  void call(std::string_view name) { add(out_.calls, name); }
  void selector_call(std::string_view name) { add(out_.selector_calls, name); }
  void exported(std::string_view name) { add(out_.exported_names, name); }
  void qualified(std::string_view qualifier, std::string_view name) {
    lowered_in(qualifier, qualifier_);
    const uint32_t package = index_.packages.find(qualifier_);
    if (package != kNone) out_.qualified.emplace_back(package, index_.names.find(lowered_in(name, name_)));
  }

  ResolvedReferences take() && {
    util::sort_unique(out_.exported_names);
    util::sort_unique(out_.calls);
    util::sort_unique(out_.selector_calls);
    util::sort_unique(out_.qualified);
    return std::move(out_);
  }

 private:
  void add(std::vector<uint32_t>& into, std::string_view name) {
    const uint32_t number = index_.names.find(lowered_in(name, name_));
    if (number != kNone) into.push_back(number);
  }

  const GoIndex& index_;
  std::string name_, qualifier_;  // lower-cased texts, their room kept from use to use
  ResolvedReferences out_;
};

ResolvedReferences resolved_references(const GoIndex& index, std::string_view text) {
  ReferenceResolver resolver(index);
  for_each_reference(text, resolver);
  return std::move(resolver).take();
}

}  // namespace

std::vector<ResolvedReferences> resolve_references(const GoIndex& index, std::vector<FragmentFacts>& facts,
                                                   const base::StopCheck& stop) {
  std::vector<ResolvedReferences> refs(index.go.size());
  // The facts are spent: freed beside the reading of references, not before it.
  tbb::this_task_arena::isolate([&] {
    tbb::task_group freeing;
    freeing.run([&] { drop_over_pool(facts); });
    tbb::parallel_for(size_t{0}, index.go.size(), [&](size_t i) {
      if (stop.keep_going(i)) refs[i] = resolved_references(index, index.go[i]->content_view());
    });
    freeing.wait();
  });
  return refs;
}

void count_users(GoIndex& index, const std::vector<ResolvedReferences>& refs, const base::StopCheck& stop) {
  const size_t names_per_shard = index.name_entries.size() / kShards + 1;
  auto read = [&](size_t i, auto& emit) {
    for (const std::vector<uint32_t>* used : {&refs[i].exported_names, &refs[i].calls})
      for (const uint32_t name : *used) emit(name / names_per_shard, Use{name, index.file_of[i]});
  };
  auto file = [&](size_t, const Use& use) {
    FileSet& users = index.name_entries[use.name].users;
    if (users.size() <= kMaxOpenUsers) users.insert(use.file);
  };
  file_by_shard<Use>(refs.size(), read, file, stop);
}

void release_tables(GoIndex& index, std::vector<ResolvedReferences>& refs) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { index.names.release(); }, [&] { drop_over_pool(index.name_entries); },
                         [&] { drop_over_pool(index.files); }, [&] { drop_over_pool(refs); },
                         [&] { std::vector<PackageEntry>().swap(index.package_entries); },
                         [&] {
                           Table<FragmentRefs>().swap(index.directory_fragments);
                           std::vector<ImportEntry>().swap(index.import_entries);
                           index.imports = util::TextNumbering();
                         });
  });
}

}  // namespace tavolin::edges::semantic::go
