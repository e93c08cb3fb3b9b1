/*
 * Links CI configuration to the files its commands run or include, and to a package.json when its
 * text mentions a package manager. The lower-cased, root-relative path selects the CI dialect;
 * dialect patterns cut out the command text, and extract_command_refs picks the names from it.
 * build works in two passes: it first reads the CI fragments into a list kept in step with them,
 * then makes just the repository tables those readings need and writes the edges. discover reads
 * the changed CI files' texts and matches the pooled names against the candidates.
 */
#include "edges/config_edges/cicd.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::config_edges::cicd {
namespace {

constexpr double kScriptWeight = 0.6;
constexpr double kManifestWeight = 0.44000000000000006;  // the double just above 0.44
constexpr double kReverseFactor = 0.35;
constexpr uint64_t kFragmentsPerCheck = 1024;

// The white space after "|" may include the line break, so for a "|" block this yields the block's
// first line; RUN_BLOCK_RE takes the lines after it too. The bounded repeats limit the work spent
// on a long line.
constinit const util::Lazy<util::Regex> RUN_LINE_RE(
    [] { return util::Regex(R"((?m)^\s{0,20}-?\s{0,5}run:\s{0,5}[|>]?\s{0,5}([^\n]{1,500}))"); });
constinit const util::Lazy<util::Regex> RUN_BLOCK_RE(
    [] { return util::Regex(R"((?m)run:\s*[|>]-?\s*\n((?:\s{2,}[^\n]*\n?)+))"); });
// Each item line must be indented and end with a line break, and the first non-blank line that is
// not an item closes the group.
constinit const util::Lazy<util::Regex> SCRIPT_LIST_RE(
    [] { return util::Regex(R"((?m)^\s{0,20}(?:script|before_script|after_script):\s?\n((?:\s+-[^\n]*\n)+))"); });
// A quote, "#" or line end closes the group: "local: ci/base.yml # shared" gives "ci/base.yml "
// and the caller trims the blank.
constinit const util::Lazy<util::Regex> GITLAB_INCLUDE_RE([] {
  return util::Regex(R"((?m)^\s{0,20}-?\s{0,5}(?:local|project|remote|template):\s{0,5}['"]?([^'"#\n]{1,300}))");
});
constinit const util::Lazy<util::Regex> SH_DOUBLE_QUOTED_RE([] { return util::Regex(R"re((?m)sh\s*\(?"([^"]*)")re"); });
constinit const util::Lazy<util::Regex> SH_SINGLE_QUOTED_RE([] { return util::Regex(R"re((?m)sh\s*\(?'([^']*)')re"); });
constinit const util::Lazy<util::Regex> SCRIPT_BLOCK_RE([] { return util::Regex(R"((?ms)script\s*\{([^}]+)\})"); });
// Takes one word after the tool, up to white space or a shell separator: "pytest tests/unit &&
// make lint" gives "tests/unit" and "lint".
constinit const util::Lazy<util::Regex> TOOL_COMMAND_RE([] {
  return util::Regex(
      R"(\b(?:python3|python|dotnet|gradle|pytest|cargo|pnpm|yarn|bash|make|mypy|node|ruff|npm|mvn|go|sh)\s+([^\s;&|]+))");
});
constinit const util::Lazy<util::Regex> SCRIPT_PATH_RE(
    [] { return util::Regex(R"((?:\./|scripts/|bin/|tools/|src/|tests/)([a-zA-Z0-9_.-]+(?:\.(?:sh|py|js|ts|rb))?))"); });

// Sub-commands of package managers and build tools: never file names.
constinit const util::Lazy<std::unordered_set<std::string_view>> NPM_COMMAND_WORDS([] {
  static constexpr std::string_view kWords =
      "run test start build install ci init publish pack link unlink exec add remove upgrade info list outdated "
      "audit fix cache config help version create set get why dedupe prune dlx store";
  std::vector<std::string_view> words = util::split_white(kWords);
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

std::string lower_file_name(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name ? util::unicode_lower(*name) : std::string();
}

// A path and its file name, each lower-cased once for all the CI tests.
struct LoweredPath {
  explicit LoweredPath(std::string_view original)
      : path(util::unicode_lower(original)), name(lower_file_name(original)) {}
  std::string path;
  std::string name;
};

bool github_workflow(const LoweredPath& p) {
  return p.path.find(".github") != std::string::npos && p.path.find("workflows") != std::string::npos &&
         (p.path.ends_with(".yml") || p.path.ends_with(".yaml"));
}

bool gitlab_ci(const LoweredPath& p) {
  return p.name == ".gitlab-ci.yml" || p.name == ".gitlab-ci.yaml" || p.name.starts_with("gitlab-ci");
}

bool jenkinsfile(const LoweredPath& p) {
  return p.name == "jenkinsfile" || p.name.ends_with(".jenkinsfile") || p.name.ends_with(".jenkins");
}

bool noxfile(const LoweredPath& p) { return p.name == "noxfile.py"; }

bool circleci(const LoweredPath& p) {
  return p.path.find(".circleci") != std::string::npos && (p.name == "config.yml" || p.name == "config.yaml");
}

bool travis(const LoweredPath& p) { return p.name == ".travis.yml" || p.name == ".travis.yaml"; }

bool azure_pipeline(const LoweredPath& p) { return p.name.starts_with("azure-pipeline"); }

bool tox_ini(const LoweredPath& p) { return p.name == "tox.ini"; }

bool ci_file(const LoweredPath& p) {
  return github_workflow(p) || gitlab_ci(p) || jenkinsfile(p) || circleci(p) || travis(p) || azure_pipeline(p) ||
         tox_ini(p) || noxfile(p);
}

void add_group_refs(const util::Regex& pattern, std::string_view text, References& refs) {
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    References found = extract_command_refs(base::capture_text(m, text));
    refs.insert(found.begin(), found.end());
  });
}

// A plain substring test: the words must be lower-case like the text, and "npm" is also found
// inside "pnpm".
bool mentions_any(std::string_view lowered, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

// The directory part of a "/" path as a path's parent: "" for a top-level
// name, "/" for a name under the root, nothing for the root itself.
std::optional<std::string> parent_text(std::string_view path) {
  if (path == "/") return std::nullopt;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// Relative path of each package.json -> the path of its fragments.
using ManifestMap = std::unordered_map<std::string, std::string_view>;

ManifestMap package_manifests(std::span<const types::Fragment> fragments, Root root, const base::StopCheck& stop) {
  ManifestMap manifests;
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck)) {
    std::string_view path = f.id.path_view();
    // The suffix test lets "my-package.json" in as well, but nearest_manifest looks up only keys
    // whose last name is exactly "package.json".
    if (path.size() >= 12 && path.ends_with("package.json")) manifests[base::path_below_root(path, root)] = path;
  }
  return manifests;
}

// The package.json met first walking up from the CI file's directory.
std::optional<std::string_view> nearest_manifest(std::string_view ci_path, Root root, const ManifestMap& manifests) {
  std::optional<std::string> dir = parent_text(base::path_below_root(ci_path, root));
  while (dir) {
    std::string candidate = dir->empty() ? "package.json" : *dir + (dir->ends_with('/') ? "" : "/") + "package.json";
    if (auto it = manifests.find(candidate); it != manifests.end()) return it->second;
    // parent_text of "" is "" again, so without this break the walk would never end.
    if (dir->empty()) break;
    dir = parent_text(*dir);
  }
  return std::nullopt;
}

}  // namespace

bool is_github_workflow(std::string_view path) { return github_workflow(LoweredPath(path)); }

bool is_gitlab_ci(std::string_view path) { return gitlab_ci(LoweredPath(path)); }

bool is_jenkinsfile(std::string_view path) { return jenkinsfile(LoweredPath(path)); }

bool is_noxfile(std::string_view path) { return noxfile(LoweredPath(path)); }

bool is_ci_file(std::string_view path) { return ci_file(LoweredPath(path)); }

References extract_command_refs(std::string_view text) {
  References refs;
  TOOL_COMMAND_RE->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string argument = base::capture_text(m, text);
    std::string_view word = util::trim_quotes(util::trim_white(argument));
    // Flags and sub-commands are skipped, yet the search goes on behind them: in "python -m pytest
    // tests/a.py" the "-m" is dropped and the next match gives "tests/a.py". The word list applies
    // after every tool, so "make test" adds nothing.
    if (word.empty() || word.starts_with('-') || NPM_COMMAND_WORDS->contains(util::unicode_lower(word))) return;
    refs.emplace(word);
  });
  // Adds the part behind a known directory: "bash scripts/deploy.sh" gives "scripts/deploy.sh"
  // above and "deploy.sh" here.
  SCRIPT_PATH_RE->for_each_match(text, [&](const util::RegexMatch& m) { refs.insert(base::capture_text(m, text)); });
  return refs;
}

namespace {

References ci_refs(const LoweredPath& lowered, std::string_view text) {
  References refs;
  if (github_workflow(lowered)) {
    add_group_refs(*RUN_LINE_RE, text, refs);
    add_group_refs(*RUN_BLOCK_RE, text, refs);
  } else if (gitlab_ci(lowered)) {
    add_group_refs(*SCRIPT_LIST_RE, text, refs);
    GITLAB_INCLUDE_RE->for_each_match(text, [&](const util::RegexMatch& m) {
      refs.emplace(util::trim_white(base::capture_text(m, text)));
    });
  } else if (jenkinsfile(lowered)) {
    add_group_refs(*SH_DOUBLE_QUOTED_RE, text, refs);
    add_group_refs(*SH_SINGLE_QUOTED_RE, text, refs);
    add_group_refs(*SCRIPT_BLOCK_RE, text, refs);
  } else {
    // CircleCI, Travis, Azure, tox and nox files, and any other path, have no pattern of their own
    // here: the whole text is searched.
    refs = extract_command_refs(text);
  }
  return refs;
}

// What one CI fragment names, read before any table of the repository's files.
struct Mentions {
  References refs;
  bool package_manager = false;
};

}  // namespace

References extract_ci_refs(std::string_view path, std::string_view text) { return ci_refs(LoweredPath(path), text); }

EdgeMap CICDEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  // Each CI file's path, lower-cased once for the filter and the reading.
  std::vector<std::pair<std::string_view, LoweredPath>> lowered;
  const std::vector<const types::Fragment*> ci = base::fragments_of(fragments, [&](std::string_view path) {
    // Judged below the root, or a checkout under a ".circleci" directory would turn every
    // config.yml into a CI file.
    LoweredPath p(base::path_below_root(path, root));
    if (!ci_file(p)) return false;
    // Entries follow the order of the runs, which the reading loop below relies on. The original
    // path is stored beside the lowered one because fragments are compared by it.
    if (lowered.empty() || lowered.back().first != path) lowered.emplace_back(path, std::move(p));
    return true;
  });
  if (ci.empty()) return {};

  // A stopped run keeps the links made so far (none when a table was cut).
  const base::StopCheck stop;
  // The tables are the whole repository's: each is made only when some CI
  // fragment reads it, and most name no file or no package manager.
  std::vector<Mentions> mentions;
  size_t file = 0;
  for (const types::Fragment* f : stop.each(ci)) {
    while (lowered[file].first != f->id.path_view()) ++file;
    // Pushed once per fragment visited, so mentions[k] belongs to ci[k]; a stop leaves mentions
    // shorter, never out of step.
    mentions.push_back({ci_refs(lowered[file].second, f->content_view()),
                        mentions_any(util::unicode_lower(f->content_view()), {"npm", "yarn", "pnpm", "npx"})});
  }
  const bool any_refs = std::ranges::any_of(mentions, [](const Mentions& m) { return !m.refs.empty(); });
  const bool any_manager = std::ranges::any_of(mentions, [](const Mentions& m) { return m.package_manager; });
  const base::FileIndex index = any_refs ? base::build_file_index(fragments, root) : base::FileIndex();
  const ManifestMap manifests = any_manager ? package_manifests(fragments, root, stop) : ManifestMap();
  const base::RepresentativeMap representatives =
      any_manager ? base::largest_fragment_per_file(fragments) : base::RepresentativeMap();
  EdgeMap map;
  // k = 0 lies on the stride, so the budget is asked before the first edge, and a stop during the
  // table building is noticed before the tables are read.
  for (size_t k = 0; k < mentions.size() && stop.keep_going(k); ++k) {
    const types::Fragment* f = ci[k];
    for (const std::string& ref : mentions[k].refs)
      base::link_by_name(f->id, ref, index, map, kScriptWeight, kReverseFactor);
    if (!mentions[k].package_manager) continue;
    // at() relies on the manifest path coming from these same fragments. The edge gets 0.44 and
    // its reverse 0.44 x 0.35 = 0.154, unless the map already holds as much or more.
    if (std::optional<std::string_view> manifest = nearest_manifest(f->id.path_view(), root, manifests))
      base::add_edge(map, f->id, representatives.at(*manifest), kManifestWeight, kReverseFactor);
  }
  return map;
}

std::vector<CandidateEntry> CICDEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache) const {
  References refs;
  bool any_ci = false;
  for (const CandidateEntry& c : changed) {
    const std::string below = base::path_below_root(c.path, root);
    if (!is_ci_file(below)) continue;
    any_ci = true;
    std::optional<std::string> text = base::file_text(c.path, root, cache);
    if (!text) continue;
    References found = extract_ci_refs(below, *text);
    refs.insert(found.begin(), found.end());
    // No walk up the directories here: the bare name joins the refs and discover_by_names settles
    // which candidates it fits.
    if (mentions_any(util::unicode_lower(*text), {"npm", "yarn", "pnpm"})) refs.insert("package.json");
  }
  if (!any_ci) return {};
  return base::discover_by_names(refs, changed, candidates, root);
}

}  // namespace tavolin::edges::config_edges::cicd
