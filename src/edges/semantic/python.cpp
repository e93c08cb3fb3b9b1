#include "edges/semantic/python.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "bindings/import_tables.hpp"
#include "edges/base.hpp"
#include "edges/ordered_linking.hpp"
#include "edges/pool_release.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "languages/extensions.hpp"
#include "source/read_text.hpp"
#include "util/sort_unique.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::python {
namespace {

using NameSet = std::unordered_set<std::string>;
using types::FragmentId;

// Names defined in more files than this are too common to link by name.
constexpr size_t kMaxDefinitionFiles = 8;
// Names referred to from more files than this link only through imports.
constexpr size_t kMaxReferringFiles = 64;
constexpr uint64_t kPollPeriod = 256;
constexpr double kImportedMultiplier = 1.5;
constexpr double kElsewhereMultiplier = 0.2;
constexpr double kModuleLinkWeight = 0.75;
constexpr double kReverseFactor = 0.5;

bool is_python_path(std::string_view path) { return languages::PYTHON_EXTENSIONS->contains(base::extension_of(path)); }

// The from-import's names: continuation backslashes and the parentheses and
// spaces at both ends gone, the first word of each comma piece, "*" left out.
std::vector<std::string> imported_names(std::string_view list) {
  while (list.ends_with('\\')) list.remove_suffix(1);
  size_t first = list.find_first_not_of(" ()");
  if (first == std::string_view::npos) return {};
  list = list.substr(first, list.find_last_not_of(" ()") - first + 1);
  std::vector<std::string> names;
  while (true) {
    size_t comma = list.find(',');
    std::vector<std::string_view> words = util::split_white(list.substr(0, comma));
    if (!words.empty() && words[0] != "*") names.emplace_back(words[0]);
    if (comma == std::string_view::npos) return names;
    list.remove_prefix(comma + 1);
  }
}

// --- the hand scan of ASCII text ---------------------------------------------
// The patterns are the definition. In plain ASCII text, nearly all of it, their
// \w is [A-Za-z0-9_], \s is tab, line feed, vertical tab, form feed, carriage
// return and space, and their lines end at line feeds; there the captures are
// read by hand and equal the patterns' captures (tested by
// PythonToolkit.HandScanGivesEachPatternsCaptures and its drawn texts).

constexpr uint8_t kWord = 1, kSpace = 2, kNameStart = 4;
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (letter || (c >= '0' && c <= '9')) classes[c] |= kWord;
    if (letter) classes[c] |= kNameStart;
    if (c == ' ' || (c >= '\t' && c <= '\r')) classes[c] |= kSpace;
  }
  return classes;
}();
bool is_word(char c) { return kClasses[static_cast<unsigned char>(c)] & kWord; }
bool is_space(char c) { return kClasses[static_cast<unsigned char>(c)] & kSpace; }
bool is_name_start(char c) { return kClasses[static_cast<unsigned char>(c)] & kNameStart; }

size_t skip_word(std::string_view t, size_t i) {
  while (i < t.size() && is_word(t[i])) ++i;
  return i;
}
size_t skip_spaces(std::string_view t, size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// Each "(" with a word and white space before it: a word takes part in at
// most one call, and the word before a "(" is whole, so it starts at a
// boundary; it names a call when it starts with a letter or "_".
template <class OnName>
void scan_calls(std::string_view t, OnName&& on_name) {
  for (size_t paren = t.find('('); paren != std::string_view::npos; paren = t.find('(', paren + 1)) {
    size_t end = paren;
    while (end > 0 && is_space(t[end - 1])) --end;
    size_t start = end;
    while (start > 0 && is_word(t[start - 1])) --start;
    if (start < end && is_name_start(t[start])) on_name(t.substr(start, end - start));
  }
}

// Each word that starts with an upper-case letter.
template <class OnName>
void scan_capitalized(std::string_view t, OnName&& on_name) {
  for (size_t i = util::first_ascii_upper(t, 0); i < t.size(); i = util::first_ascii_upper(t, i)) {
    const size_t end = skip_word(t, i);
    if (i == 0 || !is_word(t[i - 1])) on_name(t.substr(i, end - i));
    i = end;
  }
}

// From each line start, white space (line feeds too), then "def", "class" or
// "async" white space "def", white space, and the name. Line starts inside
// one run of white space reach the same word, so a failed attempt goes on
// at the line after that word.
template <class OnName>
void scan_definitions(std::string_view t, OnName&& on_name) {
  auto keyword_end = [&](size_t at) -> size_t {
    std::string_view rest = t.substr(at);
    if (rest.starts_with("def")) return at + 3;
    if (rest.starts_with("class")) return at + 5;
    if (!rest.starts_with("async")) return 0;
    const size_t def = skip_spaces(t, at + 5);
    return def > at + 5 && t.substr(def).starts_with("def") ? def + 3 : 0;
  };
  size_t line = 0;
  while (line < t.size()) {
    const size_t first = skip_spaces(t, line);
    size_t from = first;
    if (const size_t after = keyword_end(first); after != 0) {
      const size_t name = skip_spaces(t, after);
      if (name > after && name < t.size() && is_name_start(t[name])) {
        from = skip_word(t, name);
        on_name(t.substr(name, from - name));
      }
    }
    const size_t newline = t.find('\n', from);
    if (newline == std::string_view::npos) return;
    line = newline + 1;
  }
}

// Group 1 of every match, for text that is not plain ASCII.
template <class OnName>
void pattern_captures(const util::Regex& pattern, std::string_view text, OnName&& on_name) {
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    if (std::optional<std::string_view> name = m.group(text, 1)) on_name(*name);
  });
}

