#include "edges/semantic/python/discovery.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "edges/base.hpp"
#include "edges/import_facts.hpp"
#include "edges/semantic/python/scanners.hpp"
#include "pathutil/pathutil.hpp"

namespace tavolin::edges::semantic::python {

namespace {

using NameSet = std::unordered_set<std::string>;

// The import lines' module texts (import_module_texts), kept by blob id.
constexpr FactsKind kImportFacts{"python import texts", 1};

// One Python file of the discovery's file list.
struct PyFile {
  std::string path;
  std::string module;                 // empty: none
  std::optional<NameSet> imports;     // none when the text could not be had
  std::string key;                    // the path's comparison key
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
    if (is_python_path(path) && seen.insert(path)) files.push_back({std::string(path), {}, std::nullopt, {}});
  }
  // Each name made on the pool: thousands of paths, each a walk over its
  // components, held up a warm request's discovery on one thread.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      files[i].module = base::resolve_relative_path(files[i].path, root);
      files[i].key = pathutil::comparison_key(files[i].path);
    });
  });
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const PyFile& file : files) paths.push_back(file.path);
  std::vector<std::optional<FileFacts>> facts = file_facts(kImportFacts, paths, root, cache, import_module_texts);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      if (facts[i]) files[i].imports = imported_modules(*facts[i], files[i].path, root);
      facts[i].reset();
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
      by_key.emplace(files[i].key, i);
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

std::vector<CandidateEntry> discover_python_files(std::span<const CandidateEntry> changed,
                                                  std::span<const CandidateEntry> candidates, Root root,
                                                  ContentCache& cache) {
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
  read_found_ahead(out, cache);
  return out;
}

}  // namespace tavolin::edges::semantic::python
