/*
 * Follows a name from the file that uses it, through import tables, module resolution and
 * re-exporting files, until it meets the target definition or the trail ends in a verdict. Plain
 * names enter at resolve_name_in_file, which hands a binding to resolve_import; that one and
 * through_reexport call each other, file by file, with a depth that ends cycles. Dotted module
 * paths enter at resolve_module_member, which compares files and follows no re-exports. Both read
 * tables cached in the context under cache_lock; prefetch_import_tables may fill that cache
 * beforehand. File texts are read and parsed with the lock released, and only lookups, the size
 * listing and inserts hold it.
 */
#include "bindings/import_resolution.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bindings/module_resolution.hpp"
#include "git/batch_reader.hpp"
#include "git/queries.hpp"
#include "git/repo_paths.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "source/source_text.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::bindings {
namespace {

using Kind = ModuleResolution::Kind;

bool is_python(const std::string& file) { return module_family(file) == ModuleFamily::Python; }

// "from . import x" names ".x"; "from pkg import mod" names "pkg.mod".
std::string python_submodule(const std::string& module, const std::string& name) {
  // A module of dots alone takes no further dot: "." and "x" give ".x", while ".pkg" and "x" give
  // ".pkg.x".
  return module.ends_with('.') ? module + name : module + "." + name;
}

// Resolved elsewhere and ambiguous without the target are rejections.
BindingVerdict verdict_of_module(const ModuleResolution& resolution, const std::string& target_path) {
  switch (resolution.kind) {
    case Kind::Resolved: return resolution.path == target_path ? BindingVerdict::bound() : BindingVerdict::rejected();
    case Kind::Ambiguous:
      // The target being one of several candidates proves nothing either way, so the verdict stays
      // open with a reason instead of becoming bound.
      for (const std::string& path : resolution.paths)
        if (path == target_path) return BindingVerdict::unresolved(AMBIGUOUS_MODULE);
      return BindingVerdict::rejected();
    case Kind::External: return BindingVerdict::rejected();
    case Kind::Unresolved: break;
  }
  return BindingVerdict::unresolved(IMPORT_UNRESOLVED);
}

// Tries the wildcard modules in source order and keeps the strongest verdict; without any wildcard
// the name is rejected. The depth passes through unchanged, because through_reexport does the
// counting.
BindingVerdict through_wildcards(BindingContext& context, const std::string& file, const ImportBindings& table,
                                 const std::string& name, const std::string& target_path,
                                 const std::string& target_name, int depth) {
  std::optional<BindingVerdict> best;
  for (const std::string& module : table.wildcard_modules) {
    BindingVerdict verdict = resolve_import(context, file, Member{module, name}, target_path, target_name, depth);
    best = best ? stronger(*best, verdict) : verdict;
  }
  return best.value_or(BindingVerdict::rejected());
}

// Looks for the name among what module_file itself imports or re-exports. An explicit entry
// decides alone, and the wildcards are asked only without one. A rename carries on through the
// entry: after "export { a as b } from './x'", a search for "b" in this file goes on as a search
// for "a" in "./x".
BindingVerdict through_reexport(BindingContext& context, const std::string& module_file, const std::string& name,
                                const std::string& target_path, const std::string& target_name, int depth) {
  // Files that re-export from each other would recurse without end. Depths 0, 1 and 2 are followed
  // and depth 3 is rejected.
  if (depth >= MAX_REEXPORT_DEPTH) return BindingVerdict::rejected();
  SharedImportBindings table = import_bindings(context, module_file);
  if (auto it = table->names.find(name); it != table->names.end())
    return resolve_import(context, module_file, it->second, target_path, target_name, depth + 1);
  return through_wildcards(context, module_file, *table, name, target_path, target_name, depth + 1);
}

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// Peels the declaration words off in a fixed order, then compares the name as a whole word.
// "export default async function* load(" shrinks to "function* load(", then "* load(", then
// "load(", and matches "load". The name must not be empty, as every text starts with an empty one;
// default_export_matches sees to that.
bool names_default_export(std::string_view line, std::string_view name) {
  std::string_view text = util::trim_white_start(line);
  if (!text.starts_with("export default ")) return false;
  // 15 is the length of "export default " with its trailing space.
  text.remove_prefix(15);
  text = strip_repeated(text, "async ");
  text = strip_repeated(text, "function");
  text = strip_repeated(text, "*");
  text = strip_repeated(text, "class");
  text = util::trim_white_start(text);
  if (!text.starts_with(name)) return false;
  if (text.size() == name.size()) return true;
  size_t length = 0;
  // The whole code point after the name is decoded, so that a non-ASCII letter also counts as a
  // longer name: "load" does not match "loader" or "loadé".
  char32_t next = util::decode_utf8_at(text, name.size(), length);
  // The byte test is limited to ASCII, since the cast to one byte would cut a larger code point
  // down to an unrelated value.
  return next != '_' && !util::is_alphabetic_or_numeric(next) && !(next < 0x80 && util::is_ascii_word_byte(static_cast<unsigned char>(next)));
}

// Whatever is not Python goes to the script parser, so callers must sort out ModuleFamily::Other
// first, as prefetchable and import_bindings do.
ImportBindings table_of(ModuleFamily family, const std::string& text) {
  return family == ModuleFamily::Python ? python_imports(text) : script_imports(text);
}

// The revision's blob sizes by relative path, empty when git cannot list them; the caller holds the cache lock.
const std::unordered_map<std::string, uint64_t>& blob_sizes(BindingContext& context) {
  if (context.blob_sizes) return *context.blob_sizes;
  // The empty map is stored before git is asked, so a failed listing is remembered too and not
  // tried again for this context. The reader must not be null here.
  std::unordered_map<std::string, uint64_t>& sizes = context.blob_sizes.emplace();
  auto listed = git::revision_listing(context.reader.get());
  if (!listed.ok() || !listed.value()) return sizes;
  for (const git::LsTreeEntry& entry : *listed.value())
    if (std::optional<std::string> relative = git::relative_under(entry.path, context.reader->root))
      sizes.emplace(std::move(*relative), entry.size);
  return sizes;
}

// The import files among `paths` (once each, in order) without a table whose
// blobs the revision lists at a size a batched read answers.
std::vector<std::string> prefetchable(BindingContext& context, const std::vector<std::string>& paths) {
  std::vector<std::string> chosen;
  // Holds views into `paths`, which outlives this call.
  std::unordered_set<std::string_view> seen;
  std::lock_guard lock(context.cache_lock);
  const std::unordered_map<std::string, uint64_t>& sizes = blob_sizes(context);
  for (const std::string& path : paths) {
    if (module_family(path) == ModuleFamily::Other || context.import_tables.contains(path)) continue;
    // Sized under the name the read will ask the reader for.
    std::optional<std::string> asked = git::relative_under(pathutil::to_backslashes(context.root, path), context.reader->root);
    auto size = asked ? sizes.find(*asked) : sizes.end();
    // The insert stands last, so it runs just for paths that passed the other tests; it then drops
    // repeats.
    if (size == sizes.end() || size->second > git::MAX_BATCH_BLOB_BYTES || !seen.insert(path).second) continue;
    chosen.push_back(path);
  }
  return chosen;
}

}  // namespace