template <class OnName>
void for_each_call(std::string_view text, bool ascii, OnName&& on_name) {
  if (ascii)
    scan_calls(text, on_name);
  else
    pattern_captures(*CALL_PATTERN, text, on_name);
}

template <class OnName>
void for_each_capitalized(std::string_view text, bool ascii, OnName&& on_name) {
  if (ascii)
    scan_capitalized(text, on_name);
  else
    pattern_captures(*TYPE_NAME_PATTERN, text, on_name);
}

template <class OnName>
void for_each_definition(std::string_view text, bool ascii, OnName&& on_name) {
  if (ascii)
    scan_definitions(text, on_name);
  else
    pattern_captures(*DEFINITION_PATTERN, text, on_name);
}

// --- build -------------------------------------------------------------------
//
// Names and modules are numbered once, so the linking reads flat tables by
// number instead of hashing every name at every step. The per-fragment scans
// and the linking run over the pool; the linking writes one map per run of
// kPollPeriod fragments and the calling thread merges them in order, polling
// between them as a serial loop would.

using FragmentRefs = std::vector<const types::Fragment*>;

constexpr uint32_t kNone = UINT32_MAX;

struct Weights {
  double call;
  double identifier;
  double capitalized;
};

Weights read_profile() {
  const edge_weights::WeightProfile* profile = edge_weights::LANGUAGE_WEIGHTS->find("python");
  if (profile == nullptr) throw std::logic_error("python weights");
  return {profile->call_weight, profile->name_weight, profile->type_weight};
}

uint64_t text_hash(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ (s.size() * 0xFF51AFD7ED558CCDULL);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    h = (h ^ word) * 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
  h = (h ^ tail) * 0xFF51AFD7ED558CCDULL;
  return h ^ (h >> 32);
}

// Texts numbered in first-seen order, copied side by side: a look-up that
// meets its text reads one compact buffer, not the fragment it came from.
class Numbering {
 public:
  uint32_t add(std::string_view text) { return add(text, text_hash(text)); }
  // `hash` is text_hash(text), taken before.
  uint32_t add(std::string_view text, uint64_t hash) {
    if ((ends_.size() + 1) * 2 > slots_.size()) grow();
    size_t at = find_slot(text, hash);
    if (slots_[at] != 0) return static_cast<uint32_t>(slots_[at]) - 1;
    const auto number = static_cast<uint32_t>(ends_.size());
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    slots_[at] = (hash & kTagMask) | (uint64_t{number} + 1);
    return number;
  }
  uint32_t find(std::string_view text) const {
    if (slots_.empty()) return kNone;
    const uint64_t slot = slots_[find_slot(text, text_hash(text))];
    return slot == 0 ? kNone : static_cast<uint32_t>(slot) - 1;
  }
  size_t size() const { return ends_.size(); }
  // Room for this many more texts without growing.
  void reserve(size_t more) {
    const size_t slots = std::bit_ceil(std::max<size_t>(64, (ends_.size() + more + 1) * 2));
    if (slots > slots_.size()) rehash(slots);
  }

 private:
  static constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ULL;

