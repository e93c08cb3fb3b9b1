/*
 * Links Terraform fragments by matching regular expressions against their text, without a parser.
 * For edges, one pass files the names that fragments define in one index per kind of block, a
 * second looks up the names they reference, and local module sources are then resolved to
 * directories and matched against fragment paths. For discovery, the changed files yield
 * directories, sources, definitions and texts; a candidate is taken because it lies below a module
 * directory, or because it shares both a directory and a reference with them. Both routes bring
 * paths to one form through comparable_path.
 */
#include "edges/semantic/terraform.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "edges/semantic/bazel.hpp"
#include "graph/paths.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/canonical_path.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::terraform {

namespace {

constexpr std::string_view kExtensions[] = {".tf", ".tfvars", ".hcl"};
constexpr double kReferenceWeight = 0.6;
constexpr double kModuleSourceWeight = 0.48;
constexpr double kReverseFactor = 0.4;

// The set holds views into the text, so the text must outlive it. The callers below pass string
// literals, which last for the whole program.
std::unordered_set<std::string_view> word_set(std::string_view text) {
  const std::vector<std::string_view> words = util::split_white(text);
  return {words.begin(), words.end()};
}

// Counts each brace character, those inside strings too: an interpolation such as "${var.a}" adds
// one and takes one, so it leaves the balance at 0.
int brace_balance(std::string_view line) {
  return static_cast<int>(std::count(line.begin(), line.end(), '{')) -
         static_cast<int>(std::count(line.begin(), line.end(), '}'));
}

bool is_local_source(std::string_view source) { return source.starts_with("./") || source.starts_with("../"); }
bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string joined(std::string_view directory, std::string_view relative) {
  return directory.empty() ? std::string(relative) : pathutil::to_backslashes(directory, relative);
}

// An absolute path as the file system resolves it, or, for a directory that
// does not exist (as in an analysed revision), with "." and ".." resolved on
// the text. A relative path is taken below the root, never below the process's
// working directory.
std::string comparable_path(std::string_view path, Root root) {
  // Without a root a relative path stays relative; it then skips the file system lookup and is
  // only collapsed on the text.
  std::string full = !is_absolute(path) && root ? pathutil::to_backslashes(*root, path) : std::string(path);
  if (is_absolute(full)) {
    auto canonical = platform::canonicalize_without_verbatim_prefix(full);
    if (canonical) return std::move(*canonical);
  }
  return pathutil::lexically_collapsed(full);
}

bool lies_below(std::string_view path, std::string_view directory) {
  return graph::relative_below(path, directory).has_value();
}

// One index per kind of block, so var.web and module.web look in different places. add must have
// run for each fragment before link_references runs for the first, or a reference to a definition
// not yet filed would find nothing.
struct DefinitionMaps {
  ExactIndex variables, resources, data, locals, modules;

  void add(const types::Fragment& f) {
    const std::string_view text = f.content_view();
    for (const std::string& name : base::capture_set(*VARIABLE_RE, text)) variables[name].push_back(f.id);
    add_typed(*RESOURCE_RE, text, resources, f.id);
    add_typed(*DATA_RE, text, data, f.id);
    for (const std::string& name : collect_locals(text)) locals[name].push_back(f.id);
    for (const std::string& name : base::capture_set(*MODULE_RE, text)) modules[name].push_back(f.id);
  }

  // Every header registers "type.name" and the bare name, once per match.
  static void add_typed(const util::Regex& pattern, std::string_view text, ExactIndex& map, const types::FragmentId& id) {
    auto pairs = base::capture_pair(pattern, text);
    while (auto pair = pairs.next()) {
      // The header resource "aws_instance" "web" files the fragment under "aws_instance.web" and
      // under "web".
      map[pair->first + "." + pair->second].push_back(id);
      map[pair->second].push_back(id);
    }
  }

  void link_references(EdgeMap& map, const types::Fragment& f) const {
    const std::string_view text = f.content_view();
    auto refer = [&](const ExactIndex& index, const std::string& key) {
      link_exact(map, f.id, index, key, kReferenceWeight, kReverseFactor);
    };
    for_each_group(*VAR_REF_RE, text, [&](const std::string& name) { refer(variables, name); });
    for_each_group(*LOCAL_REF_RE, text, [&](const std::string& name) { refer(locals, name); });
    auto data_refs = base::capture_pair(*DATA_REF_RE, text);
    while (auto pair = data_refs.next()) {
      refer(data, pair->first + "." + pair->second);
      refer(data, pair->second);
    }
    for_each_group(*MODULE_REF_RE, text, [&](const std::string& name) { refer(modules, name); });
    // aws_instance.web.id gives the type aws_instance and the name web; the third word must be
    // there but is not used.
    auto dotted = base::capture_pair(*DOTTED_REF_RE, text);
    while (auto pair = dotted.next()) {
      // The dotted pattern also matches data.aws_ami.base or var.net.id. Their first word is no
      // resource type, and the data, module, var and local forms were looked up above.
      if (RESERVED_PREFIXES->contains(pair->first)) continue;
      refer(resources, pair->first + "." + pair->second);
      refer(resources, pair->second);
    }
  }