void prefetch_import_tables(BindingContext& context, const std::vector<std::string>& paths) {
  // A null handle means that no budget applies, hence the `!budget ||` form of the checks below.
  const resource::BudgetHandle budget = resource::current_budget();
  if (!context.reader || (budget && !budget->check())) return;
  std::vector<std::string> chosen = prefetchable(context, paths);
  if (chosen.empty()) return;
  std::vector<std::string> full;
  full.reserve(chosen.size());
  for (const std::string& path : chosen) full.push_back(pathutil::to_backslashes(context.root, path));
  std::vector<std::optional<std::string>> texts(chosen.size());
  size_t taken = 0;
  source::read_source_texts(*context.reader, full, [&](const std::string&, std::optional<std::string> text) {
    // Texts are paired with `chosen` by position alone, so the reader has to call back once for
    // each path, in the order of `full`. A stop in between leaves `taken` as the count of texts
    // that arrived.
    texts[taken++] = std::move(text);
    return !budget || budget->check();
  });
  std::vector<SharedImportBindings> tables(taken);
  // Isolation keeps a thread that waits for this loop from picking up unrelated outer tasks in the
  // meantime. Each iteration writes its own slot of `tables`, so parsing needs no lock.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, taken, [&](size_t i) {
      // The slot stays null for a text that could not be had or once the budget stops; nothing is
      // cached then, and import_bindings can still build the table later. Invalid UTF-8 is
      // different: it is parsed as empty text and its empty table is cached.
      if (!texts[i] || (budget && !budget->check())) return;
      const std::string empty;
      tables[i] = std::make_shared<ImportBindings>(
          table_of(module_family(chosen[i]), util::is_valid_utf8(*texts[i]) ? *texts[i] : empty));
    });
  });
  std::lock_guard lock(context.cache_lock);
  // try_emplace keeps a table that another thread stored in the meantime.
  for (size_t i = 0; i < taken; ++i)
    if (tables[i]) context.import_tables.try_emplace(chosen[i], std::move(tables[i]));
}

// The comparison is strict, so on a tie the earlier verdict survives along with its reason. It
// rests on the order of the `verdict` values.
BindingVerdict stronger(const BindingVerdict& kept, const BindingVerdict& next) {
  return next.verdict > kept.verdict ? next : kept;
}

