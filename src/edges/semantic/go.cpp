#include "edges/semantic/go.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "edges/ordered_linking.hpp"
#include "edges/pool_release.hpp"
#include "edges/semantic/candidate_filters.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "languages/extensions.hpp"
#include "types/identifier_set.hpp"
#include "util/hashed_numbering.hpp"
#include "util/sort_unique.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::edges::semantic::go {

namespace {

// The declaration patterns, shared by the searches and the tries at one line.
constexpr std::string_view kPackageClause = R"((?m)^\s*package\s+(\w+))";
constexpr std::string_view kTypeDeclaration = R"((?m)^\s*type\s+([A-Z]\w*))";
constexpr std::string_view kFuncDeclaration = R"((?m)^\s*func\s+(?:\([^)]*\)\s+)?([A-Z]\w*)\s*\()";
constexpr std::string_view kInitDeclaration = R"((?m)^\s*func\s+init\s*\()";

}  // namespace

constinit const util::Lazy<util::Regex> IMPORT_LINE_PATTERN(
    [] { return util::Regex(R"re(^\s*(?:\w+\s+|\.\s+|_\s+)?"([^"]+)")re"); });

constinit const util::Lazy<util::Regex> PACKAGE_PATTERN([] { return util::Regex(kPackageClause); });
constinit const util::Lazy<util::Regex> TYPE_DEF_PATTERN([] { return util::Regex(kTypeDeclaration); });
constinit const util::Lazy<util::Regex> FUNC_DEF_PATTERN([] { return util::Regex(kFuncDeclaration); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> EXPORTED_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> QUALIFIED_PATTERN([] { return util::Regex(R"(\b([a-z]\w+)\.([A-Z]\w*))"); });
constinit const util::Lazy<util::Regex> INIT_FUNC_PATTERN([] { return util::Regex(kInitDeclaration); });

namespace {

// A package clause on a file's same-package links when the file declares an
// initialiser: init code usually wires the whole package together.
constexpr double kInitSamePackageWeight = 0.15;
// Names declared in more files than this are too ambiguous to resolve.
constexpr size_t kMaxDeclaringFiles = 8;
// Names used from more files than this link only within reach of the user.
constexpr size_t kMaxOpenUsers = 64;
constexpr uint64_t kPollPeriod = 256;

constexpr std::string_view kImportKeyword = "import";

template <class Value>
using Table = std::unordered_map<std::string, Value>;
// Indexes into the build's Go fragments, in fragment order.
using FragmentRefs = std::vector<uint32_t>;
constexpr uint32_t kNone = UINT32_MAX;

struct Weights {
  double import;
  double type;
  double func;
  double same_package;
  double reverse_factor;  // go_import's, for every kind
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& import = table.at("go_import");
  return {import.forward, table.at("go_type").forward, table.at("go_func").forward,
          table.at("go_same_package").forward, import.reverse_factor};
}

// Lower-cased names numbered once, so that the linking compares and looks up
// numbers instead of hashing the same texts and paths for every use.
class Numbering {
 public:
  uint32_t add(std::string key) {
    auto [it, fresh] = numbers_.try_emplace(std::move(key), static_cast<uint32_t>(numbers_.size()));
    return it->second;
  }
  uint32_t find(const std::string& key) const {
    auto it = numbers_.find(key);
    return it == numbers_.end() ? kNone : it->second;
  }
  size_t size() const { return numbers_.size(); }

 private:
  std::unordered_map<std::string, uint32_t> numbers_;
};

// Declared names are filed over the pool: each falls in one of a fixed number
// of shards by its hash, and a name's number is its shard's offset plus its
// place in the shard, so the numbering does not depend on the threads.
constexpr size_t kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;
// Fragments per task of the sharded passes.
constexpr size_t kShardChunk = 2048;

// Declared names hash by the quick word hash, for their shard and in its
// table alike: a use's look-up reads a few bytes of its name instead of
// hashing all of it twice.
size_t shard_of_hash(uint64_t hash) { return hash >> (64 - kShardBits); }
size_t shard_of_name(std::string_view key) { return shard_of_hash(types::word_hash(key)); }

// One shard's names -> their places in it, numbered in the order first added
// and found by the low half of each hash; a name declared nowhere in the
// shard is kNone.
using NameTable = util::HashedNumbering<std::string, uint32_t>;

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

struct NameEntry;

// Lower-cased declared names numbered shard by shard.
class NameNumbering {
 public:
  // The entry of the key in its shard, a fresh one when the key is new.
  NameEntry& add(size_t shard, std::string&& key);
  // Gives every name its final number and moves the entries, in number order, into `entries`.
  void close(std::vector<NameEntry>& entries);
  // Frees the names' texts over the pool; nothing is found after it.
  void release();
  uint32_t find(std::string_view key) const {
    const uint64_t hash = types::word_hash(key);
    const size_t shard = shard_of_hash(hash);
    const uint32_t place = numbers_[shard].find(key, static_cast<uint32_t>(hash));
    return place == kNone ? kNone : offsets_[shard] + place;
  }

 private:
  std::array<NameTable, kShards> numbers_;
  std::array<std::vector<NameEntry>, kShards> entries_;
  std::array<uint32_t, kShards> offsets_{};
};

// One file (one path text), whatever the number of its fragments.
struct GoFile {
  uint32_t package = kNone;  // lower-cased, of its last fragment with a package clause
  bool declares_init = false;
  std::unordered_set<std::string> imports;         // as written, in the order its fragments give them
  std::unordered_set<uint32_t> imported_packages;  // the last segment of each import, lower-cased
};

// A set of file numbers filled in fragment order, where a file's fragments
// mostly come in a row: the file added last is not looked up again.
class FileSet {
 public:
  void insert(uint32_t file) {
    if (file == last_) return;
    files_.insert(file);
    last_ = file;
  }
  size_t size() const { return files_.size(); }

 private:
  std::unordered_set<uint32_t> files_;
  uint32_t last_ = UINT32_MAX;
};

struct PackageEntry {
  FileSet files;                   // the files whose package clause names it
  FragmentRefs representatives;    // their representative fragments
};

struct NameEntry {
  FileSet files;  // the files that declare it
  FragmentRefs types;
  FragmentRefs functions;
  FileSet users;  // the files that use it, at most one past the open limit
};

// Everything one build knows about the Go files before it links.
struct GoIndex {
  std::span<const types::Fragment* const> go;
  std::vector<uint32_t> file_of;     // per fragment
  std::vector<uint32_t> identity_of;  // per fragment: its number in the build's map, shared by equal identities
  std::vector<bool> representative;  // per fragment: its file's representative
  std::vector<GoFile> files;
  bool any_package = false;
  Numbering packages;  // package names and the last segments of imports
  std::vector<PackageEntry> package_entries;
  NameNumbering names;  // declared type and function names
  std::vector<NameEntry> name_entries;
  Table<FragmentRefs> directory_fragments;
  Table<std::vector<std::string>> directory_index;

  const GoFile& file_of_fragment(uint32_t fragment) const { return files[file_of[fragment]]; }
  const PackageEntry* package(uint32_t number) const {
    return number < package_entries.size() ? &package_entries[number] : nullptr;
  }
};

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

size_t file_count(const PackageEntry* entry) { return entry == nullptr ? 0 : entry->files.size(); }

std::string_view after_last_slash(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::unordered_set<std::string> captured_names(const util::Regex& pattern, std::string_view text) {
  std::unordered_set<std::string> names;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { names.insert(base::capture_text(m, text)); });
  return names;
}

// Each name lower-cased, in the set's order.
std::vector<std::string> lowered(const std::unordered_set<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(util::unicode_lower(name));
  return out;
}

// A group every match of the pattern fills.
std::string_view group_view(const util::RegexMatch& m, std::string_view text, size_t group) {
  return m.group(text, group).value();
}

// The root-relative directory of a file with "/" separators ("" directly
// under the root), or nothing for a path outside the root.
std::optional<std::string> directory_below_root(std::string_view path, std::string_view root) {
  std::optional<std::string> relative = graph::relative_below(path, root);
  if (!relative || relative->empty()) return std::nullopt;
  size_t slash = relative->rfind('/');
  return slash == std::string::npos ? std::string() : relative->substr(0, slash);
}

// What the index reads of one fragment's text: read over the pool, then filed
// on one thread in fragment order, so every table is filled as one pass
// over the fragments would fill it. Names are lower-cased as the tables key them.
struct FragmentFacts {
  std::optional<std::string> package;  // lower-cased
  std::vector<std::string> type_names;
  std::vector<std::string> function_names;
  std::unordered_set<std::string> imports;
  bool declares_init = false;
  // The file's directory below the root, on the first fragment of each run
  // of one path text only: the fragments of a run share it.
  std::optional<std::string> directory;
};

// Every match of the declaration patterns spells its keyword, and most
// fragments are bodies that spell few of them: a text without the keyword is
// not scanned.
bool spells(std::string_view text, std::string_view keyword) { return text.find(keyword) != std::string_view::npos; }

std::unordered_set<std::string> declared_names(const util::Regex& pattern, std::string_view keyword,
                                               std::string_view text) {
  return spells(text, keyword) ? captured_names(pattern, text) : std::unordered_set<std::string>();
}

// The facts as the patterns' own searches over the whole text find them.
FragmentFacts facts_by_search(std::string_view text) {
  std::optional<std::string> package = extract_package(text);
  if (package) package = util::unicode_lower(*package);
  return {std::move(package), lowered(declared_names(*TYPE_DEF_PATTERN, "type", text)),
          lowered(declared_names(*FUNC_DEF_PATTERN, "func", text)), extract_imports(text),
          spells(text, "init") && INIT_FUNC_PATTERN->matches_anywhere(text), std::nullopt};
}

// The declaration patterns, each held to start where it is asked.
struct AnchoredDeclarations {
  util::Regex package{kPackageClause, PCRE2_ANCHORED};
  util::Regex type{kTypeDeclaration, PCRE2_ANCHORED};
  util::Regex func{kFuncDeclaration, PCRE2_ANCHORED};
  util::Regex init{kInitDeclaration, PCRE2_ANCHORED};
};
constinit const util::Lazy<AnchoredDeclarations> ANCHORED_DECLARATIONS([] { return AnchoredDeclarations(); });

enum class Keyword { None, Package, Type, Func, Import };

// The keyword a line's first word starts with, if any.
Keyword keyword_at(std::string_view rest) {
  if (rest.starts_with("package")) return Keyword::Package;
  if (rest.starts_with("type")) return Keyword::Type;
  if (rest.starts_with("func")) return Keyword::Func;
  if (rest.starts_with("import")) return Keyword::Import;
  return Keyword::None;
}

// White space as the patterns' \s reads it in ASCII, line feeds aside.
bool is_blank_in_line(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// visit(keyword, line start) for every line whose first word after ASCII
// white space starts with a keyword, in text order. False, having visited
// only some, when a line's first byte past such white space is not ASCII:
// the patterns' white space is wider there.
template <class Visit>
bool for_each_keyword_line(std::string_view text, Visit&& visit) {
  size_t line = 0;
  while (line < text.size()) {
    size_t at = line;
    while (at < text.size() && is_blank_in_line(text[at])) ++at;
    if (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) return false;
    if (const Keyword keyword = keyword_at(text.substr(at)); keyword != Keyword::None) visit(keyword, line);
    const size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) break;
    line = feed + 1;
  }
  return true;
}

// Every match of the declaration patterns starts a line and holds its keyword
// after white space alone, so one pass over the lines finds where each can
// start and the pattern is tried only there, held to that start. A match tried
// at its keyword's line holds what the search's match, started at an earlier
// blank line, holds, so the facts equal those of the patterns' searches over
// the whole text; the cases are in GoEdges.DeclarationsStartTheirLineAfterWhiteSpace.
FragmentFacts fragment_facts(const types::Fragment& f) {
  const std::string_view text = f.content_view();
  const AnchoredDeclarations& anchored = *ANCHORED_DECLARATIONS;
  FragmentFacts facts;
  std::unordered_set<std::string> types, functions;
  size_t type_from = 0, func_from = 0;
  bool imports = false;
  // Names a search over the text would give: each try starts past the last match.
  auto declared = [&](const util::Regex& pattern, size_t line, size_t& from, std::unordered_set<std::string>& names) {
    if (line < from) return;
    if (std::optional<util::RegexMatch> m = pattern.find(text, line)) {
      names.insert(base::capture_text(*m, text));
      from = m->end;
    }
  };
  const bool whole = for_each_keyword_line(text, [&](Keyword keyword, size_t line) {
    switch (keyword) {
      case Keyword::Package:
        if (!facts.package)
          if (std::optional<util::RegexMatch> m = anchored.package.find(text, line))
            facts.package = util::unicode_lower(base::capture_text(*m, text));
        break;
      case Keyword::Type: declared(anchored.type, line, type_from, types); break;
      case Keyword::Func:
        declared(anchored.func, line, func_from, functions);
        facts.declares_init = facts.declares_init || anchored.init.find(text, line).has_value();
        break;
      case Keyword::Import: imports = true; break;
      case Keyword::None: break;
    }
  });
  if (!whole) return facts_by_search(text);
  facts.type_names = lowered(types);
  facts.function_names = lowered(functions);
  if (imports) facts.imports = extract_imports(text);
  return facts;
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
      facts[i] = fragment_facts(*go[i]);
      if (root && starts_path_run(go, i)) facts[i].directory = directory_below_root(go[i]->id.path_view(), *root);
    });
  });
  return facts;
}

// Numbers the files by path text and marks each one's representative
// fragment, in one walk over the fragments: their records lie far apart, and
// a second walk (a table by path, then its look-ups) read each one again.
// Every fragment equal to the representative is marked, as a comparison of
// identities marks it.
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

// The files, and the identities in the build's map, are numbered on a
// thread each while the pool reads the facts: the numberings are serial and
// need no text, the facts need no numbers.
std::vector<FragmentFacts> facts_numbering_files(GoIndex& index, EdgeMap& map, Root root, const base::StopCheck& stop) {
  std::vector<FragmentFacts> facts;
  tbb::this_task_arena::isolate([&] {
    tbb::task_group numbering;
    numbering.run([&] { number_files(index); });
    numbering.run([&] { index.identity_of = map.number_identities(index.go); });
    facts = facts_of_fragments(index.go, root, stop);
    numbering.wait();
  });
  return facts;
}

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
      for (std::string& key : function ? facts[i].function_names : facts[i].type_names)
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
  if (facts.package) {
    const uint32_t number = index.packages.add(*facts.package);
    if (number == index.package_entries.size()) index.package_entries.emplace_back();
    PackageEntry& entry = index.package_entries[number];
    entry.files.insert(file_number);
    if (representative) entry.representatives.push_back(i);
    file.package = number;
    index.any_package = true;
  }
  if (representative && directory) index.directory_fragments[*directory].push_back(i);
  if (facts.declares_init) file.declares_init = true;
  if (!facts.imports.empty()) file.imports.merge(facts.imports);
}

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

// The directories by last name, and each file's imported packages.
void index_files(GoIndex& index) {
  for (const auto& [directory, targets] : index.directory_fragments)
    index.directory_index[std::string(after_last_slash(directory))].push_back(directory);
  for (GoFile& file : index.files) {
    for (const std::string& import : file.imports)
      file.imported_packages.insert(index.packages.add(util::unicode_lower(after_last_slash(import))));
  }
}


// A fragment's uses of names as the linking asks for them: declared names
// only (no other name links anything), each lower-cased and numbered once.
struct ResolvedReferences {
  std::vector<uint32_t> exported_names;
  std::vector<uint32_t> calls;
  std::vector<uint32_t> selector_calls;
  std::vector<std::pair<uint32_t, uint32_t>> qualified;  // (package, name or kNone), known packages only
};

// The items freed over the pool, then the vector's own block in the same task.
template <class T>
void drop_over_pool(std::vector<T>& items) {
  release_over_pool(items);
  std::vector<T>().swap(items);
}

// The per-name and per-file tables and the uses, freed over the pool: freed
// one by one on the builder's thread when they went out of scope, they held
// up the edge stage for as long as the counting of users.
void release_tables(GoIndex& index, std::vector<ResolvedReferences>& refs) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { index.names.release(); }, [&] { drop_over_pool(index.name_entries); },
                         [&] { drop_over_pool(index.files); }, [&] { drop_over_pool(refs); },
                         [&] { std::vector<PackageEntry>().swap(index.package_entries); },
                         [&] {
                           Table<FragmentRefs>().swap(index.directory_fragments);
                           Table<std::vector<std::string>>().swap(index.directory_index);
                         });
  });
}