  std::string_view text_of(uint32_t number) const {
    const size_t begin = number == 0 ? 0 : ends_[number - 1];
    return std::string_view(bytes_).substr(begin, ends_[number] - begin);
  }
  size_t find_slot(std::string_view text, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    while (slots_[at] != 0) {
      const uint64_t slot = slots_[at];
      if ((slot & kTagMask) == (hash & kTagMask) && text_of(static_cast<uint32_t>(slot) - 1) == text) return at;
      at = (at + 1) & mask;
    }
    return at;
  }
  void grow() { rehash(std::max<size_t>(64, slots_.size() * 2)); }
  void rehash(size_t slot_count) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(slot_count, 0);
    const size_t mask = slots_.size() - 1;
    for (uint64_t slot : old) {
      if (slot == 0) continue;
      size_t at = static_cast<size_t>(text_hash(text_of(static_cast<uint32_t>(slot) - 1))) & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::string bytes_;
  std::vector<size_t> ends_;     // text n is bytes_[ends_[n - 1], ends_[n])
  std::vector<uint64_t> slots_;  // hash high half | number + 1; 0 is free
};

// A renamed from-import: local name -> member of a module.
struct Rename {
  std::string local;
  std::string module;
  std::string name;
};

// What the first scan finds in one fragment.
struct Scan {
  std::vector<std::string_view> defined;  // the names its def and class lines define, once each
  std::vector<uint64_t> defined_hashes;   // their text_hash, taken over the pool
  std::vector<uint32_t> modules;          // numbers of the imported modules (with prefixes) some file is
  std::vector<FromImport> from_imports;
  std::vector<Rename> renames;            // in no particular order; locals distinct
  bool ascii = false;                     // the text is plain ASCII
};

// A name a fragment refers to, with the largest weight of the sets it is in.
struct Reference {
  uint32_t name;
  double weight;
};

// The from-import names of a fragment that some fragment defines.
struct FromLink {
  uint32_t module;
  uint32_t name;
};

// A link of a fragment to fragment `target`, before its reverse.
struct Link {
  uint32_t target;
  double weight;
};

struct AliasTarget {
  uint32_t module;  // kNone: no file is that module
  uint32_t name;    // kNone: nothing defines it
};

uint32_t line_span(const FragmentId& id) { return id.end - id.start; }

uint64_t pair_key(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

bool sorted_contains(std::span<const uint32_t> set, uint32_t value) {
  return std::binary_search(set.begin(), set.end(), value);
}

// Runs body(i) for every i below n, over the pool when it has more than one thread.
template <class Body>
void for_each_index(size_t n, Body&& body) {
  if (tbb::this_task_arena::max_concurrency() <= 1 || n < 2) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::this_task_arena::isolate([&] { tbb::parallel_for(size_t{0}, n, [&](size_t i) { body(i); }); });
}

class Build {
 public:
  Build(FragmentRefs py, Root root) : py_(std::move(py)), root_(root), weights_(read_profile()) {}

  // A stopped run leaves between the passes: no link stands on half a table.
  EdgeMap run() {
    number_files();
    scans_.resize(py_.size());
    for_each_index(py_.size(), [&](size_t i) {
      if (stop_.keep_going(i)) scans_[i] = scan(*py_[i]);
    });
    if (!stop_.keep_going(0)) return {};
    number_definitions();
    number_renames();
    index_file_imports();
    refs_.resize(py_.size());
    from_links_.resize(py_.size());
    // The exports read nothing the references write: they are indexed meanwhile.
    tbb::task_group exports;
    exports.run([&] { index_modules_and_exports(); });
    for_each_index(py_.size(), [&](size_t i) {
      if (stop_.keep_going(i)) find_references(i);
    });
    exports.wait();
    if (!stop_.keep_going(0)) return {};
    count_referring_files();
    EdgeMap map = link_all();
    release_per_fragment_tables();
    return map;
  }

 private:
  // Files in first-seen order, with their module numbers.
  void number_files() {
    std::unordered_map<std::string_view, uint32_t> numbers;
    file_of_.reserve(py_.size());
    const std::string* last_path = nullptr;
    uint32_t last_file = 0;
    for (const types::Fragment* f : py_) {
      if (f->id.path.get() != last_path || last_path == nullptr) {  // a file's fragments share one path text
        auto [it, fresh] = numbers.try_emplace(f->id.path_view(), static_cast<uint32_t>(files_.size()));
        if (fresh) files_.push_back(f->id.path_view());
        last_path = f->id.path.get();
        last_file = it->second;
      }
      file_of_.push_back(last_file);
    }
    file_module_.assign(files_.size(), kNone);
    for (size_t file = 0; file < files_.size(); ++file) {
      std::string module = base::resolve_relative_path(files_[file], root_);
      if (!module.empty()) file_module_[file] = modules_.add(module);
    }
    by_file_.resize(py_.size());
    file_start_.assign(files_.size() + 1, 0);
    for (uint32_t file : file_of_) ++file_start_[file + 1];
    for (size_t file = 0; file < files_.size(); ++file) file_start_[file + 1] += file_start_[file];
    std::vector<uint32_t> next(file_start_.begin(), file_start_.end() - 1);
    for (uint32_t i = 0; i < py_.size(); ++i) by_file_[next[file_of_[i]]++] = i;
    ids_.reserve(py_.size());
    for (const types::Fragment* f : py_) ids_.push_back(f->id);
  }

  Scan scan(const types::Fragment& f) const {
    Scan out;
    std::string_view text = f.content_view();
    out.ascii = util::is_ascii(text);
    for_each_definition(text, out.ascii, [&](std::string_view name) { out.defined.push_back(name); });
    std::sort(out.defined.begin(), out.defined.end());
    out.defined.erase(std::unique(out.defined.begin(), out.defined.end()), out.defined.end());
    for (std::string_view name : out.defined) out.defined_hashes.push_back(text_hash(name));
    // Every import statement has the word, and a renamed member needs a "from" line.
    if (text.find("import") == std::string_view::npos) return out;
    PythonImports imports = extract_imports(text, f.id.path_view(), root_);
    for (const std::string& module : imports.modules)
      if (uint32_t number = modules_.find(module); number != kNone) out.modules.push_back(number);
    out.from_imports = std::move(imports.from_imports);
    if (text.find("from ") == std::string_view::npos) return out;
    for (auto& [local, binding] : bindings::python_imports(text).names) {
      const auto* member = std::get_if<bindings::Member>(&binding);
      if (member == nullptr || member->name == local) continue;
      if (std::optional<std::string> module = resolve_module(member->module, f.id.path_view(), root_))
        out.renames.push_back({local, std::move(*module), member->name});
    }
    return out;
  }

  // Every defined name numbered; each name's defining fragments in input order.
  void number_definitions() {
    own_start_.assign(py_.size() + 1, 0);
    for (size_t i = 0; i < py_.size(); ++i) own_start_[i + 1] = own_start_[i] + scans_[i].defined.size();
    own_names_.resize(own_start_.back());
    names_.reserve(own_names_.size());
    for (size_t i = 0; i < py_.size(); ++i) {
      const Scan& scan = scans_[i];
      for (size_t k = 0; k < scan.defined.size(); ++k)
        own_names_[own_start_[i] + k] = names_.add(scan.defined[k], scan.defined_hashes[k]);
      // The names are distinct texts, so their numbers are too.
      std::sort(own_names_.begin() + own_start_[i], own_names_.begin() + own_start_[i + 1]);
    }
    const size_t defined = names_.size();
    definition_start_.assign(defined + 1, 0);
    for (uint32_t name : own_names_) ++definition_start_[name + 1];
    for (size_t name = 0; name < defined; ++name) definition_start_[name + 1] += definition_start_[name];
    definitions_.resize(definition_start_[defined]);
    std::vector<uint32_t> next(definition_start_.begin(), definition_start_.end() - 1);
    for (uint32_t i = 0; i < py_.size(); ++i)
      for (uint32_t name : own(i)) definitions_[next[name]++] = i;
    definition_files_.assign(defined, 0);
    std::vector<uint32_t> last_file(defined, kNone);
    for (uint32_t i : by_file_)
      for (uint32_t name : own(i))
        if (last_file[name] != file_of_[i]) last_file[name] = file_of_[i], ++definition_files_[name];
  }

  // Renamed imports by file and local name; a later fragment of the file
  // rebinds a local. Then which names are keywords, once for every look-up.
  void number_renames() {
    has_aliases_.assign(files_.size(), false);
    for (size_t i = 0; i < py_.size(); ++i) {
      for (const Rename& r : scans_[i].renames) {
        uint32_t local = names_.find(r.local);
        if (local == kNone) local = names_.add(r.local);
        aliases_.insert_or_assign(pair_key(file_of_[i], local), AliasTarget{modules_.find(r.module), names_.find(r.name)});
        has_aliases_[file_of_[i]] = true;
      }
    }
    keyword_.assign(names_.size(), false);
    for (std::string_view word : *PY_KEYWORDS)
      if (uint32_t name = names_.find(word); name != kNone) keyword_[name] = true;
  }

  void index_file_imports() {
    file_imports_.resize(files_.size());
    for (size_t i = 0; i < py_.size(); ++i) {
      std::vector<uint32_t>& imports = file_imports_[file_of_[i]];
      imports.insert(imports.end(), scans_[i].modules.begin(), scans_[i].modules.end());
    }
    for (std::vector<uint32_t>& imports : file_imports_) util::sort_unique(imports);
  }

  // The numbers of the names fragment i defines, sorted.
  std::span<const uint32_t> own(size_t i) const {
    return {own_names_.data() + own_start_[i], own_start_[i + 1] - own_start_[i]};
  }

  bool defined(uint32_t name) const { return name < definition_files_.size() && definition_files_[name] > 0; }

  // The numbered names fragment i refers to that could link, own names left
  // out, each once with its largest weight; and its from-import links.
  void find_references(size_t i) {
    const types::Fragment& f = *py_[i];
    const uint32_t file = file_of_[i];
    const bool aliased = has_aliases_[file];
    std::vector<Reference>& refs = refs_[i];
    auto add = [&](std::string_view text, double weight, bool call) {
      uint32_t name = names_.find(text);
      if (name == kNone || sorted_contains(own(i), name)) return;
      bool links = (defined(name) && definition_files_[name] <= kMaxDefinitionFiles) ||
                   (aliased && aliases_.contains(pair_key(file, name)));
      if (!links || (call && keyword_[name])) return;
      refs.push_back({name, weight});
    };
    std::string_view text = f.content_view();
    const bool ascii = scans_[i].ascii;
    for_each_call(text, ascii, [&](std::string_view name) { add(name, weights_.call, true); });
    for (std::string_view name : f.identifiers) add(name, weights_.identifier, false);
    for_each_capitalized(text, ascii, [&](std::string_view name) { add(name, weights_.capitalized, false); });
    std::sort(refs.begin(), refs.end(), [](const Reference& a, const Reference& b) {
      return a.name != b.name ? a.name < b.name : a.weight > b.weight;
    });
    refs.erase(std::unique(refs.begin(), refs.end(), [](const Reference& a, const Reference& b) { return a.name == b.name; }),
               refs.end());
    for (const FromImport& from : scans_[i].from_imports) {
      uint32_t module = modules_.find(from.module);
      if (module == kNone) continue;
      for (const std::string& text_name : from.names)
        if (uint32_t name = names_.find(text_name); name != kNone) from_links_[i].push_back({module, name});
    }
  }

  // How many files refer to each defined name, from fragments that do not define it.
  void count_referring_files() {
    referring_files_.assign(definition_files_.size(), 0);
    std::vector<uint32_t> last_file(definition_files_.size(), kNone);
    for (uint32_t i : by_file_)
      for (const Reference& r : refs_[i])
        if (defined(r.name) && last_file[r.name] != file_of_[i]) last_file[r.name] = file_of_[i], ++referring_files_[r.name];
  }

  // The first fragment of the file with this identity.
  uint32_t fragment_of(uint32_t file, const FragmentId& id) const {
    for (uint32_t k = file_start_[file]; k < file_start_[file + 1]; ++k)
      if (ids_[by_file_[k]] == id) return by_file_[k];
    throw std::logic_error("python: a file's largest fragment is not among its fragments");
  }

  // Each module's file (the first in input order) reaches its largest
  // fragment; each name a module defines, its narrowest defining fragment.
  void index_modules_and_exports() {
    base::RepresentativeMap largest = base::largest_fragment_per_file_refs(py_);
    module_files_.assign(modules_.size(), kNone);
    for (uint32_t i = 0; i < py_.size(); ++i) {
      const uint32_t module = file_module_[file_of_[i]];
      if (module == kNone) continue;
      if (module_files_[module] == kNone) module_files_[module] = fragment_of(file_of_[i], largest.at(ids_[i].path_view()));
      for (uint32_t name : own(i)) {
        auto [it, fresh] = exports_.try_emplace(pair_key(module, name), i);
        if (!fresh && line_span(ids_[i]) < line_span(ids_[it->second])) it->second = i;
      }
    }
  }

  // The narrowest fragment of `module` defining `name`, or kNone.
  uint32_t export_of(uint32_t module, uint32_t name) const {
    if (module == kNone || name == kNone) return kNone;
    auto it = exports_.find(pair_key(module, name));
    return it == exports_.end() ? kNone : it->second;
  }

  // Fragment i's links, in the order they are written: names, imported
  // modules, from-import names; none to kNone or to an equal identity.
  void links_of(uint32_t i, std::vector<Link>& out) const {
    out.clear();
    auto add = [&](uint32_t t, double weight) {
      if (t != kNone && ids_[t] != ids_[i]) out.push_back({t, weight});
    };
    const uint32_t file = file_of_[i];
    const std::vector<uint32_t>& imported_here = file_imports_[file];
    for (const Reference& r : refs_[i]) {
      if (has_aliases_[file]) {
        if (auto alias = aliases_.find(pair_key(file, r.name)); alias != aliases_.end()) {
          add(export_of(alias->second.module, alias->second.name), r.weight * kImportedMultiplier);
          continue;  // an aliased name never links by lookup
        }
      }
      if (!defined(r.name) || definition_files_[r.name] > kMaxDefinitionFiles) continue;
      const bool widely_referred = referring_files_[r.name] > kMaxReferringFiles;
      for (uint32_t k = definition_start_[r.name]; k < definition_start_[r.name + 1]; ++k) {
        const uint32_t target = definitions_[k];
        const uint32_t module = file_module_[file_of_[target]];
        const bool imported = module != kNone && sorted_contains(imported_here, module);
        if (!imported && widely_referred) continue;
        add(target, r.weight * (imported ? kImportedMultiplier : kElsewhereMultiplier));
      }
    }
    for (uint32_t module : scans_[i].modules) add(module_files_[module], kModuleLinkWeight);
    for (const FromLink& from : from_links_[i]) add(export_of(from.module, from.name), kModuleLinkWeight);
  }

  // The links gathered, then written: the look-ups of the tables and the
  // writes to the map no longer take turns in the cache.
  void link(uint32_t i, EdgeMap& map, std::vector<Link>& links) const {
    links_of(i, links);
    for (const Link& link : links) base::add_edge(map, ids_[i], ids_[link.target], link.weight, kReverseFactor);
  }

  void link_range(size_t begin, size_t end, EdgeMap& map) const {
    std::vector<Link> links;
    for (size_t i = begin; i < end; ++i) link(static_cast<uint32_t>(i), map, links);
  }

  void release_per_fragment_tables() {
    release_over_pool(scans_);
    release_over_pool(refs_);
    release_over_pool(from_links_);
  }

  // Polls before every kPollPeriod-th fragment, with the map holding exactly
  // the links of the fragments before it.
  EdgeMap link_all() const {
    EdgeMap map;
    base::ContributionPoll poll(kPollPeriod);
    if (!poll.keep_going(0, map)) return map;
    link_in_order(
        py_.size(), kPollPeriod, poll, [&](size_t begin, size_t end, EdgeMap& into) { link_range(begin, end, into); },
        map);
    return map;
  }

  const FragmentRefs py_;
  const Root root_;
  const Weights weights_;
  const base::StopCheck stop_;
  std::vector<std::string_view> files_;
  std::vector<uint32_t> file_of_;               // fragment -> file
  std::vector<FragmentId> ids_;                 // fragment -> identity, side by side for the linking
  std::vector<uint32_t> by_file_;               // fragments grouped by file, each file's in input order
  std::vector<uint32_t> file_start_;            // file -> its run in by_file_
  std::vector<uint32_t> file_module_;           // file -> module number, kNone for none
  Numbering modules_;
  Numbering names_;
  std::vector<Scan> scans_;
  std::vector<size_t> own_start_;               // fragment -> its run in own_names_
  std::vector<uint32_t> own_names_;             // numbers of the names each fragment defines, each run sorted
  std::vector<uint32_t> definition_start_;      // name -> its run in definitions_
  std::vector<uint32_t> definitions_;           // defining fragments, by name, in input order
  std::vector<uint32_t> definition_files_;      // name -> files defining it (0: a local that no fragment defines)
  std::unordered_map<uint64_t, AliasTarget> aliases_;  // (file, local) -> target
  std::vector<bool> has_aliases_;
  std::vector<bool> keyword_;                   // name -> one of PY_KEYWORDS
  std::vector<std::vector<uint32_t>> file_imports_;  // file -> imported module numbers, sorted
  std::vector<std::vector<Reference>> refs_;
  std::vector<std::vector<FromLink>> from_links_;
  std::vector<uint32_t> referring_files_;
  std::vector<uint32_t> module_files_;              // module -> its first file's largest fragment
  std::unordered_map<uint64_t, uint32_t> exports_;  // (module, name) -> narrowest defining fragment
};

// --- discover ----------------------------------------------------------------

// One Python file of the discovery's file list.
struct PyFile {
  std::string path;
  std::string module;                 // empty: none
  std::optional<NameSet> imports;     // none when the text could not be had
};


// The candidates, then the changed Python files that are not candidates; each
// Python file once, with its module name and imports.
std::vector<PyFile> index_files(std::span<const CandidateEntry> changed, std::span<const CandidateEntry> candidates,
                                Root root, ContentCache& cache) {
  std::vector<std::string_view> list;
  for (const CandidateEntry& c : candidates) list.push_back(c.path);
  pathutil::PathSet candidate_set;
  for (const CandidateEntry& c : candidates) candidate_set.insert(c.path);
  for (const CandidateEntry& c : changed)
    if (is_python_path(c.path) && !candidate_set.contains(c.path)) list.push_back(c.path);

  std::vector<PyFile> files;
  pathutil::PathSet seen;
  for (std::string_view path : list) {
    if (!is_python_path(path) || !seen.insert(path)) continue;
    files.push_back({std::string(path), base::resolve_relative_path(path, root), std::nullopt});
  }
  // The texts are read on this thread, which carries the request's reader
  // (the cache asked for all of them at once); their imports are read over the pool.
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const PyFile& file : files) paths.push_back(file.path);
  cache.read_ahead(paths);
  std::vector<SharedText> texts(files.size());
  for (size_t i = 0; i < files.size(); ++i) texts[i] = base::shared_file_text(files[i].path, root, cache);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      if (texts[i]) files[i].imports = extract_imports(*texts[i], files[i].path, root).modules;
      texts[i].reset();
    });
  });
  return files;
}

