/*
 * Links YAML and Jinja fragments to the files and roles they mention, reading the text with line
 * patterns instead of a YAML parser. The edge build takes references and role names from each
 * selected fragment, looks them up in an index of the whole fragment list, and then pairs up the
 * files of each role. The discover step runs the same extractors over changed files and turns what
 * they yield into names to match against the candidates. Both pass paths below the repository
 * root, so a "roles" directory above it is not taken for a role's parent.
 */
#include "edges/semantic/ansible.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "edges/structural/sibling.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::ansible {

namespace {

constexpr std::string_view kExtensions[] = {".yml", ".yaml", ".j2", ".jinja2", ".jinja"};

const util::Lazy<util::Regex> VARS_FILE_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:include_vars|vars_files)\s*:\s*["']?([^\s"']{1,300})["']?)"); });
const util::Lazy<util::Regex> INCLUDE_PATTERN([] {
  return util::Regex(
      R"((?m)^\s*(?:include_tasks|import_tasks|include_role|import_role|import_playbook)\s*:\s*["']?([^\s"']{1,300})["']?)");
});
// Only template suffixes count: "src: app.conf.j2" is captured, "src: app.conf" is not.
const util::Lazy<util::Regex> TEMPLATE_SRC_PATTERN(
    [] { return util::Regex(R"((?m)^\s*src\s*:\s*["']?([^\s"']{1,300}\.j(?:2|inja2?))["']?)"); });
// The quotes are required, so an unquoted list item yields nothing here.
const util::Lazy<util::Regex> YAML_LIST_ITEM_PATTERN(
    [] { return util::Regex(R"((?m)^\s*-\s+["']([^"']{1,300}\.ya?ml)["'])"); });
// Anchored at both ends: "- web" and "- role: web" both give "web", while an inline mapping such
// as "- { role: web }" gives nothing.
const util::Lazy<util::Regex> ROLE_ITEM_PATTERN(
    [] { return util::Regex(R"((?m)^\s*-\s+(?:role:\s*)?([a-zA-Z_][\w.\-]{0,200})\s*$)"); });

// Same-role links weigh this share of the include weight.
constexpr double kSameRoleShare = 0.6;
constexpr std::string_view kRoleDirectories[] = {"tasks", "handlers", "templates"};

// The lower-cased last "/" segment of a reference, trailing "/" cut.
std::string reference_name(std::string_view reference) {
  while (reference.ends_with('/')) reference.remove_suffix(1);
  if (const size_t slash = reference.rfind('/'); slash != std::string_view::npos) reference.remove_prefix(slash + 1);
  return util::unicode_lower(reference);
}

std::string role_path(std::string_view role, std::string_view rest) {
  return "roles/" + std::string(role) + "/" + std::string(rest);
}

// Every pair of a role's files, the earlier path first, when the role has 2 to 20 files.
void link_same_role_files(std::span<const types::Fragment* const> selected, double weight, double reverse, Root root,
                          EdgeMap& map) {
  // Keyed by role in an ordered map, so pairs are added in the same role order on every run.
  std::map<std::string, std::vector<types::FragmentId>> by_role;
  for (const auto& [path, id] : base::largest_fragment_per_file_refs(selected))
    if (auto role = role_from_path(base::path_below_root(path, root))) by_role[*role].push_back(id);
  for (auto& [role, ids] : by_role) {
    // A single file has no partner, and the upper bound keeps the quadratic pairing small: 20
    // files already make 190 pairs.
    if (ids.size() < 2 || ids.size() > structural::sibling::MAX_SIBLINGS_PER_DIR) continue;
    // The order decides which end of a pair is the source, and with it which direction gets the
    // full weight and which the reverse factor.
    std::sort(ids.begin(), ids.end(), [](const types::FragmentId& a, const types::FragmentId& b) {
      return std::tuple(a.path_view(), a.start, a.end) < std::tuple(b.path_view(), b.start, b.end);
    });
    for (size_t i = 0; i < ids.size(); ++i)
      for (size_t j = i + 1; j < ids.size(); ++j) base::add_edge(map, ids[i], ids[j], weight, reverse);
  }
}

}  // namespace