// The name lower-cased in `buffer`, which keeps its room from name to name.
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

// Links from one source fragment to fragments named by index, both ends by
// their numbers in the build's map: the links are most of the build's pairs,
// and no identity is hashed for any of them.
struct IndexLinker {
  const GoIndex& index;
  EdgeMap& map;
  uint32_t source;  // the identity's number
  double reverse_factor;

  // False when the target is the source itself.
  bool link(uint32_t target, double weight) const {
    const uint32_t to = index.identity_of[target];
    if (to == source) return false;
    map.keep_larger_both_numbered(source, to, weight, weight * reverse_factor);
    return true;
  }
  void link_all(const FragmentRefs* targets, double weight) const {
    if (targets == nullptr) return;
    for (const uint32_t target : *targets) link(target, weight);
  }
};

// An import reaches a directory it names whole, ends with, or passes through.
bool import_names_directory(std::string_view import, std::string_view directory) {
  const std::string slashed = "/" + std::string(directory);
  return import == directory || import.ends_with(slashed) || import.find(slashed + "/") != std::string_view::npos;
}

template <class Value>
const Value* find_in(const Table<Value>& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

void link_imports(const IndexLinker& from, const GoFile& file, const Weights& w) {
  const GoIndex& index = from.index;
  for (const std::string& import : file.imports) {
    const PackageEntry* package = index.package(index.packages.find(util::unicode_lower(after_last_slash(import))));
    if (package != nullptr && file_count(package) <= kMaxDeclaringFiles)
      from.link_all(&package->representatives, w.import);
    std::string_view rest = import;
    while (true) {
      size_t slash = rest.find('/');
      if (const auto* directories = find_in(index.directory_index, std::string(rest.substr(0, slash)))) {
        for (const std::string& directory : *directories)
          if (import_names_directory(import, directory))
            from.link_all(find_in(index.directory_fragments, directory), w.import);
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
}

// A widely used name links only into the user's own package or one its file imports.
bool within_reach(const GoIndex& index, const GoFile& user, uint32_t target) {
  const uint32_t target_package = index.file_of_fragment(target).package;
  if (target_package == kNone) return false;
  if (user.package == target_package) return true;
  return user.imported_packages.contains(target_package);
}

void link_names(const IndexLinker& from, const GoFile& user, const std::vector<uint32_t>& names,
                FragmentRefs NameEntry::*definitions, double weight) {
  const GoIndex& index = from.index;
  for (const uint32_t name : names) {
    const NameEntry& entry = index.name_entries[name];
    if (entry.files.size() > kMaxDeclaringFiles) continue;
    const bool common = entry.users.size() > kMaxOpenUsers;
    for (const uint32_t target : entry.*definitions)
      if (!common || within_reach(index, user, target)) from.link(target, weight);
  }
}

// A method call after a dot links within the caller's package (or between
// package-less files) once any file declares a package.
bool same_package_or_none(const GoIndex& index, const GoFile& user, uint32_t target) {
  if (!index.any_package) return true;
  return user.package == index.file_of_fragment(target).package;
}

void link_selector_calls(const IndexLinker& from, const GoFile& user, const std::vector<uint32_t>& names,
                         double weight) {
  const GoIndex& index = from.index;
  for (const uint32_t name : names) {
    const NameEntry& entry = index.name_entries[name];
    if (entry.files.size() > kMaxDeclaringFiles) continue;
    for (const uint32_t target : entry.functions)
      if (same_package_or_none(index, user, target)) from.link(target, weight);
  }
}

// pkg.Name: the declarations of Name in package pkg, else package pkg itself.
void link_qualified(const IndexLinker& from, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                    double weight) {
  const GoIndex& index = from.index;
  for (const auto& [package_number, name] : pairs) {
    const PackageEntry* package = index.package(package_number);
    if (file_count(package) > kMaxDeclaringFiles) continue;
    bool linked = false;
    if (name != kNone) {
      const NameEntry& entry = index.name_entries[name];
      for (const FragmentRefs* definitions : {&entry.functions, &entry.types}) {
        for (const uint32_t target : *definitions)
          if (index.file_of_fragment(target).package == package_number) linked |= from.link(target, weight);
      }
    }
    if (!linked && package != nullptr) from.link_all(&package->representatives, weight);
  }
}

void link_same_package(const IndexLinker& from, const GoFile& file, const Weights& w) {
  const PackageEntry* package = from.index.package(file.package);
  if (package == nullptr) return;
  const double weight = file.declares_init ? kInitSamePackageWeight : w.same_package;
  from.link_all(&package->representatives, weight);
}

void link_fragment(const GoIndex& index, uint32_t i, const ResolvedReferences& refs, const Weights& w, EdgeMap& map) {
  const IndexLinker from{index, map, index.identity_of[i], w.reverse_factor};
  const GoFile& file = index.file_of_fragment(i);
  const bool representative = index.representative[i];
  if (representative) link_imports(from, file, w);
  link_names(from, file, refs.exported_names, &NameEntry::types, w.type);
  link_names(from, file, refs.calls, &NameEntry::functions, w.func);
  link_selector_calls(from, file, refs.selector_calls, w.func);
  link_qualified(from, refs.qualified, w.func);
  if (representative) link_same_package(from, file, w);
}

// The scans of references, defined with the other readers of Go text below.
bool opens_call(std::string_view text, size_t at);
std::optional<util::RegexMatch> find_qualified(std::string_view text, size_t from);
template <class Visit>
void for_each_exported_name(std::string_view text, Visit&& visit);

// The text without its trailing white space, equal to util::trim_white_end's
// answer: ASCII white space is dropped here, and from a non-ASCII byte on the
// rest is left to util::trim_white_end.
std::string_view trimmed_before(std::string_view text) {
  // The ASCII part of the White_Space property: tab to carriage return, and space.
  auto ascii_white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t end = text.size();
  while (end > 0 && ascii_white(text[end - 1])) --end;
  if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0x80) return util::trim_white_end(text.substr(0, end));
  return text.substr(0, end);
}

// Every use of an exported name in the text, in text order, handed to
// refs.call(name), refs.selector_call(name), refs.exported(name), then
// refs.qualified(package, name).
template <class Refs>
void for_each_reference(std::string_view text, Refs& refs) {
  // One scan for both kinds: the call pattern's matches are the capitalised
  // words it shares with the name pattern that an opening parenthesis follows.
  for_each_exported_name(text, [&](size_t start, size_t end) {
    const std::string_view name = text.substr(start, end - start);
    const std::string_view before = trimmed_before(text.substr(0, start));
    if (opens_call(text, end) && !before.ends_with("func")) {
      if (before.ends_with('.')) refs.selector_call(name);
      else refs.call(name);
    }
    if (!before.ends_with('.') && !before.ends_with("type")) refs.exported(name);
  });
  for (std::optional<util::RegexMatch> m = find_qualified(text, 0); m; m = find_qualified(text, m->end))
    refs.qualified(group_view(*m, text, 1), group_view(*m, text, 2));
}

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

// --- discovery ---------------------------------------------------------------

// A Go file's package and the last segment of each of its imports, both
// lower-cased once, as discovery compares them.
struct GoFileFacts {
  std::string package;
  std::unordered_set<std::string> imported_packages;
};

std::optional<GoFileFacts> facts_of(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  std::optional<std::string> package = extract_package(*text);
  if (!package) return std::nullopt;
  GoFileFacts facts{util::unicode_lower(*package), {}};
  for (const std::string& import : extract_imports(*text))
    facts.imported_packages.insert(util::unicode_lower(after_last_slash(import)));
  return facts;
}

struct GoCandidate {
  CandidateEntry entry;
  std::string key;
  std::optional<GoFileFacts> facts;
};

// The candidates' texts are asked for in chunks on this thread, which
// carries the request's reader, and each chunk's facts are read over the
// pool while the next chunk is read. Each candidate's facts land in its own
// slot, so the chunks change no fact and no order.
constexpr size_t kFactsChunkPaths = 1024;

std::vector<GoCandidate> go_candidates(std::span<const CandidateEntry> candidates, const PathKeys& changed,
                                       Root root, ContentCache& cache) {
  std::vector<GoCandidate> out;
  CandidateFilter filter = candidate_files(candidates, changed);
  while (std::optional<CandidateEntry> entry = filter.next()) out.push_back({std::move(*entry), {}, {}});
  std::vector<std::string> paths;
  paths.reserve(out.size());
  for (const GoCandidate& c : out) paths.push_back(c.entry.path);
  std::vector<SharedText> texts(out.size());
  tbb::this_task_arena::isolate([&] {
    tbb::task_group facts;
    const base::StopCheck stop;
    for (size_t from = 0; from < out.size() && stop.keep_going(0); from += kFactsChunkPaths) {
      const size_t to = std::min(out.size(), from + kFactsChunkPaths);
      cache.read_ahead(std::span<const std::string>(paths).subspan(from, to - from));
      for (size_t i = from; i < to; ++i) texts[i] = base::shared_file_text(out[i].entry.path, root, cache);
      facts.run([&, from, to] {
        tbb::parallel_for(from, to, [&](size_t i) {
          out[i].key = pathutil::comparison_key(out[i].entry.path);
          out[i].facts = facts_of(texts[i].get());
          texts[i].reset();
        });
      });
    }
    facts.wait();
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

// White space then "(", right at the start offset.
constinit const util::Lazy<util::Regex> CALL_OPENING([] { return util::Regex(R"(\s*\()", PCRE2_ANCHORED); });

// White space then "(" at `at`; the pattern decides past the first non-ASCII byte.
bool opens_call(std::string_view text, size_t at) {
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') return true;
    if (static_cast<unsigned char>(c) >= 0x80) return CALL_OPENING->find(text, at).has_value();
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return false;
}

// A byte that may belong to a word character: ASCII letters, digits and "_",
// and every byte of a non-ASCII character, whatever that character is.
bool may_be_word_byte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// The leftmost pkg.Name match at or after `from`, as the pattern's own search
// finds it. Scanning every word for a following dot was most of the reading
// of references, and few words have one: every match holds a "." before a
// capital, so the pattern runs only on the window of each such dot, from the
// start of the word before it to the end of the word after it.
std::optional<util::RegexMatch> find_qualified(std::string_view text, size_t from) {
  const util::Regex& qualified = *QUALIFIED_PATTERN;
  size_t dot = text.find('.', from);
  while (dot != std::string_view::npos) {
    if (dot + 1 < text.size() && text[dot + 1] >= 'A' && text[dot + 1] <= 'Z') {
      size_t start = dot;
      while (start > from && may_be_word_byte(text[start - 1])) --start;
      size_t end = dot + 1;
      while (end < text.size() && may_be_word_byte(text[end])) ++end;
      if (std::optional<util::RegexMatch> m = qualified.find(text.substr(0, end), start)) return m;
      dot = text.find('.', end);
    } else {
      dot = text.find('.', dot + 1);
    }
  }
  return std::nullopt;
}

// visit(start, end) for every match of the exported-name pattern, as its own
// scan finds them: a match is a capital with no word before it and the word
// run after it, which plain bytes decide while both neighbours are ASCII.
// Next to a non-ASCII byte the pattern decides, from that capital on. Equals
// EXPORTED_NAME_PATTERN's matches; tested by
// GoExtraction.ReferencesAreThePatternsMatches.
template <class Visit>
void for_each_exported_name(std::string_view text, Visit&& visit) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (text[i] < 'A' || text[i] > 'Z') {
      ++i;
      continue;
    }
    const unsigned char before = i == 0 ? ' ' : static_cast<unsigned char>(text[i - 1]);
    size_t end = i + 1;
    while (end < n && util::is_ascii_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    if (before >= 0x80 || (end < n && static_cast<unsigned char>(text[end]) >= 0x80)) {
      std::optional<util::RegexMatch> m = EXPORTED_NAME_PATTERN->find(text, i);
      if (!m) return;
      visit(m->groups[1]->first, m->groups[1]->second);
      i = m->end;
    } else if (util::is_ascii_word_byte(before)) {
      i = end;
    } else {
      visit(i, end);
      i = end;
    }
  }
}

}  // namespace

// Lines are cut as util::for_each_line cuts them. Outside an import block
// only a line holding the keyword can open an import, so the search jumps to
// the next such line: trimming every line of every file asked the Unicode
// tables about each line's indentation, most of reading a file's imports.
std::unordered_set<std::string> extract_imports(std::string_view text) {
  std::unordered_set<std::string> imports;
  const util::Regex& import_line = *IMPORT_LINE_PATTERN;
  auto add_import = [&](std::string_view part) {
    if (std::optional<util::RegexMatch> m = import_line.find(part)) imports.insert(base::capture_text(*m, part));
  };
  bool in_block = false;
  auto on_line = [&](std::string_view line) {
    const std::string_view code = util::trim_white_start(line);
    if (in_block) {
      if (code.starts_with(')')) in_block = false;
      else add_import(line);
      return;
    }
    if (!code.starts_with(kImportKeyword)) return;
    const std::string_view rest = util::trim_white_start(code.substr(kImportKeyword.size()));
    if (rest.starts_with('(')) in_block = true;
    else add_import(rest);
  };
  size_t start = 0;
  while (start < text.size()) {
    if (!in_block) {
      const size_t keyword = text.find(kImportKeyword, start);
      if (keyword == std::string_view::npos) break;
      const size_t feed = text.rfind('\n', keyword);
      start = feed == std::string_view::npos ? 0 : feed + 1;
    }
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      on_line(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
    start = end + 1;
  }
  return imports;
}

std::optional<std::string> extract_package(std::string_view text) {
  if (!spells(text, "package")) return std::nullopt;
  std::optional<util::RegexMatch> m = PACKAGE_PATTERN->find(text);
  if (!m) return std::nullopt;
  return base::capture_text(*m, text);
}

namespace {

// Files each use in its set, as the tests and other readers want them.
struct ReferenceCollector {
  GoReferences refs;
  void call(std::string_view name) { refs.calls.insert(name); }
  void selector_call(std::string_view name) { refs.selector_calls.insert(name); }
  void exported(std::string_view name) { refs.exported_names.insert(name); }
  void qualified(std::string_view qualifier, std::string_view name) { refs.qualified.emplace(qualifier, name); }
};

}  // namespace

GoReferences extract_references(std::string_view text) {
  ReferenceCollector collector;
  for_each_reference(text, collector);
  return std::move(collector.refs);
}

EdgeMap GoEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const std::vector<const types::Fragment*> go = base::fragments_of(
      fragments, [](std::string_view path) { return languages::GO_EXTENSIONS->contains(base::extension_of(path)); });
  EdgeMap map;
  if (go.empty()) return map;
  const Weights weights = read_weights();

  // The indexes are whole or the run has stopped: no link stands on half of them.
  // A stop before the links gives an empty map, not one of numbered identities alone.
  const base::StopCheck stop;
  GoIndex index;
  index.go = go;
  std::vector<FragmentFacts> facts = facts_numbering_files(index, map, root, stop);
  if (!stop.keep_going(0)) return {};
  if (!index_fragments(index, facts, stop)) return {};
  index_files(index);
  std::vector<ResolvedReferences> refs(go.size());
  // The facts are spent: freed beside the reading of references, not before it.
  tbb::this_task_arena::isolate([&] {
    tbb::task_group freeing;
    freeing.run([&] { drop_over_pool(facts); });
    tbb::parallel_for(size_t{0}, go.size(), [&](size_t i) {
      if (stop.keep_going(i)) refs[i] = resolved_references(index, go[i]->content_view());
    });
    freeing.wait();
  });
  if (!stop.keep_going(0)) return {};
  count_users(index, refs, stop);
  if (!stop.keep_going(0)) return {};

  base::ContributionPoll poll(kPollPeriod);
  if (!poll.keep_going(0, map)) return {};
  link_in_order(
      go.size(), kPollPeriod, poll,
      [&](size_t begin, size_t end, EdgeMap& into) {
        // A stop ends a chunk early; the next poll then ends the build.
        // Each fragment's uses are freed once linked, on the chunk's thread.
        for (size_t i = begin; i < end && stop.keep_going(i); ++i) {
          link_fragment(index, static_cast<uint32_t>(i), refs[i], weights, into);
          refs[i] = ResolvedReferences();
        }
      },
      map);
  stop.keep_going(0);  // only notes a stop: the freeing below runs either way
  release_tables(index, refs);
  return map;
}

std::vector<CandidateEntry> GoEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                    std::span<const CandidateEntry> candidates, Root root,
                                                    ContentCache& cache) const {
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
  for (const CandidateEntry* entry : changed_go)
    if (std::optional<GoFileFacts> facts = facts_of(base::shared_file_text(entry->path, root, cache).get()))
      changed_facts.push_back(std::move(*facts));
  std::vector<const GoFileFacts*> frontier;
  for (const GoFileFacts& facts : changed_facts) frontier.push_back(&facts);
  follow_imports(std::move(frontier), go, selection);
  std::vector<CandidateEntry> found;
  if (stop.keep_going(0)) found = selection.sorted();
  // Nothing reads the import sets after the selection: they are freed over the pool.
  release_over_pool(go);
  return found;
}

}  // namespace tavolin::edges::semantic::go