struct Discovery {
  const std::vector<PyFile>& files;
  std::unordered_map<std::string, size_t> by_key;                   // comparison key -> file
  std::unordered_map<std::string, std::vector<size_t>> by_module;   // module -> files, in list order
  pathutil::PathSet changed;
  pathutil::PathSet found;

  explicit Discovery(const std::vector<PyFile>& list) : files(list) {
    for (size_t i = 0; i < files.size(); ++i) {
      by_key.emplace(pathutil::comparison_key(files[i].path), i);
      if (!files[i].module.empty()) by_module[files[i].module].push_back(i);
    }
  }

  // A file neither changed nor found before joins the found set and the next frontier.
  void take(size_t file, std::vector<size_t>& next) {
    if (!changed.contains(files[file].path) && found.insert(files[file].path)) next.push_back(file);
  }

  // Files that the frontier's files import, then files that import one of
  // them: the importers are found in one pass over the list for the whole
  // frontier, not one per frontier file. What a hop finds is a set, so the
  // order of the takes changes nothing.
  void step(const std::vector<size_t>& frontier, std::vector<size_t>& next) {
    FrontierModules modules;
    for (size_t from : frontier) {
      take_imported(files[from], next);
      if (!files[from].module.empty() && modules.set.insert(files[from].module).second)
        modules.list.push_back(&files[from].module);
    }
    if (modules.list.empty()) return;
    for (size_t file = 0; file < files.size(); ++file)
      if (imports_any(files[file], modules)) take(file, next);
  }