SharedImportBindings import_bindings(BindingContext& context, const std::string& path) {
  {
    // The lock covers the lookup alone, so a slow read of one file does not hold up threads asking
    // for others.
    std::lock_guard lock(context.cache_lock);
    if (auto it = context.import_tables.find(path); it != context.import_tables.end()) return it->second;
  }
  auto table = std::make_shared<ImportBindings>();
  ModuleFamily family = module_family(path);
  if (family != ModuleFamily::Other) {
    std::string text = read_text_or_empty(context, path);
    *table = table_of(family, text);
  }
  // Two threads may read the same file; the tables are equal and the first is kept.
  std::lock_guard lock(context.cache_lock);
  // The shared pointer lets callers go on using the table, and iterators into it, after the lock
  // is gone.
  return context.import_tables.try_emplace(path, std::move(table)).first->second;
}

// Settles one binding in steps: a module object is rejected, the module text is resolved to a
// file, and then either the names are compared in the target file or the search moves on into the
// file found.
BindingVerdict resolve_import(BindingContext& context, const std::string& file, const ImportBinding& binding,
                              const std::string& target_path, const std::string& target_name, int depth) {
  const Member* member = std::get_if<Member>(&binding);
  if (!member) return BindingVerdict::rejected();
  // In Python "from pkg import mod" may name a file. If "pkg.mod" resolves, the local name stands
  // for that module and not for a definition in it, so it is rejected even when the module is the
  // target's file.
  if (is_python(file) &&
      resolve_module_specifier(context, file, python_submodule(member->module, member->name)).kind == Kind::Resolved)
    return BindingVerdict::rejected();
  ModuleResolution resolution = resolve_module_specifier(context, file, member->module);
  if (resolution.kind != Kind::Resolved) return verdict_of_module(resolution, target_path);
  if (resolution.path != target_path)
    return through_reexport(context, resolution.path, member->name, target_path, target_name, depth);
  if (member->name == target_name) return BindingVerdict::bound();
  // A default import has no exported name to compare, so the target file's text is searched for
  // its "export default" line.
  if (member->name == "default" && default_export_matches(context, target_path, target_name))
    return BindingVerdict::bound();
  return BindingVerdict::rejected();
}

BindingVerdict resolve_name_in_file(BindingContext& context, const std::string& file, const std::string& name,
                                    const std::string& target_path, const std::string& target_name) {
  if (name.empty()) return BindingVerdict::rejected();
  // A definition in the same file needs no import, so this comes before any table is built.
  if (file == target_path && name == target_name) return BindingVerdict::bound();
  SharedImportBindings table = import_bindings(context, file);
  // An explicit import of the name settles the matter, even with a rejection; wildcards are not
  // tried after it.
  if (auto it = table->names.find(name); it != table->names.end())
    return resolve_import(context, file, it->second, target_path, target_name, 0);
  // A wildcard import brings names in unchanged, so a name that differs from the target's is not
  // looked for there.
  if (name != target_name || file == target_path) return BindingVerdict::rejected();
  return through_wildcards(context, file, *table, target_name, target_path, target_name, 0);
}

// Rebuilds the module text that the expression stands for and compares its file with the target's.
// In Python, "from pkg import mod" with "mod.sub" gives "pkg.mod.sub", and "import a.b as c" with
// "c.d" gives "a.b.d".
BindingVerdict resolve_module_member(BindingContext& context, const std::string& file, std::string_view expression,
                                     const std::string& target_path) {
  size_t dot = expression.find('.');
  std::string head(expression.substr(0, dot));
  std::string rest = dot == std::string_view::npos ? std::string() : std::string(expression.substr(dot + 1));
  SharedImportBindings table = import_bindings(context, file);
  auto it = table->names.find(head);
  if (head.empty() || it == table->names.end()) return BindingVerdict::rejected();
  std::string module;
  if (const Member* member = std::get_if<Member>(&it->second)) {
    // A script's named import is an export of a module and not a module path, so it cannot lead to
    // a file.
    if (!is_python(file)) return BindingVerdict::rejected();
    module = python_submodule(member->module, member->name);
    if (!rest.empty()) module += "." + rest;
  } else {
    module = std::get<Namespace>(it->second).module;
    // For scripts the rest of the expression is dropped: what follows a namespace object is one of
    // its members and no part of the module path.
    if (is_python(file) && !rest.empty()) module += "." + rest;
  }
  return verdict_of_module(resolve_module_specifier(context, file, module), target_path);
}

bool default_export_matches(const BindingContext& context, const std::string& path, std::string_view name) {
  if (name.empty()) return false;
  std::string text = read_text_or_empty(context, path);
  bool found = false;
  // Returning false ends the walk at the first match, which also keeps a later line from
  // overwriting `found`.
  util::for_each_line(text, [&](std::string_view line) {
    found = names_default_export(line, name);
    return !found;
  });
  return found;
}

}  // namespace tavolin::bindings
