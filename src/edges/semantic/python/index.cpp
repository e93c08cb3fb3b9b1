/*
 * Turns the Python fragments into numbered tables that the linking can read without hashing names
 * again. Files and modules are numbered first, so that the scans, run over the pool, can look
 * modules up in a finished table. The scans' results are then merged on one thread, which numbers
 * the names. Only after that are references gathered over the pool, beside the export tables,
 * since both need the finished numbers. Several tables hold views or pointers into the fragments,
 * which must therefore outlive the index.
 */
#include "edges/semantic/python/index.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "bindings/import_tables.hpp"
#include "edges/pool_release.hpp"
#include "graph/edge_weights.hpp"
#include "util/sort_unique.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::python {

namespace {

struct Weights {
  double call;
  double identifier;
  double capitalized;
};

// Runs while Indexing is constructed, so a missing profile throws before any fragment is scanned.
Weights read_profile() {
  const edge_weights::WeightProfile* profile = edge_weights::LANGUAGE_WEIGHTS->find("python");
  if (profile == nullptr) throw std::logic_error("python weights");
  return {profile->call_weight, profile->name_weight, profile->type_weight};
}

// Only compared with other spans, to pick the narrower fragment; it is not a count of lines.
uint32_t line_span(const types::FragmentId& id) { return id.end - id.start; }

// Runs body(i) for every i below n, over the pool when it has more than one thread.
template <class Body>
void for_each_index(size_t n, Body&& body) {
  if (tbb::this_task_arena::max_concurrency() <= 1 || n < 2) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  // Isolated, so a thread waiting for this loop does not pick up unrelated outer tasks meanwhile.
  // Bodies run at once and in no fixed order: each may write only to the slot of its own i.
  tbb::this_task_arena::isolate([&] { tbb::parallel_for(size_t{0}, n, [&](size_t i) { body(i); }); });
}

// The index filled pass by pass; a stopped run leaves between the passes.
class Indexing : public PythonIndex {
 public:
  Indexing(FragmentRefs fragments, Root at) : weights(read_profile()) {
    py = std::move(fragments);
    root = at;
  }

  // False when the run stopped.
  bool run() {
    // Must precede the scans: they look up module numbers from many threads, and nothing may be
    // added to that table by then.
    number_files();
    scans.resize(py.size());
    for_each_index(py.size(), [&](size_t i) {
      if (stop.keep_going(i)) scans[i] = scan(*py[i]);
    });
    // A stop may have left some scans empty, so nothing is numbered from them.
    if (!stop.keep_going(0)) return false;
    // Definitions before renames: the defined names take the lowest numbers, and tables sized by
    // their count rely on it.
    number_definitions();
    number_renames();
    index_file_imports();
    // Sized before the pool starts, so that each task fills its own element and no vector moves
    // under another thread.
    refs.resize(py.size());
    from_links.resize(py.size());
    // The exports read nothing the references write: they are indexed meanwhile.
    tbb::task_group exporting;
    exporting.run([&] { index_modules_and_exports(); });
    for_each_index(py.size(), [&](size_t i) {
      if (stop.keep_going(i)) find_references(i);
    });
    // Waited for before the stop check, so that the task is done with the tables on either way
    // out.
    exporting.wait();
    if (!stop.keep_going(0)) return false;
    count_referring_files();
    return true;
  }

 private:
  // Files in first-seen order, with their module numbers.
  void number_files() {
    std::unordered_map<std::string_view, uint32_t> numbers;
    file_of.reserve(py.size());
    const std::string* last_path = nullptr;
    uint32_t last_file = 0;
    for (const types::Fragment* f : py) {
      // The pointer comparison only saves a hash: equal paths held in separate texts still get one
      // number through the map.
      if (f->id.path.get() != last_path || last_path == nullptr) {  // a file's fragments share one path text
        auto [it, fresh] = numbers.try_emplace(f->id.path_view(), static_cast<uint32_t>(files.size()));
        if (fresh) files.push_back(f->id.path_view());
        last_path = f->id.path.get();
        last_file = it->second;
      }
      file_of.push_back(last_file);
    }
    file_module.assign(files.size(), kNone);
    for (size_t file = 0; file < files.size(); ++file) {
      std::string module = base::resolve_relative_path(files[file], root);
      if (!module.empty()) file_module[file] = modules.add(module);
    }
    by_file.resize(py.size());
    // A counting sort: sizes, then running sums, then placement. With fragments 0, 1, 2 in files
    // 0, 1, 0, file_start becomes 0, 2, 3 and by_file 0, 2, 1.
    file_start.assign(files.size() + 1, 0);
    for (uint32_t file : file_of) ++file_start[file + 1];
    for (size_t file = 0; file < files.size(); ++file) file_start[file + 1] += file_start[file];
    // A copy of the starts serves as write cursors, since file_start itself must stay as it is.
    std::vector<uint32_t> next(file_start.begin(), file_start.end() - 1);
    for (uint32_t i = 0; i < py.size(); ++i) by_file[next[file_of[i]]++] = i;
    ids.reserve(py.size());
    for (const types::Fragment* f : py) ids.push_back(f->id);
  }