  template <class OnName>
  static void for_each_group(const util::Regex& pattern, std::string_view text, OnName&& on_name) {
    pattern.for_each_match(text, [&](const util::RegexMatch& m) { on_name(std::string(*m.group(text, 1))); });
  }
};

// Path (compared component by component) -> the fragments of that file; a
// file below the root is also filed under its root-relative path.
std::unordered_map<std::string, std::vector<types::FragmentId>> path_index(std::span<const types::Fragment> fragments,
                                                                           Root root, const base::StopCheck& stop) {
  std::unordered_map<std::string, std::vector<types::FragmentId>> index;
  for (const types::Fragment& f : stop.each(fragments)) {
    index[pathutil::comparison_key(f.id.path_view())].push_back(f.id);
    if (!root) continue;
    if (auto relative = graph::relative_below(f.id.path_view(), *root); relative && !relative->empty())
      index[pathutil::comparison_key(*relative)].push_back(f.id);
  }
  return index;
}

// A stopped run links no module source: the path index may be partial.
void link_module_sources(EdgeMap& map, std::span<const types::Fragment* const> selected,
                         std::span<const types::Fragment> fragments, Root root, const base::StopCheck& stop) {
  std::vector<std::pair<const types::Fragment*, std::string>> sources;  // fragment, resolved directory
  for (const types::Fragment* f : selected) {
    // A source is relative to the file that names it: "../net" in "app/main.tf" means the
    // directory net beside app. A path without a parent counts as having an empty directory.
    const std::string directory = pathutil::ancestor(f->id.path_view(), 1).value_or("");
    const std::string_view text = f->content_view();
    SOURCE_RE->for_each_match(text, [&](const util::RegexMatch& m) {
      std::string_view source = *m.group(text, 1);
      if (is_local_source(source)) sources.emplace_back(f, comparable_path(joined(directory, source), root));
    });
  }
  if (sources.empty()) return;
  // The index covers fragments of every file type, so a script or template below a module
  // directory is linked as well.
  const auto index = path_index(fragments, root, stop);
  if (!stop.keep_going(0)) return;
  for (const auto& [key, ids] : index) {
    // With a root, relative keys go through the same function as the source directories, so both
    // sides have one form. This is done once per key, outside the loop over the sources.
    const std::string comparable = is_absolute(key) || !root ? key : comparable_path(key, root);
    for (const auto& [f, directory] : sources) {
      if (!lies_below(comparable, directory)) continue;
      for (const types::FragmentId& target : ids) {
        // Compares fragments, not files: a source that leads to the fragment's own directory links
        // it to the other fragments of its file, but not to itself.
        if (target != f->id) base::add_edge(map, f->id, target, kModuleSourceWeight, kReverseFactor);
      }
    }
  }
}

// Each local source below the directory of every changed file, and below the root.
std::vector<std::string> resolve_sources(const std::vector<std::string>& sources, const pathutil::PathSet& directories,
                                         Root root) {
  // The list does not say which file named which source, so each source is tried below each
  // directory. Two sources, three directories and a root give 2 x 3 + 2 = 8 entries.
  std::vector<std::string> resolved;
  for (const std::string& source : sources) {
    for (const std::string& directory : directories.sorted())
      resolved.push_back(comparable_path(joined(directory, source), root));
    if (root) {
      // "./modules/net" becomes "modules/net" before it is put below the root; a leading "../" is
      // left for comparable_path to resolve.
      std::string_view below_root = source;
      while (below_root.starts_with("./")) below_root.remove_prefix(2);
      resolved.push_back(comparable_path(pathutil::to_backslashes(*root, below_root), root));
    }
  }
  return resolved;
}

// The candidate uses a definition of the changed files, or one of them uses its own.
bool related_by_references(std::string_view candidate_text, const NameSet& changed_definitions,
                           const std::vector<std::string>& changed_texts) {
  if (references_any(candidate_text, changed_definitions)) return true;
  const NameSet own = collect_definitions(candidate_text);
  return std::any_of(changed_texts.begin(), changed_texts.end(),
                     [&](const std::string& text) { return references_any(text, own); });
}

}  // namespace

