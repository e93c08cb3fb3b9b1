/*
 * Turns Docker files into weighted edges by matching patterns line by line, without parsing the
 * Dockerfile or YAML structure. Build sorts the fragments by file name, makes one file index and
 * passes it to link_dockerfile and then link_compose, which add their edges to a shared map.
 * Discover works on whole changed files instead and collects path references to match against the
 * candidates. Both steps read references through dockerfile_sources and compose_paths, so a change
 * to either parser moves the edges and the discovered files together.
 */
#include "edges/config_edges/docker.hpp"

#include <optional>
#include <vector>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::config_edges::docker {
namespace {

// The weights fall as the evidence gets looser: a named COPY source counts most, a whole
// build-context directory least.
constexpr double kCopyWeight = 0.65;
constexpr double kEnvWeight = 0.55;
constexpr double kComposeWeight = 0.5;
constexpr double kContextWeight = 0.35;
constexpr double kReverseFactor = 0.4;

constinit const util::Lazy<util::Regex> COPY_ADD_RE([] { return util::Regex(R"((?mi)^(?:COPY|ADD)\s+(?:--[^\s]+\s+)*(.+))"); });
constinit const util::Lazy<util::Regex> ENV_LINE_RE([] { return util::Regex(R"((?mi)^ENV\s+(\w+))"); });
constinit const util::Lazy<util::Regex> ARG_LINE_RE([] { return util::Regex(R"((?mi)^ARG\s+(\w+))"); });
constinit const util::Lazy<util::Regex> COMPOSE_BUILD_RE([] { return util::Regex(R"((?m)^\s+build:\s*['"]?([^'"#\n]+))"); });
// Only host paths starting with "." or "/" match, so a named volume such as "- data:/var/lib" is
// passed over. The capture ends at the first colon: "- ./conf:/etc/app:ro" gives "./conf".
constinit const util::Lazy<util::Regex> COMPOSE_VOLUME_RE([] { return util::Regex(R"((?m)^\s+-\s*['"]?([./][^:'"\n]+):)"); });
constinit const util::Lazy<util::Regex> COMPOSE_CONTEXT_RE(
    [] { return util::Regex(R"((?m)^\s+context:\s*['"]?([^'"#\n]+))"); });

// A path without a file name gives "", which none of the file tests below accepts as a name.
std::string lower_file_name(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name ? util::unicode_lower(*name) : std::string();
}

// Repeated prefixes go too, so "././a" becomes "a", while "../a" stays as it is.
std::string_view strip_leading_dot_slashes(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return text;
}

// A file's directory compared component by component ("" at the top).
std::string directory_key(std::string_view path) {
  std::optional<std::string> parent = pathutil::ancestor(path, 1);
  return parent ? pathutil::comparison_key(*parent) : std::string();
}

// The directory's own directory, when it has one.
std::optional<std::string> parent_directory_key(std::string_view path) {
  std::optional<std::string> grandparent = pathutil::ancestor(path, 2);
  // Nothing is returned here rather than "", because directory_key uses "" for the top and
  // builds_beside would take a missing grandparent for a match with a top-level compose file.
  if (!grandparent) return std::nullopt;
  return pathutil::comparison_key(*grandparent);
}

// A compose file links the Dockerfiles of its directory and of the one below.
bool builds_beside(std::string_view compose_path, std::string_view dockerfile_path) {
  // For "deploy/compose.yml", "deploy/Dockerfile" passes the first test and
  // "deploy/api/Dockerfile" the second; "deploy/api/src/Dockerfile" passes neither.
  std::string compose_dir = directory_key(compose_path);
  if (directory_key(dockerfile_path) == compose_dir) return true;
  std::optional<std::string> above = parent_directory_key(dockerfile_path);
  return above && *above == compose_dir;
}

// The compose file's directory as "/" text, root-relative when it lies below the root.
std::string compose_directory(std::string_view path, Root root) {
  // Without a root, or for a path outside it, the full path is used with its slashes normalised.
  std::optional<std::string> below = root ? graph::relative_below(path, *root) : std::nullopt;
  std::string relative = below ? *below : pathutil::to_forward_slashes(std::string(path));
  return pathutil::ancestor(relative, 1).value_or(std::string());
}

// The build-context path of one "context:" value, or nothing to link.
std::optional<std::string> context_target(std::string_view value, std::string_view compose_dir) {
  // The captured value runs up to a quote, "#" or the line's end, so it can carry trailing blanks
  // that would spoil the tests below. A value starting with a variable can't be resolved here and
  // is dropped.
  value = util::trim_white(value);
  if (value.empty() || value.starts_with('$')) return std::nullopt;
  value = strip_leading_dot_slashes(value);
  while (value.starts_with('/')) value.remove_prefix(1);
  while (value.ends_with('/')) value.remove_suffix(1);
  // The context is the compose file's own directory: with compose_dir "deploy", both "." and "./"
  // give "deploy", while "./api/" gives "deploy/api".
  if (value.empty() || value == ".") return std::string(compose_dir);
  if (compose_dir.empty()) return std::string(value);
  return std::string(compose_dir) + "/" + std::string(value);
}

// Only the presence of a declaration counts; the variable names are not compared with those in the
// env files.
bool declares_variables(std::string_view content) {
  return ENV_LINE_RE->matches_anywhere(content) || ARG_LINE_RE->matches_anywhere(content);
}

// `env_files`: the fragments of the call's environment files, in input order.
void link_dockerfile(const types::Fragment& d, std::span<const types::Fragment* const> env_files,
                     const base::FileIndex& index, EdgeMap& map) {
  for (const std::string& source : dockerfile_sources(d.content_view()))
    base::link_by_name(d.id, source, index, map, kCopyWeight, kReverseFactor);
  if (!declares_variables(d.content_view())) return;
  // One file can pass both name tests, as ".env.dockerfile" does, so the id check keeps it from
  // being linked to itself.
  for (const types::Fragment* e : env_files)
    if (e->id != d.id) base::add_edge(map, d.id, e->id, kEnvWeight, kReverseFactor);
}

void link_compose(const types::Fragment& k, const std::vector<const types::Fragment*>& dockerfiles, Root root,
                  const base::FileIndex& index, EdgeMap& map) {
  for (const types::Fragment* d : dockerfiles)
    if (builds_beside(k.id.path_view(), d->id.path_view()))
      base::add_edge(map, k.id, d->id, kComposeWeight, kReverseFactor);
  std::string_view content = k.content_view();
  for (const std::string& path : compose_paths(content))
    base::link_by_name(k.id, path, index, map, kComposeWeight, kReverseFactor);
  // Contexts are resolved against this directory and linked by path, unlike the build and volume
  // entries above, which are linked by name.
  std::string compose_dir = compose_directory(k.id.path_view(), root);
  COMPOSE_CONTEXT_RE->for_each_match(content, [&](const util::RegexMatch& m) {
    if (std::optional<std::string> target = context_target(base::capture_text(m, content), compose_dir))
      base::link_by_path(k.id, *target, index, map, kContextWeight, kReverseFactor);
  });
}

}  // namespace

bool is_dockerfile(std::string_view path) {
  std::string name = lower_file_name(path);
  if (name == "dockerfile") return true;
  // Accepts "Dockerfile.dev" and "api.Dockerfile" but not "dockerfiles": the dot is part of both
  // tests.
  return name.size() >= 11 && (name.starts_with("dockerfile.") || name.ends_with(".dockerfile"));
}

bool is_compose_file(std::string_view path) {
  std::string name = lower_file_name(path);
  // The whole name must match, so "docker-compose.prod.yml" is not taken for a compose file.
  return name == "docker-compose.yml" || name == "docker-compose.yaml" || name == "compose.yml" ||
         name == "compose.yaml";
}

bool is_env_file(std::string_view path) {
  std::string name = lower_file_name(path);
  return (name.size() >= 4 && name.starts_with(".env")) || base::extension_of(path) == ".env";
}

References dockerfile_sources(std::string_view text) {
  References refs;
  COPY_ADD_RE->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string rest = base::capture_text(m, text);
    // The words are views into rest, which must outlive them; refs stores its own copies.
    std::vector<std::string_view> words = util::split_white(rest);
    // A single word can't hold both a source and a destination.
    if (words.size() < 2) return;
    words.pop_back();  // the destination
    for (std::string_view word : words) {
      if (word.starts_with("--") || word.starts_with('$')) continue;
      // Quotes come off before the "./" prefix, which they would otherwise hide.
      word = strip_leading_dot_slashes(util::trim_quotes(util::trim_white(word)));
      if (!word.empty()) refs.emplace(word);
    }
  });
  return refs;
}

References compose_paths(std::string_view text) {
  References refs;
  auto add = [&](const util::Regex& pattern) {
    pattern.for_each_match(text, [&](const util::RegexMatch& m) {
      std::string value = base::capture_text(m, text);
      std::string_view path = strip_leading_dot_slashes(util::trim_white(value));
      if (!path.empty()) refs.emplace(path);
    });
  };
  // Both patterns fill one set, so a path used for a build and a volume is kept once.
  add(*COMPOSE_BUILD_RE);
  add(*COMPOSE_VOLUME_RE);
  return refs;
}

EdgeMap DockerEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const std::vector<const types::Fragment*> dockerfiles = base::fragments_of(fragments, is_dockerfile);
  const std::vector<const types::Fragment*> compose = base::fragments_of(fragments, is_compose_file);
  // Returns before the index is built when there is nothing to link from.
  if (dockerfiles.empty() && compose.empty()) return {};
  // A stopped run keeps the links made so far.
  const base::StopCheck stop;
  base::FileIndex index = base::build_file_index(fragments, root);
  // Picked out once, not once per Dockerfile from every fragment of the call.
  const std::vector<const types::Fragment*> env_files = base::fragments_of(fragments, is_env_file);
  EdgeMap map;
  for (const types::Fragment* d : stop.each(dockerfiles)) link_dockerfile(*d, env_files, index, map);
  for (const types::Fragment* k : stop.each(compose)) link_compose(*k, dockerfiles, root, index, map);
  return map;
}

std::vector<CandidateEntry> DockerEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  References refs;
  // Records that a Docker file changed, even if its text can't be read or names nothing; only when
  // none changed does the function return early.
  bool any = false;
  for (const CandidateEntry& c : changed) {
    bool dockerfile = is_dockerfile(c.path);
    if (!dockerfile && !is_compose_file(c.path)) continue;
    any = true;
    std::optional<std::string> text = base::file_text(c.path, root, cache);
    if (!text) continue;
    // The file's kind picks the parser, and the shared set merges references repeated across the
    // changed files.
    References found = dockerfile ? dockerfile_sources(*text) : compose_paths(*text);
    refs.insert(found.begin(), found.end());
  }
  if (!any) return {};
  return base::discover_by_names(refs, changed, candidates, root);
}

}  // namespace tavolin::edges::config_edges::docker