  Scan scan(const types::Fragment& f) const {
    Scan out;
    std::string_view text = f.content_view();
    out.ascii = util::is_ascii(text);
    for_each_capture<Capture::Definition>(text, out.ascii, [&](std::string_view name) { out.defined.push_back(name); });
    std::sort(out.defined.begin(), out.defined.end());
    out.defined.erase(std::unique(out.defined.begin(), out.defined.end()), out.defined.end());
    // Taken after sorting and removing duplicates, because number_definitions pairs names and
    // hashes by position.
    for (std::string_view name : out.defined) out.defined_hashes.push_back(util::text_hash(name));
    // Every import statement has the word, and a renamed member needs a "from" line.
    if (text.find("import") == std::string_view::npos) return out;
    PythonImports imports = extract_imports(text, f.id.path_view(), root);
    // A module that none of the fragments' files is gets dropped here. The from-import names stay
    // as text, since names have no numbers yet.
    for (const std::string& module : imports.modules)
      if (uint32_t number = modules.find(module); number != kNone) out.modules.push_back(number);
    out.from_imports = std::move(imports.from_imports);
    if (text.find("from ") == std::string_view::npos) return out;
    for (auto& [local, binding] : bindings::python_imports(text).names) {
      const auto* member = std::get_if<bindings::Member>(&binding);
      // Only real renames are kept: "from a import b as c" gives local c for member b of a, while
      // a plain "from a import b" is left to from_imports.
      if (member == nullptr || member->name == local) continue;
      if (std::optional<std::string> module = resolve_module(member->module, f.id.path_view(), root))
        out.renames.push_back({local, std::move(*module), member->name});
    }
    return out;
  }

  // Every defined name numbered; each name's defining fragments in input order.
  void number_definitions() {
    // Running sums again: fragments defining 2, 0 and 3 names give 0, 2, 2, 5, so the middle one
    // has an empty run.
    own_start.assign(py.size() + 1, 0);
    for (size_t i = 0; i < py.size(); ++i) own_start[i + 1] = own_start[i] + scans[i].defined.size();
    own_names.resize(own_start.back());
    names.reserve(own_names.size());
    for (size_t i = 0; i < py.size(); ++i) {
      const Scan& scan = scans[i];
      for (size_t k = 0; k < scan.defined.size(); ++k)
        own_names[own_start[i] + k] = names.add(scan.defined[k], scan.defined_hashes[k]);
      // The names are distinct texts, so their numbers are too.
      std::sort(own_names.begin() + own_start[i], own_names.begin() + own_start[i + 1]);
    }
    // Read before number_renames adds locals: every number below this belongs to a defined name.
    const size_t defined = names.size();
    definition_start.assign(defined + 1, 0);
    for (uint32_t name : own_names) ++definition_start[name + 1];
    for (size_t name = 0; name < defined; ++name) definition_start[name + 1] += definition_start[name];
    definitions.resize(definition_start[defined]);
    std::vector<uint32_t> next(definition_start.begin(), definition_start.end() - 1);
    for (uint32_t i = 0; i < py.size(); ++i)
      for (uint32_t name : own(i)) definitions[next[name]++] = i;
    // Files are counted, not fragments. Walking by_file keeps a file's fragments together, so
    // remembering the last file seen per name is enough; in input order, files A, B, A would count
    // A twice.
    definition_files.assign(defined, 0);
    std::vector<uint32_t> last_file(defined, kNone);
    for (uint32_t i : by_file)
      for (uint32_t name : own(i))
        if (last_file[name] != file_of[i]) last_file[name] = file_of[i], ++definition_files[name];
  }

  // Renamed imports by file and local name; a later fragment of the file
  // rebinds a local. Then which names are keywords, once for every look-up.
  void number_renames() {
    has_aliases.assign(files.size(), false);
    for (size_t i = 0; i < py.size(); ++i) {
      for (const Rename& r : scans[i].renames) {
        uint32_t local = names.find(r.local);
        // A local that nothing defines gets a number past the defined ones, so that
        // find_references can find it by text.
        if (local == kNone) local = names.add(r.local);
        // A target of kNone is stored too: the linking then makes no link for that local, rather
        // than falling back to a look-up by name.
        aliases.insert_or_assign(pair_key(file_of[i], local), AliasTarget{modules.find(r.module), names.find(r.name)});
        has_aliases[file_of[i]] = true;
      }
    }
    // Sized after the locals are added, as find_references may ask about any numbered name.
    keyword.assign(names.size(), false);
    for (std::string_view word : *PY_KEYWORDS)
      if (uint32_t name = names.find(word); name != kNone) keyword[name] = true;
  }

