/*
 * Resolves an import specifier to a known repository file, or reports it as external, ambiguous or
 * unresolved. resolve_module_specifier looks in the result cache, then picks the Python or the
 * script rules from the importer's own extension. Scripts go through relative path, alias, base
 * URL, workspace package and bare name in that order; Python goes by leading dots or by matching
 * path suffixes. Probes compare "/"-separated strings, so joined paths are normalised first. The
 * three lazily filled caches in BindingContext share cache_lock, and resolution itself runs with
 * the lock released because its helpers take it again.
 */
#include "bindings/module_resolution.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

#include "bindings/workspace.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::bindings {
namespace {

using Kind = ModuleResolution::Kind;

// Order is priority: with both x.ts and x.d.ts known, the base "x" gives x.ts.
constexpr std::array<std::string_view, 9> SCRIPT_EXTENSIONS = {".ts",  ".tsx", ".js",  ".jsx", ".mjs",
                                                               ".cjs", ".mts", ".cts", ".d.ts"};
constexpr std::array<std::string_view, 6> INDEX_SUFFIXES = {"/index.ts",  "/index.tsx", "/index.js",
                                                            "/index.jsx", "/index.mjs", "/index.cjs"};
// A script may import "./x.js" while the repository holds x.ts. Each ending here is tried with all
// of TYPESCRIPT_REWRITES, so the two arrays are not paired by position.
constexpr std::array<std::string_view, 3> REWRITTEN_EXTENSIONS = {".js", ".jsx", ".mjs"};
constexpr std::array<std::string_view, 3> TYPESCRIPT_REWRITES = {".ts", ".tsx", ".mts"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view last_component(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The order of the bases is their priority: one base runs through all its extensions and index
// files before the next base is looked at.
std::optional<std::string> first_known(const BindingContext& context, const std::vector<std::string>& bases) {
  for (const std::string& base : bases)
    if (auto found = try_ts_extensions(context, base)) return found;
  return std::nullopt;
}

ModuleResolution resolved_or_unresolved(std::optional<std::string> found) {
  return found ? ModuleResolution::resolved(std::move(*found)) : ModuleResolution::unresolved();
}

bool is_relative_script_specifier(std::string_view s) {
  return s.starts_with("./") || s.starts_with("../") || s == "." || s == "..";
}

// The configuration of the nearest configured directory at or above the importer's.
const TsConfigPaths& governing_config(const BindingContext& context, const std::string& importer) {
  // Static because the function returns a reference, which must outlive the call when no directory
  // is configured.
  static const TsConfigPaths kDefault;
  std::string dir(parent_dir(importer));
  while (true) {
    // Looked up before the empty check, so the repository root "" gets its turn: for "a/b/c.ts"
    // the keys are "a/b", "a" and "".
    if (auto it = context.tsconfigs.find(dir); it != context.tsconfigs.end()) return it->second;
    if (dir.empty()) return kDefault;
    dir = std::string(parent_dir(dir));
  }
}

std::optional<PathMatch> best_alias(const TsConfigPaths& config, std::string_view specifier) {
  std::optional<PathMatch> best;
  for (const PathAlias& alias : config.paths) {
    auto match = match_path_pattern(specifier, alias);
    if (match && (!best || match->specificity > best->specificity)) best = std::move(match);
  }
  return best;
}

std::string replace_stars(std::string_view target, std::string_view capture) {
  std::string out;
  for (char c : target) {
    if (c == '*')
      out.append(capture);
    else
      out.push_back(c);
  }
  return out;
}

// A matching alias is final. If none of its targets exists the answer is unresolved, and the base
// URL and workspace packages are not tried. Targets are relative to the base URL, else to
// paths_base, else to the repository root.
ModuleResolution through_alias(const BindingContext& context, const TsConfigPaths& config, const PathMatch& match) {
  std::string base = config.base_url ? *config.base_url : config.paths_base ? *config.paths_base : std::string();
  std::vector<std::string> candidates;
  // The pointer needs no null check here: match_path_pattern sets it on both of its successful
  // returns.
  for (const std::string& target : *match.targets)
    candidates.push_back(join_normalized(base, replace_stars(target, match.capture)));
  return resolved_or_unresolved(first_known(context, candidates));
}

// The package whose name is the specifier or a "/"-separated prefix of it, the longest name winning.
const std::pair<const std::string, WorkspacePackage>* matching_package(
    const std::map<std::string, WorkspacePackage>& packages, std::string_view specifier) {
  const std::pair<const std::string, WorkspacePackage>* best = nullptr;
  for (const auto& entry : packages) {
    const std::string& name = entry.first;
    // The "/" test keeps the package "react" from claiming "react-dom", while "react/x" still
    // matches.
    bool matches = specifier == name || (specifier.starts_with(name) && specifier.size() > name.size() &&
                                         specifier[name.size()] == '/');
    if (matches && (!best || name.size() > best->first.size())) best = &entry;
  }
  return best;
}

// Built once under the lock; read without it afterwards, as nothing changes it again.
const std::map<std::string, WorkspacePackage>& workspace_of(BindingContext& context) {
  std::lock_guard lock(context.cache_lock);
  // Built while the lock is held, so a second thread waits for the finished map instead of
  // building its own.
  if (!context.packages) context.packages = workspace_packages(context.root, context.reader, context.known_paths);
  return *context.packages;
}

// Gives nullopt both when no package matches and when the package has no such file, so the caller
// goes on to classify the bare name in either case.
std::optional<std::string> through_package(BindingContext& context, std::string_view specifier) {
  const auto* package = matching_package(workspace_of(context), specifier);
  if (!package) return std::nullopt;
  std::string_view subpath = specifier.substr(package->first.size());
  while (subpath.starts_with('/')) subpath.remove_prefix(1);
  const std::string& dir = package->second.dir;
  std::vector<std::string> probes;
  if (subpath.empty()) {
    // Declared entries come before the conventional index locations. The bases may lack an
    // extension, as first_known adds it.
    for (const std::string& entry : package->second.entries) probes.push_back(join_normalized(dir, entry));
    probes.push_back(join_normalized(dir, "src/index"));
    probes.push_back(join_normalized(dir, "index"));
  } else {
    probes.push_back(join_normalized(dir, subpath));
    // Falls back to the source folder: "pkg/sub" with the package in "packages/pkg" tries
    // "packages/pkg/sub", then "packages/pkg/src/sub".
    probes.push_back(join_normalized(dir, "src/" + std::string(subpath)));
  }
  return first_known(context, probes);
}

// Reached when nothing in the repository matched. "@/x" and "~/x" look like aliases and stay
// unresolved, while "@scope/x" passes this test because its second character is not a slash. Other
// names count as external only under a complete configuration.
ModuleResolution classify_bare(std::string_view specifier, const TsConfigPaths& config) {
  if (specifier.size() >= 2 && (specifier.starts_with("@/") || specifier.starts_with("~/")))
    return ModuleResolution::unresolved();
  if (!specifier.empty() && (specifier[0] == '#' || specifier[0] == '/')) return ModuleResolution::unresolved();
  return config.complete ? ModuleResolution::external() : ModuleResolution::unresolved();
}

ModuleResolution resolve_script(BindingContext& context, const std::string& importer, const std::string& specifier) {
  if (is_relative_script_specifier(specifier))
    return resolved_or_unresolved(try_ts_extensions(context, join_normalized(parent_dir(importer), specifier)));
  const TsConfigPaths& config = governing_config(context, importer);
  if (auto match = best_alias(config, specifier)) return through_alias(context, config, *match);
  // Unlike an alias, a miss under the base URL is not final, and the workspace packages still get
  // their turn.
  if (config.base_url)
    if (auto found = try_ts_extensions(context, join_normalized(*config.base_url, specifier)))
      return ModuleResolution::resolved(std::move(*found));
  if (auto found = through_package(context, specifier)) return ModuleResolution::resolved(std::move(*found));
  return classify_bare(specifier, config);
}

// An absolute Python import does not name its source root, so any known path ending in the
// module's file name counts. No match means external, one match decides, and several are narrowed
// by the importer's location.
ModuleResolution resolve_python_absolute(BindingContext& context, const std::string& importer,
                                         const std::string& module_path) {
  std::vector<std::string> names = {module_path + ".py", module_path + "/__init__.py"};
  std::vector<std::string> matches = module_file_matches(context, names[0], names[1]);
  if (matches.empty()) return ModuleResolution::external();
  if (matches.size() == 1) return ModuleResolution::resolved(matches[0]);
  std::vector<std::string> kept = same_root_matches(matches, names, importer);
  size_t longest = 0;
  for (const std::string& path : kept) longest = std::max(longest, path.size());
  // Among roots that contain the importer, the longest path wins. From "svc/a/main.py", the module
  // "util" matches "util.py", "svc/a/util.py" and "svc/b/util.py"; the last is dropped for its
  // root, and "svc/a/util.py" beats "util.py".
  std::erase_if(kept, [&](const std::string& path) { return path.size() != longest; });
  if (kept.size() == 1) return ModuleResolution::resolved(kept[0]);
  // The ambiguous answer lists all matches, not the narrowed ones, and is sorted so that its order
  // is fixed.
  std::sort(matches.begin(), matches.end());
  return ModuleResolution::ambiguous(std::move(matches));
}

ModuleResolution resolve_python_relative(const BindingContext& context, const std::string& importer, size_t dots,
                                         const std::string& rest) {
  std::string dir(parent_dir(importer));
  // One dot means the importer's own directory, so climbing starts with the second. From
  // "a/b/c.py", "..models" gives the base "a/models". At the root parent_dir returns "" again, so
  // further dots stay there.
  for (size_t i = 1; i < dots; ++i) dir = std::string(parent_dir(dir));
  std::string base = rest.empty() ? dir : dir.empty() ? rest : dir + "/" + rest;
  // An empty base means the root itself, where adding the usual endings would give ".py" and
  // "/__init__.py", neither of them a normalised module path.
  std::vector<std::string> candidates =
      base.empty() ? std::vector<std::string>{"__init__.py"}
                   : std::vector<std::string>{base + ".py", base + "/__init__.py"};
  for (const std::string& candidate : candidates)
    if (context.exists(candidate)) return ModuleResolution::resolved(candidate);
  return ModuleResolution::unresolved();
}

ModuleResolution resolve_python(BindingContext& context, const std::string& importer,
                                const std::string& specifier) {
  size_t dots = specifier.find_first_not_of('.');
  // A specifier made of dots alone has no other character to find; its whole length is then the
  // dot count and the rest is empty.
  if (dots == std::string::npos) dots = specifier.size();
  std::string rest = specifier.substr(dots);
  std::replace(rest.begin(), rest.end(), '.', '/');
  if (dots == 0) return resolve_python_absolute(context, importer, rest);
  return resolve_python_relative(context, importer, dots, rest);
}

// Known paths by last component, in the set's order: a path that names a file
// ends with that file's last component. Built once under the lock.
const std::unordered_map<std::string, std::vector<std::string>>& paths_by_last_component(BindingContext& context) {
  std::lock_guard lock(context.cache_lock);
  if (!context.paths_by_name) {
    context.paths_by_name.emplace();
    for (const std::string& path : context.known_paths)
      (*context.paths_by_name)[std::string(last_component(path))].push_back(path);
  }
  return *context.paths_by_name;
}

}  // namespace

ModuleFamily module_family(std::string_view path) {
  std::string_view name = last_component(path);
  if (name == "..") return ModuleFamily::Other;
  // The last dot decides, so "x.d.ts" is a script. A name whose only dot comes first, such as
  // ".js", has no extension.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return ModuleFamily::Other;
  std::string extension = util::ascii_lower(name.substr(dot + 1));
  if (extension == "py" || extension == "pyi") return ModuleFamily::Python;
  static constexpr std::array<std::string_view, 8> kScript = {"js", "jsx", "mjs", "cjs", "ts", "tsx", "mts", "cts"};
  if (std::find(kScript.begin(), kScript.end(), extension) != kScript.end()) return ModuleFamily::Script;
  return ModuleFamily::Other;
}

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    // The part started at offset 0 exactly when its end, i - 1, equals its size. So "C:/x" loses
    // its drive, while a "C:" further along the path is kept.
    bool drive = kept.empty() && i - 1 == part.size() && part.size() == 2 && part[1] == ':';
    if (part.empty() || part == "." || drive) continue;
    if (part == "..") {
      // With nothing left to take away, ".." is dropped: "../../x" becomes "x", and "a/./b/../c"
      // becomes "a/c".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (std::string_view part : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

// Normalising comes after joining, so ".." in b can consume components of a: "a/b" and "../c" give
// "a/c".
std::string join_normalized(std::string_view a, std::string_view b) {
  if (a.empty() || (!b.empty() && is_separator(b[0]))) return normalize_path(b);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return normalize_path(joined);
}

// Looks for "/" alone, so it expects a normalised path. The result is a view into the argument,
// which is why callers that climb copy it into a string.
std::string_view parent_dir(std::string_view path) {
  size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

std::optional<std::string> try_ts_extensions(const BindingContext& context, const std::string& base) {
  // An exact hit comes first, so "./x.js" stays on x.js when both x.js and x.ts are known.
  if (context.exists(base)) return base;
  for (std::string_view extension : SCRIPT_EXTENSIONS)
    if (std::string candidate = base + std::string(extension); context.exists(candidate)) return candidate;
  for (std::string_view index : INDEX_SUFFIXES)
    if (std::string candidate = base + std::string(index); context.exists(candidate)) return candidate;
  for (std::string_view extension : REWRITTEN_EXTENSIONS) {
    if (!base.ends_with(extension)) continue;
    std::string stem = base.substr(0, base.size() - extension.size());
    for (std::string_view rewrite : TYPESCRIPT_REWRITES)
      if (std::string candidate = stem + std::string(rewrite); context.exists(candidate)) return candidate;
    // No base can end with two of the listed endings, so once one has matched the others need no
    // look.
    break;
  }
  return std::nullopt;
}

std::optional<PathMatch> match_path_pattern(std::string_view specifier, const PathAlias& alias) {
  // The first star is the wildcard; any later one belongs to the suffix and must match literally.
  size_t star = alias.pattern.find('*');
  if (star == std::string::npos) {
    if (specifier != alias.pattern) return std::nullopt;
    return PathMatch{{}, EXACT_SPECIFICITY, &alias.targets};
  }
  std::string_view prefix = std::string_view(alias.pattern).substr(0, star);
  std::string_view suffix = std::string_view(alias.pattern).substr(star + 1);
  // The length test keeps prefix and suffix from overlapping, which would make the capture length
  // below wrap around. "ab*ba" must not match "aba", since 3 is less than 4.
  if (specifier.size() < prefix.size() + suffix.size() || !specifier.starts_with(prefix) ||
      !specifier.ends_with(suffix))
    return std::nullopt;
  std::string capture(specifier.substr(prefix.size(), specifier.size() - prefix.size() - suffix.size()));
  return PathMatch{std::move(capture), prefix.size(), &alias.targets};
}

ModuleResolution resolve_module_specifier(BindingContext& context, const std::string& importer,
                                          const std::string& specifier) {
  auto key = std::make_pair(importer, specifier);
  {
    std::lock_guard lock(context.cache_lock);
    if (auto it = context.resolutions.find(key); it != context.resolutions.end()) return it->second;
  }
  // Computed without the lock, because workspace_of and paths_by_last_component lock it
  // themselves. Two threads may therefore work out the same key at once.
  ModuleResolution answer;
  switch (module_family(importer)) {
    case ModuleFamily::Python: answer = resolve_python(context, importer, specifier); break;
    case ModuleFamily::Script: answer = resolve_script(context, importer, specifier); break;
    case ModuleFamily::Other: answer = ModuleResolution::unresolved(); break;
  }
  // An answer another thread stored meanwhile is the same answer.
  std::lock_guard lock(context.cache_lock);
  context.resolutions.try_emplace(std::move(key), answer);
  return answer;
}

std::vector<std::string> module_file_matches(BindingContext& context, std::string_view a, std::string_view b) {
  // A suffix must start at a component boundary: "lib/util.py" matches "util.py", "myutil.py" does
  // not.
  auto names = [](const std::string& path, std::string_view name) {
    return path == name || (path.size() > name.size() && path.ends_with(name) &&
                            path[path.size() - name.size() - 1] == '/');
  };
  const auto& paths_by_name = paths_by_last_component(context);
  auto named = [&](std::string_view name) -> const std::vector<std::string>& {
    static const std::vector<std::string> none;
    auto bucket = paths_by_name.find(std::string(last_component(name)));
    return bucket == paths_by_name.end() ? none : bucket->second;
  };
  std::vector<std::string> out;
  const std::vector<std::string>& of_a = named(a);
  for (const std::string& path : of_a)
    if (names(path, a) || names(path, b)) out.push_back(path);
  // With equal last components both names share one bucket, already tested against a and b; going
  // on would list paths twice.
  if (last_component(a) == last_component(b)) return out;
  std::vector<std::string> of_b;
  for (const std::string& path : named(b))
    if (names(path, b)) of_b.push_back(path);
  std::vector<std::string> merged;
  // The merge relies on both lists keeping the set's order. Their last components differ, so no
  // path is in both.
  std::merge(out.begin(), out.end(), of_b.begin(), of_b.end(), std::back_inserter(merged));
  return merged;
}

std::vector<std::string> same_root_matches(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& suffixes, std::string_view importer) {
  std::vector<std::string> out;
  for (const std::string& path : candidates) {
    auto suffix = std::find_if(suffixes.begin(), suffixes.end(),
                               [&](const std::string& s) { return path.ends_with(s); });
    if (suffix == suffixes.end()) {
      out.push_back(path);
      continue;
    }
    // The root keeps its trailing slash, so "svc/a/" does not take in an importer under "svc/ab/".
    // An empty root accepts any importer.
    std::string_view root = std::string_view(path).substr(0, path.size() - suffix->size());
    if (root.empty() || importer.starts_with(root)) out.push_back(path);
  }
  return out;
}

}  // namespace tavolin::bindings