  void take_imported(const PyFile& from, std::vector<size_t>& next) {
    if (!from.imports) return;
    for (const std::string& module : *from.imports)
      if (auto it = by_module.find(module); it != by_module.end())
        for (size_t file : it->second) take(file, next);
  }

  // The modules of a hop's frontier, distinct, as a list and as a set.
  struct FrontierModules {
    std::vector<const std::string*> list;
    std::unordered_set<std::string_view> set;
  };

  // Looks up the smaller side in the larger.
  static bool imports_any(const PyFile& file, const FrontierModules& modules) {
    if (!file.imports) return false;
    if (modules.list.size() <= file.imports->size())
      return std::ranges::any_of(modules.list, [&](const std::string* m) { return file.imports->contains(*m); });
    return std::ranges::any_of(*file.imports, [&](const std::string& m) { return modules.set.contains(m); });
  }
};

}  // namespace

constinit const util::Lazy<std::unordered_set<std::string_view>> PY_KEYWORDS([] {
  static constexpr std::string_view kWords =
      "if for while return def class import from as with try except finally raise pass break continue yield "
      "lambda assert del elif else global nonlocal and or not is in async await True False None print len range "
      "type list dict set tuple str int float bool super isinstance hasattr getattr setattr property staticmethod "
      "classmethod";
  std::unordered_set<std::string_view> words;
  for (std::string_view word : util::split_white(kWords)) words.insert(word);
  return words;
});