  // Imports are pooled per file, so an import in one fragment counts for names used in the file's
  // others. The linking's binary search needs them sorted.
  void index_file_imports() {
    file_imports.resize(files.size());
    for (size_t i = 0; i < py.size(); ++i) {
      std::vector<uint32_t>& imports = file_imports[file_of[i]];
      imports.insert(imports.end(), scans[i].modules.begin(), scans[i].modules.end());
    }
    for (std::vector<uint32_t>& imports : file_imports) util::sort_unique(imports);
  }


  // The numbered names fragment i refers to that could link, own names left
  // out, each once with its largest weight; and its from-import links.
  void find_references(size_t i) {
    // Runs on the pool: the shared tables are only read, and only refs[i] and from_links[i] are
    // written.
    const types::Fragment& f = *py[i];
    const uint32_t file = file_of[i];
    const bool aliased = has_aliases[file];
    std::vector<Reference>& found = refs[i];
    auto add = [&](std::string_view text, double weight, bool call) {
      uint32_t name = names.find(text);
      if (name == kNone || sorted_contains(own(i), name)) return;
      // A name defined in 9 files fails the first test, yet still passes if this file renames an
      // import to it.
      bool links = (defined(name) && definition_files[name] <= kMaxDefinitionFiles) ||
                   (aliased && aliases.contains(pair_key(file, name)));
      // Keywords are refused only from the call scan; the other two sets may still add the same
      // word.
      if (!links || (call && keyword[name])) return;
      found.push_back({name, weight});
    };
    std::string_view text = f.content_view();
    const bool ascii = scans[i].ascii;
    for_each_capture<Capture::Call>(text, ascii, [&](std::string_view name) { add(name, weights.call, true); });
    for (std::string_view name : f.identifiers) add(name, weights.identifier, false);
    for_each_capture<Capture::Capitalized>(text, ascii, [&](std::string_view name) { add(name, weights.capitalized, false); });
    // Within a name the largest weight sorts first, and unique keeps the first: (5, 0.4), (3,
    // 0.9), (5, 1.0) becomes (3, 0.9), (5, 1.0).
    std::sort(found.begin(), found.end(), [](const Reference& a, const Reference& b) {
      return a.name != b.name ? a.name < b.name : a.weight > b.weight;
    });
    found.erase(std::unique(found.begin(), found.end(), [](const Reference& a, const Reference& b) { return a.name == b.name; }),
               found.end());
    for (const FromImport& from : scans[i].from_imports) {
      uint32_t module = modules.find(from.module);
      if (module == kNone) continue;
      for (const std::string& text_name : from.names)
        if (uint32_t name = names.find(text_name); name != kNone) from_links[i].push_back({module, name});
    }
  }

  // How many files refer to each defined name, from fragments that do not define it.
  void count_referring_files() {
    // Sized for the defined names only; the defined() test below keeps the higher-numbered locals
    // from indexing past the end.
    referring_files.assign(definition_files.size(), 0);
    std::vector<uint32_t> last_file(definition_files.size(), kNone);
    for (uint32_t i : by_file)
      for (const Reference& r : refs[i])
        if (defined(r.name) && last_file[r.name] != file_of[i]) last_file[r.name] = file_of[i], ++referring_files[r.name];
  }

  // The first fragment of the file with this identity.
  uint32_t fragment_of(uint32_t file, const types::FragmentId& id) const {
    // Searches just this file's run of by_file.
    for (uint32_t k = file_start[file]; k < file_start[file + 1]; ++k)
      if (ids[by_file[k]] == id) return by_file[k];
    throw std::logic_error("python: a file's largest fragment is not among its fragments");
  }

  // Each module's file (the first in input order) reaches its largest
  // fragment; each name a module defines, its narrowest defining fragment.
  void index_modules_and_exports() {
    base::RepresentativeMap largest = base::largest_fragment_per_file_refs(py);
    module_files.assign(modules.size(), kNone);
    for (uint32_t i = 0; i < py.size(); ++i) {
      const uint32_t module = file_module[file_of[i]];
      if (module == kNone) continue;
      // When two files resolve to one module, the first keeps the entry, though the names of both
      // are exported below.
      if (module_files[module] == kNone) module_files[module] = fragment_of(file_of[i], largest.at(ids[i].path_view()));
      for (uint32_t name : own(i)) {
        auto [it, fresh] = exports.try_emplace(pair_key(module, name), i);
        // Strictly narrower, so a tie keeps the earlier fragment: spans 40, 12, 12 leave the
        // second one.
        if (!fresh && line_span(ids[i]) < line_span(ids[it->second])) it->second = i;
      }
    }
  }


  const Weights weights;
  const base::StopCheck stop;
};

}  // namespace

// The linking reads all three tables, so this must come after it.
void PythonIndex::release_per_fragment_tables() {
  release_over_pool(scans);
  release_over_pool(refs);
  release_over_pool(from_links);
}

std::optional<PythonIndex> build_index(FragmentRefs py, Root root) {
  Indexing indexing(std::move(py), root);
  if (!indexing.run()) return std::nullopt;
  // Moves out only the PythonIndex base; the weights and the stop check end with the local object.
  return PythonIndex(std::move(indexing));
}

}  // namespace tavolin::edges::semantic::python