// The definition patterns allow no indentation before the keyword, so an indented block of the
// same name is not taken for a top-level one. (?m) lets ^ match at each line, not just at the
// start of the text.
const util::Lazy<util::Regex> VARIABLE_RE([] { return util::Regex(R"re((?m)^variable\s+"([^"]+)")re"); });
const util::Lazy<util::Regex> RESOURCE_RE([] { return util::Regex(R"re((?m)^resource\s+"([^"]+)"\s+"([^"]+)")re"); });
const util::Lazy<util::Regex> DATA_RE([] { return util::Regex(R"re((?m)^data\s+"([^"]+)"\s+"([^"]+)")re"); });
const util::Lazy<util::Regex> MODULE_RE([] { return util::Regex(R"re((?m)^module\s+"([^"]+)")re"); });
const util::Lazy<util::Regex> LOCALS_RE([] { return util::Regex(R"re((?m)^locals\s*\{)re"); });
// Demands an indented name. Over a whole text it would match the assignments of other blocks too,
// so collect_locals applies it only to lines inside a locals block.
const util::Lazy<util::Regex> LOCALS_ENTRY_RE([] { return util::Regex(R"re((?m)^\s+(\w+)\s*=)re"); });
const util::Lazy<util::Regex> VAR_REF_RE([] { return util::Regex(R"re(var\.(\w+))re"); });
const util::Lazy<util::Regex> LOCAL_REF_RE([] { return util::Regex(R"re(local\.(\w+))re"); });
const util::Lazy<util::Regex> DATA_REF_RE([] { return util::Regex(R"re(data\.(\w+)\.(\w+))re"); });
const util::Lazy<util::Regex> MODULE_REF_RE([] { return util::Regex(R"re(module\.(\w+))re"); });
const util::Lazy<util::Regex> DOTTED_REF_RE([] { return util::Regex(R"re((?m)(\w+)\.(\w+)\.(\w+))re"); });
const util::Lazy<util::Regex> SOURCE_RE([] { return util::Regex(R"re((?m)^\s*source\s*=\s*"([^"]+)")re"); });

const util::Lazy<std::unordered_set<std::string_view>> RESERVED_PREFIXES(
    [] { return word_set("var local data module path terraform each self count"); });
// Consulted by references_any for var and local names only. link_references does not use it, so a
// shared var.region can still make an edge.
const util::Lazy<std::unordered_set<std::string_view>> COMMON_ATTRIBUTES([] {
  return word_set(
      "name region tags environment env description enabled type value default count id arn vpc_id subnet_id key "
      "project owner stage");
});

bool is_terraform_file(std::string_view path) { return has_extension(path, kExtensions); }

// Walks the lines with a running brace depth. For "locals {", "  tags = {", "    owner = 1", "  }"
// and "}" the depth goes 1, 2, 2, 1, 0, and the names are tags and owner.
NameSet collect_locals(std::string_view text) {
  NameSet names;
  int depth = 0;
  bool inside = false;
  util::for_each_line(text, [&](std::string_view line) {
    if (LOCALS_RE->matches_anywhere(line)) {
      // Each locals line starts the count afresh, so an imbalance from earlier lines does not
      // carry over. A block closed on its opening line has balance 0 and leaves inside false.
      depth = brace_balance(line);
      inside = depth > 0;
      return;
    }
    if (!inside) return;
    depth += brace_balance(line);
    if (depth < 1) {
      inside = false;
      return;
    }
    if (auto m = LOCALS_ENTRY_RE->find(line)) names.emplace(*m->group(line, 1));
  });
  return names;
}

NameSet collect_definitions(std::string_view text) {
  NameSet names = base::capture_set(*VARIABLE_RE, text);
  for (const util::Regex* typed : {&*RESOURCE_RE, &*DATA_RE}) {
    // Only the full "type.name" goes in, without the bare name that DefinitionMaps files as well.
    auto pairs = base::capture_pair(*typed, text);
    while (auto pair = pairs.next()) names.insert(pair->first + "." + pair->second);
  }
  names.merge(collect_locals(text));
  names.merge(base::capture_set(*MODULE_RE, text));
  return names;
}

bool references_any(std::string_view text, const NameSet& names) {
  auto named = [&](std::string_view name) { return names.contains(std::string(name)); };
  auto uncommon = [&](std::string_view name) { return named(name) && !COMMON_ATTRIBUTES->contains(name); };
  bool found = false;
  auto scan = [&](const util::Regex& pattern, auto&& test) {
    pattern.for_each_match(text, [&](const util::RegexMatch& m) {
      if (!found && test(m)) found = true;
    });
  };
  // var.region counts for nothing even when region is among the names; data, module and resource
  // names are not filtered this way.
  scan(*VAR_REF_RE, [&](const util::RegexMatch& m) { return uncommon(*m.group(text, 1)); });
  scan(*LOCAL_REF_RE, [&](const util::RegexMatch& m) { return uncommon(*m.group(text, 1)); });
  auto typed = [&](const util::RegexMatch& m) {
    const std::string_view second = *m.group(text, 2);
    return named(std::string(*m.group(text, 1)) + "." + std::string(second)) || named(second);
  };
  scan(*DATA_REF_RE, typed);
  scan(*MODULE_REF_RE, [&](const util::RegexMatch& m) { return named(*m.group(text, 1)); });
  // The reserved test has to come first: otherwise var.region.id would be read as type var and
  // name region, and so get round the filter for common attributes.
  scan(*DOTTED_REF_RE, [&](const util::RegexMatch& m) {
    return !RESERVED_PREFIXES->contains(*m.group(text, 1)) && typed(m);
  });
  return found;
}

std::optional<std::string_view> TerraformEdgeBuilder::category() const { return bazel::semantic_category(); }

EdgeMap TerraformEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_terraform_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  DefinitionMaps definitions;
  for (const types::Fragment* f : stop.each(selected)) definitions.add(*f);
  for (const types::Fragment* f : stop.each(selected)) definitions.link_references(map, *f);
  if (stop.keep_going(0)) link_module_sources(map, selected, fragments, root, stop);
  return map;
}

std::vector<CandidateEntry> TerraformEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                           std::span<const CandidateEntry> candidates, Root root,
                                                           ContentCache& cache) const {
  pathutil::PathSet directories;
  std::vector<std::string> sources;
  NameSet definitions;
  std::vector<std::string> texts;
  for (const CandidateEntry& entry : changed) {
    if (!is_terraform_file(entry.path)) continue;
    // Noted before the text is read, so a changed file without text still contributes its
    // directory.
    if (auto directory = pathutil::ancestor(entry.path, 1)) directories.insert(*directory);
    std::optional<std::string> text = base::file_text(entry.path, root, cache);
    if (!text) continue;
    SOURCE_RE->for_each_match(*text, [&](const util::RegexMatch& m) {
      std::string_view source = *m.group(*text, 1);
      if (is_local_source(source)) sources.emplace_back(source);
    });
    definitions.merge(collect_definitions(*text));
    // The text is moved away last, since the steps above still read it; sources and definitions
    // keep strings of their own.
    texts.push_back(std::move(*text));
  }
  if (directories.empty()) return {};

  const std::vector<std::string> module_directories = resolve_sources(sources, directories, root);

  pathutil::PathSet changed_paths;
  for (const CandidateEntry& entry : changed) changed_paths.insert(entry.path);
  pathutil::PathSet selected;
  for (const CandidateEntry& candidate : candidates) {
    if (changed_paths.contains(candidate.path) || !is_terraform_file(candidate.path)) continue;
    // comparable_path may ask the file system. The lambda's capture calls it once per candidate
    // rather than once per directory, and the empty test before it spares even that.
    const bool in_module =
        !module_directories.empty() &&
        std::any_of(module_directories.begin(), module_directories.end(),
                    [comparable = comparable_path(candidate.path, root)](const std::string& directory) {
                      return lies_below(comparable, directory);
                    });
    // A file below a module directory is taken on its path alone, without reading its text.
    if (in_module) {
      selected.insert(candidate.path);
      continue;
    }
    // The other candidates must share a directory with a changed file before their text is read,
    // so files elsewhere cost no read.
    const std::optional<std::string> directory = pathutil::ancestor(candidate.path, 1);
    if (!directory || !directories.contains(*directory)) continue;
    const std::optional<std::string> text = base::file_text(candidate.path, root, cache);
    if (!text) continue;
    if (related_by_references(*text, definitions, texts)) selected.insert(candidate.path);
  }
  std::vector<CandidateEntry> found;
  for (std::string& path : selected.sorted()) found.push_back({std::move(path)});
  return found;
}

}  // namespace tavolin::edges::semantic::terraform