bool is_ansible_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_references(std::string_view text, std::string_view path) {
  NameSet references;
  for (const util::Regex* pattern : {&*VARS_FILE_PATTERN, &*INCLUDE_PATTERN, &*TEMPLATE_SRC_PATTERN,
                                     &*YAML_LIST_ITEM_PATTERN})
    references.merge(base::capture_set(*pattern, text));
  // The names are rebuilt from "roles/" on, whatever precedes it: "infra/roles/web/tasks/main.yml"
  // adds "roles/web/handlers/main.yml", "roles/web/templates/" and "roles/web/files/".
  if (auto role = role_from_path(path); role && path.find("/tasks/") != std::string_view::npos) {
    references.insert(role_path(*role, "handlers/main.yml"));
    references.insert(role_path(*role, "templates/"));
    references.insert(role_path(*role, "files/"));
  }
  return references;
}

NameSet extract_roles(std::string_view text) {
  NameSet roles;
  bool in_roles = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // After a last line without a newline this passes the end of the text, which ends the loop.
    start = end + 1;
    const std::string_view trimmed = util::trim_white(line);
    if (trimmed.starts_with("roles:")) {
      in_roles = true;
    } else if (!in_roles || trimmed.empty() || trimmed.starts_with('#')) {
      // Blank lines and comments leave an open list open; outside a list every line but a "roles:"
      // one is passed over.
      continue;
    } else if (trimmed.starts_with("- ")) {
      if (auto m = ROLE_ITEM_PATTERN->find(line)) roles.emplace(*m->group(line, 1));
    } else if (trimmed.find(':') != std::string_view::npos) {
      // A key that is not a list item, such as "tasks:", closes the list, so the items below it
      // are not read as roles.
      in_roles = false;
    }
  }
  return roles;
}

std::optional<std::string> role_from_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (const pathutil::Component& c : pathutil::components(path))
    if (c.kind == pathutil::ComponentKind::Normal || c.kind == pathutil::ComponentKind::ParentDir)
      parts.push_back(c.text);
  auto roles = std::find(parts.begin(), parts.end(), "roles");
  // A path that ends in "roles" names no role.
  if (roles == parts.end() || roles + 1 == parts.end()) return std::nullopt;
  return std::string(*(roles + 1));
}

EdgeMap AnsibleEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_ansible_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  // A stopped run links nothing: its file index would only hold up the stop.
  if (!stop.keep_going(0)) return map;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double include_weight = table.at("ansible_include").forward;
  const double role_weight = table.at("ansible_role").forward;
  const double reverse = table.at("ansible_include").reverse_factor;
  // Indexed from all fragments, not just the selected ones, so a reference can also reach a file
  // that is neither YAML nor Jinja.
  const base::FileIndex files = base::build_file_index(fragments, root);

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    for (const std::string& reference : extract_references(content, base::path_below_root(f->id.path_view(), root))) {
      // Each reference is tried twice: "tasks/Setup.yml" by the name "setup.yml", then by its path
      // as written.
      base::link_by_name(f->id, reference_name(reference), files, map, include_weight, reverse);
      base::link_by_path(f->id, reference, files, map, include_weight, reverse);
    }
    for (const std::string& role : extract_roles(content))
      for (std::string_view directory : kRoleDirectories)
        base::link_by_path(f->id, role_path(role, directory), files, map, role_weight, reverse);
  }
  // After a stop the links found so far are returned without the same-role pairs.
  if (!stop.keep_going(0)) return map;
  link_same_role_files(selected, kSameRoleShare * include_weight, reverse, root, map);
  return map;
}

std::vector<CandidateEntry> AnsibleEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                         std::span<const CandidateEntry> candidates, Root root,
                                                         ContentCache& cache) const {
  NameSet names;
  NameSet roles;
  for (const CandidateEntry& entry : changed) {
    if (!is_ansible_file(entry.path)) continue;
    const std::string below = base::path_below_root(entry.path, root);
    if (const auto text = base::file_text(entry.path, root, cache)) {
      for (const std::string& reference : extract_references(*text, below)) {
        names.insert(reference_name(reference));
        names.insert(reference);
      }
      roles.merge(extract_roles(*text));
    }
    // Outside the text check, so a changed file whose text cannot be had still contributes the
    // role its path names.
    if (auto role = role_from_path(below)) roles.insert(std::move(*role));
  }
  for (const std::string& role : roles) {
    names.insert(role_path(role, "tasks/main.yml"));
    names.insert(role_path(role, "handlers/main.yml"));
    names.insert(role_path(role, "templates/"));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::ansible
