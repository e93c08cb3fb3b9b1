/*
 * Decides whether code in one Gradle module can see a declaration in another by following the
 * `project(...)` references in build files. Files are first mapped to modules by walking up their
 * directories; the search then goes level by level from the using module until it meets the
 * declaring one. Build file texts are cached for all resolvers that share their reads, while
 * module roots and dependency lists are cached in the resolver itself. When no route is found the
 * verdict is unresolved, not a rejection.
 */
#include "kotlin_bindings/gradle.hpp"

#include <mutex>
#include <span>
#include <unordered_set>

#include "pathutil/pathutil.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::kotlin_bindings {

namespace {

constexpr std::string_view kBuildFiles[] = {"build.gradle.kts", "build.gradle"};
// A "pom.xml" ends the walk up to a module, but it is not among kBuildFiles, so it adds no
// dependencies.
constexpr std::string_view kModuleMarkers[] = {"build.gradle.kts", "build.gradle", "pom.xml"};
constexpr std::string_view kSettingsFiles[] = {"settings.gradle.kts", "settings.gradle"};
constexpr int kMaxDependencySteps = 6;

// The path without its last component; none for the empty path.
std::optional<std::string> parent_of(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // A name without a slash has the root "" as its parent, and the root has none, which is what
  // ends the upward walks.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// An empty part adds no slash, so joining with the root "" keeps the path relative.
std::string joined(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  return std::string(dir) + "/" + std::string(name);
}

// Build files are asked for in every directory up from each file, by every
// resolver sharing its reads: each is read once, outside the lock.
std::optional<std::string> read_in(KotlinResolver& resolver, std::string_view dir, std::string_view name) {
  std::string path = joined(dir, name);
  if (!resolver.shared) return read_repository_file(resolver, path);
  KotlinSharedReads& shared = *resolver.shared;
  {
    std::lock_guard lock(shared.mutex);
    if (auto cached = shared.build_files.find(path); cached != shared.build_files.end()) return cached->second;
  }
  std::optional<std::string> text = read_repository_file(resolver, path);
  std::lock_guard lock(shared.mutex);
  // Another thread may have stored the file between the two locks; try_emplace then keeps that
  // entry, and both callers return the same text. A file that could not be read is stored as none,
  // so it is not tried again.
  return shared.build_files.try_emplace(std::move(path), std::move(text)).first->second;
}

bool holds_any(KotlinResolver& resolver, std::string_view dir, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (read_in(resolver, dir, name)) return true;
  }
  return false;
}

// The nearest directory at or above `module` with a settings file, else the root.
std::string settings_directory(KotlinResolver& resolver, const std::string& module) {
  for (std::optional<std::string> dir = module; dir; dir = parent_of(*dir)) {
    if (holds_any(resolver, *dir, kSettingsFiles)) return *dir;
  }
  return std::string();
}

// The quoted project path after one "project(", when there is one.
std::optional<std::string_view> project_path_after(std::string_view rest) {
  rest = util::trim_white_start(rest);
  constexpr std::string_view kPathKey = "path =";
  while (rest.starts_with(kPathKey)) rest.remove_prefix(kPathKey.size());
  if (rest.empty()) return std::nullopt;
  // Needed a second time for the named form: after "path =" is cut from `path = ":core"`, a space
  // still stands before the quote. An argument that is not a quoted literal gives none.
  rest = util::trim_white_start(rest);
  if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
  rest.remove_prefix(1);
  const size_t close = rest.find_first_of("'\"");
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(0, close);
}

// ":core:util" as the relative directory "core/util".
std::string project_directory(std::string_view project_path) {
  std::string out;
  size_t start = 0;
  // For ":core:util" the empty piece before the first colon is skipped, then "core" and "util" are
  // joined. The path ":" gives "", which the caller's join turns into the settings directory
  // itself.
  while (start <= project_path.size()) {
    size_t colon = project_path.find(':', start);
    if (colon == std::string_view::npos) colon = project_path.size();
    if (colon > start) out = joined(out, project_path.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

void collect_project_references(std::string_view build_text, const std::string& settings_dir,
                                std::vector<std::string>& out) {
  constexpr std::string_view kCall = "project(";
  // A plain text scan; a call whose argument gives no path is skipped and the scan goes on one
  // character further.
  for (size_t at = build_text.find(kCall); at != std::string_view::npos; at = build_text.find(kCall, at + 1)) {
    if (auto project_path = project_path_after(build_text.substr(at + kCall.size())))
      out.push_back(joined(settings_dir, project_directory(*project_path)));
  }
}

// Compares by the same key that the caches and the visited set use, so all of them agree on when
// two paths are one module.
bool same_directory(std::string_view a, std::string_view b) {
  return pathutil::comparison_key(a) == pathutil::comparison_key(b);
}

}  // namespace

std::optional<std::string> module_root(KotlinResolver& resolver, const std::string& path) {
  std::optional<std::string> dir = parent_of(path);
  if (!dir) return std::nullopt;
  std::vector<std::string> walked;
  std::optional<std::string> result;
  while (dir) {
    const std::string key = pathutil::comparison_key(*dir);
    // The cached value may itself be none, meaning that no directory from here up holds a marker.
    if (auto cached = resolver.module_roots.find(key); cached != resolver.module_roots.end()) {
      result = cached->second;
      break;
    }
    walked.push_back(key);
    if (holds_any(resolver, *dir, kModuleMarkers)) {
      result = *dir;
      break;
    }
    dir = parent_of(*dir);
  }
  // The walked directories below the result held no marker themselves, so they all share its
  // answer, and later files under them stop at the first step.
  for (const std::string& key : walked) resolver.module_roots.emplace(key, result);
  return result;
}

std::vector<std::string> module_dependencies(KotlinResolver& resolver, const std::string& module) {
  const std::string key = pathutil::comparison_key(module);
  if (auto cached = resolver.project_dependencies.find(key); cached != resolver.project_dependencies.end())
    return cached->second;
  // Project paths count from the settings directory, not from the module: with settings in "app",
  // ":core" named by "app/ui" means "app/core".
  const std::string settings_dir = settings_directory(resolver, module);
  std::vector<std::string> dependencies;
  for (std::string_view name : kBuildFiles) {
    auto text = read_in(resolver, module, name);
    if (text && util::is_valid_utf8(*text)) collect_project_references(*text, settings_dir, dependencies);
  }
  resolver.project_dependencies.emplace(key, dependencies);
  return dependencies;
}

bindings::BindingVerdict gradle_project_dependencies(KotlinResolver& resolver, const std::string& using_path,
                                                     const std::string& declaring_path) {
  const auto unknown = bindings::BindingVerdict::unresolved(kProjectDependencyUnknown);
  const std::optional<std::string> from = module_root(resolver, using_path);
  const std::optional<std::string> to = module_root(resolver, declaring_path);
  // A using file outside any module is bound only if the declaring file is outside too. The next
  // line also binds when just the declaring file has no module.
  if (!from) return to ? unknown : bindings::BindingVerdict::bound();
  if (!to || same_directory(*from, *to)) return bindings::BindingVerdict::bound();

  std::unordered_set<std::string> visited;
  std::vector<std::string> level = {*from};
  for (int step = 0; step < kMaxDependencySteps; ++step) {
    std::vector<std::string> next;
    for (const std::string& module : level) {
      // Stops cycles between modules and drops the duplicates that module_dependencies keeps.
      if (!visited.insert(pathutil::comparison_key(module)).second) continue;
      // The list is returned by value, so moving its strings out below leaves the cached one
      // intact.
      for (std::string& dependency : module_dependencies(resolver, module)) {
        // Tested before the dependency is queued, so the first round finds modules one step away
        // and the sixth those six steps away.
        if (same_directory(dependency, *to)) return bindings::BindingVerdict::bound();
        next.push_back(std::move(dependency));
      }
    }
    if (next.empty()) return unknown;
    level = std::move(next);
  }
  return unknown;
}

}  // namespace tavolin::kotlin_bindings