constinit const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"((?m)^\s*import\s+([\w.]+))"); });
constinit const util::Lazy<util::Regex> FROM_IMPORT_PATTERN(
    [] { return util::Regex(R"((?m)^\s*from\s+([\w.]+)\s+import\s+(.+))"); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([A-Za-z_]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> DEFINITION_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:def|class|async\s+def)\s+([A-Za-z_]\w*))"); });

std::vector<std::string_view> call_names(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_call(text, util::is_ascii(text), [&](std::string_view name) { out.push_back(name); });
  return out;
}

std::vector<std::string_view> capitalized_names(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_capitalized(text, util::is_ascii(text), [&](std::string_view name) { out.push_back(name); });
  return out;
}

std::vector<std::string_view> defined_names(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_definition(text, util::is_ascii(text), [&](std::string_view name) { out.push_back(name); });
  return out;
}

std::unordered_set<std::string> extract_calls(std::string_view text) {
  NameSet out;
  for (std::string_view name : call_names(text))
    if (!PY_KEYWORDS->contains(name)) out.emplace(name);
  return out;
}

std::unordered_set<std::string> extract_capitalized_names(std::string_view text) {
  NameSet out;
  for (std::string_view name : capitalized_names(text)) out.emplace(name);
  return out;
}

void add_module_prefixes(std::unordered_set<std::string>& modules, std::string_view module) {
  for (size_t dot = module.find('.'); dot != std::string_view::npos; dot = module.find('.', dot + 1))
    modules.emplace(module.substr(0, dot));
  modules.emplace(module);
}

std::optional<std::string> resolve_module(std::string_view module, std::string_view file, Root root) {
  if (module.empty() || module.front() != '.') return std::string(module);
  size_t dots = std::min(module.find_first_not_of('.'), module.size());
  std::string_view rest = module.substr(dots);
  std::optional<std::string> directory = pathutil::ancestor(file, dots);  // the file's directory, then k - 1 up
  if (!directory) return std::nullopt;
  std::string base = base::resolve_relative_path(*directory, root);
  if (base.empty()) return rest.empty() ? std::nullopt : std::optional<std::string>(rest);
  return rest.empty() ? base : base + "." + std::string(rest);
}

PythonImports extract_imports(std::string_view text, std::string_view file, Root root) {
  PythonImports out;
  IMPORT_PATTERN->for_each_match(text,
                                 [&](const util::RegexMatch& m) { add_module_prefixes(out.modules, *m.group(text, 1)); });
  FROM_IMPORT_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::optional<std::string> module = resolve_module(*m.group(text, 1), file, root);
    if (!module) return;
    add_module_prefixes(out.modules, *module);
    out.from_imports.push_back({std::move(*module), imported_names(*m.group(text, 2))});
  });
  return out;
}

EdgeMap PythonEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  FragmentRefs py;
  for (const types::Fragment& f : fragments)
    if (is_python_path(f.id.path_view())) py.push_back(&f);
  if (py.empty()) return {};
  return Build(std::move(py), root).run();
}

std::vector<CandidateEntry> PythonEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  bool any_python = false;
  for (const CandidateEntry& c : changed) any_python = any_python || is_python_path(c.path);
  if (!any_python) return {};

  std::vector<PyFile> files = index_files(changed, candidates, root, cache);
  Discovery d(files);
  std::vector<size_t> frontier;
  for (const CandidateEntry& c : changed) {
    d.changed.insert(c.path);
    if (auto it = d.by_key.find(pathutil::comparison_key(c.path)); it != d.by_key.end()) frontier.push_back(it->second);
  }
  for (int hop = 0; hop < 2 && !frontier.empty(); ++hop) {
    std::vector<size_t> next;
    d.step(frontier, next);
    frontier = std::move(next);
  }
  std::vector<CandidateEntry> out;
  for (std::string& path : d.found.sorted()) out.push_back({std::move(path)});
  return out;
}

}  // namespace tavolin::edges::semantic::python
