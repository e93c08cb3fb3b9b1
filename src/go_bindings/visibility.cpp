/*
 * Decides in stages whether a use of a name can denote a target declaration. may_see_package and
 * its batch forms discard files by directory, name and quoted text before any parse;
 * package_visibility then uses a file's facts to work out the names under which the target's
 * package is reachable; call_verdict weighs a single reference against that result. The stages
 * share the resolver's caches, and directory_module_path supplies the import path that both the
 * early filter and the import matching compare against.
 */
#include "go_bindings/visibility.hpp"

#include <algorithm>
#include <string_view>

#include "go_bindings/import_segments.hpp"
#include "resource/run_budget.hpp"
#include "source/source_text.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::go_bindings {

namespace {

constexpr std::string_view kReceiverUnresolved = "receiver_unresolved";
// Paths told between the quiet polls: one not made ahead is read here.
constexpr uint64_t kPathsPerCheck = 64;

std::string_view parent_dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The module path of the first "module " line, comments cut and quotes trimmed.
std::optional<std::string> module_path_of(std::string_view go_mod) {
  std::optional<std::string> found;
  util::for_each_line(go_mod, [&](std::string_view line) {
    // Later lines are still visited but ignored, so the first match wins.
    if (found) return;
    line = util::trim_white(line);
    if (line.size() <= 6 || !line.starts_with("module ")) return;
    std::string_view rest = line.substr(7);
    // The comment has to go before the quotes are trimmed: `module "corp/m" // main` becomes
    // `"corp/m"`, then corp/m. Trimming first would leave the closing quote in the middle.
    if (size_t comment = rest.find("//"); comment != std::string_view::npos) rest = rest.substr(0, comment);
    rest = util::trim_white(rest);
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    found = std::string(rest);
  });
  return found;
}

std::optional<std::string> read_module_path(GoResolver& resolver, std::string_view dir) {
  std::string path = resolver.root;
  if (!dir.empty()) path.append("/").append(dir);
  path.append("/go.mod");
  auto text = source::read_source_text(resolver.source.get(), resolver.root, path);
  // A go.mod that cannot be read or is not UTF-8 counts as absent, so the caller goes on to the
  // parent directory.
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return module_path_of(*text);
}

// The import path of a directory from the nearest go.mod at or above it.
std::optional<std::string> directory_import_path(GoResolver& resolver, const std::string& dir) {
  // Walks up from dir to the root, whose name is the empty string. With dir "a/b/c" and a go.mod
  // in "a" declaring corp/m, the remainder "/b/c" loses its slash and the result is corp/m/b/c.
  std::string_view candidate = dir;
  while (true) {
    if (auto module = read_module_path(resolver, candidate)) {
      std::string_view rest = std::string_view(dir).substr(candidate.size());
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      return rest.empty() ? *module : *module + "/" + std::string(rest);
    }
    if (candidate.empty()) return std::nullopt;
    candidate = parent_dir(candidate);
  }
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Exported: starts with an ASCII or Unicode upper-case letter.
bool is_exported(std::string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  // Only the first code point counts, so `_Name` is unexported.
  return util::is_uppercase(util::next_code_point(name, i));
}

bindings::BindingVerdict plain_target_verdict(const PackageVisibility& v, const GoReference& r) {
  switch (r.form) {
    case GoReferenceForm::Bare:
      // A plain target can be written bare only from its own package or through a dot import, and
      // a local of the same name hides it.
      return !r.shadowed && (v.same_package || v.dot_import) ? bindings::BindingVerdict::bound()
                                                             : bindings::BindingVerdict::rejected();
    case GoReferenceForm::Selector:
      // In `lib.Run`, lib must be one of the package's names in this file and not a local variable
      // that hides the import.
      return !r.operand_is_local && contains(v.local_names, r.operand) ? bindings::BindingVerdict::bound()
                                                                       : bindings::BindingVerdict::rejected();
    case GoReferenceForm::Expression:
      break;
  }
  return bindings::BindingVerdict::rejected();
}

// Only a receiver type written in the source can bind a method. For a local declared as
// lib.Client, `x.Do()` binds to Do on Client when lib is among local_names; a differing or unknown
// type stays unresolved instead of rejected, since Go can also reach a method through embedding.
bindings::BindingVerdict method_target_verdict(const PackageVisibility& v, const GoReference& r, const GoTarget& t) {
  if (r.form == GoReferenceForm::Bare) return bindings::BindingVerdict::rejected();
  if (r.form == GoReferenceForm::Expression) return bindings::BindingVerdict::unresolved(kReceiverUnresolved);
  // A package-qualified name, not a method call.
  if (!r.operand_is_local && contains(v.local_names, r.operand)) return bindings::BindingVerdict::rejected();
  if (r.receiver_type && r.receiver_type == t.receiver) {
    // A type written without a package qualifier is looked up in the site's own package, hence the
    // same_package test.
    const bool visible = r.receiver_package ? contains(v.local_names, *r.receiver_package) : v.same_package;
    return visible ? bindings::BindingVerdict::bound() : bindings::BindingVerdict::unresolved(kReceiverUnresolved);
  }
  return bindings::BindingVerdict::unresolved(kReceiverUnresolved);
}

}  // namespace

// The returned reference stays valid while other directories are added, because std::map does not
// move its elements. A directory with no module path is cached too, so the upward walk is not
// repeated for it.
const std::optional<std::string>& directory_module_path(GoResolver& resolver, const std::string& dir) {
  auto cached = resolver.module_cache.find(dir);
  if (cached == resolver.module_cache.end()) {
    cached = resolver.module_cache.emplace(dir, directory_import_path(resolver, dir)).first;
  }
  return cached->second;
}

bool import_path_matches_dir(GoResolver& resolver, const std::string& import_path, const std::string& dir) {
  // A known module path settles the question alone; the suffix comparison below is reached only
  // without one.
  if (const std::optional<std::string>& module = directory_module_path(resolver, dir)) return import_path == *module;
  // Every string ends with the empty string, so the root directory would otherwise match too
  // freely.
  if (dir.empty()) return false;
  // The slash test keeps the match on whole path elements: for "util/log", "corp/util/log" matches
  // but "corp/myutil/log" does not.
  return import_path == dir || (import_path.size() > dir.size() && import_path.ends_with(dir) &&
                                import_path[import_path.size() - dir.size() - 1] == '/');
}

std::optional<PackageVisibility> package_visibility(GoResolver& resolver, const std::string& site_path,
                                                    const GoFileFacts& site_facts, const GoTarget& target) {
  const std::string target_dir(parent_dir(target.path));
  PackageVisibility visibility;
  // The directory alone is not enough, as Go lets an external test package such as lib_test sit
  // beside lib.
  visibility.same_package = parent_dir(site_path) == target_dir && site_facts.package == target.package;
  for (const GoImport& import : site_facts.imports) {
    if (!import_path_matches_dir(resolver, import.path, target_dir)) continue;
    if (!import.alias) {
      // Without an alias, Go binds the import to the name in the package clause, which may differ
      // from the last path element.
      visibility.local_names.push_back(target.package);
    } else if (*import.alias == ".") {
      visibility.dot_import = true;
    } else if (*import.alias != "_") {
      // A "_" import introduces no name, so it adds nothing here.
      visibility.local_names.push_back(*import.alias);
    }
  }
  if (!is_exported(target.name)) {
    return visibility.same_package ? std::optional(visibility) : std::nullopt;
  }
  if (!visibility.same_package && !visibility.dot_import && visibility.local_names.empty()) return std::nullopt;
  return visibility;
}

bool may_see_package(GoResolver& resolver, const std::string& site_path, const GoTarget& target) {
  const std::string target_dir(parent_dir(target.path));
  // Answered before the export test, because an unexported name is visible here; whether the
  // package clauses also agree is left to package_visibility.
  if (parent_dir(site_path) == target_dir) return true;
  return is_exported(target.name) && may_import_dir(resolver, site_path, target_dir);
}

std::vector<char> seeing_package(GoResolver& resolver, const std::vector<std::string>& rel_paths,
                                 const GoTarget& target) {
  const std::string target_dir(parent_dir(target.path));
  std::vector<std::string> elsewhere;
  // Segments are made ahead only where may_see_package could consult them: an unexported name or a
  // directory without a module path is decided without reading the site file.
  if (is_exported(target.name) && directory_module_path(resolver, target_dir))
    for (const std::string& path : rel_paths)
      if (parent_dir(path) != target_dir) elsewhere.push_back(path);
  prefetch_segments(resolver, elsewhere);
  std::vector<char> seeing(rel_paths.size(), 0);
  // Runs serially, since may_see_package may add to the resolver's caches.
  for (size_t i = 0; i < rel_paths.size() && resource::check_every(i, kPathsPerCheck); ++i)
    seeing[i] = may_see_package(resolver, rel_paths[i], target);
  return seeing;
}

std::vector<char> prefetch_seeing_facts(GoResolver& resolver, const std::vector<std::string>& rel_paths,
                                        const GoTarget& target) {
  std::vector<char> seeing = seeing_package(resolver, rel_paths, target);
  std::vector<std::string> parsed;
  for (size_t i = 0; i < rel_paths.size(); ++i)
    if (seeing[i]) parsed.push_back(rel_paths[i]);
  prefetch_facts(resolver, parsed);
  return seeing;
}

bindings::BindingVerdict call_verdict(const PackageVisibility& visibility, const GoReference& reference,
                                      const GoTarget& target) {
  // The presence of a receiver on the target, not the form of the reference, selects the rules.
  return target.receiver ? method_target_verdict(visibility, reference, target)
                         : plain_target_verdict(visibility, reference);
}

}  // namespace tavolin::go_bindings
