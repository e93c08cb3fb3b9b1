/*
 * Reads each package.json among the known paths and maps the package's declared name to its
 * directory and candidate entry files. A manifest that is unreadable, malformed or without a
 * non-empty string name is passed over. The set is walked in sorted order and a later manifest
 * replaces an earlier one of the same name, so "b/package.json" wins over "a/package.json".
 */
#include "bindings/workspace.hpp"

#include <nlohmann/json.hpp>

#include "pathutil/pathutil.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::bindings {
namespace {

using Json = nlohmann::ordered_json;

bool is_manifest(const std::string& path) {
  // The slash in the suffix keeps out names such as "my-package.json".
  return (path == "package.json" || path.ends_with("/package.json")) && path.find("node_modules/") == std::string::npos;
}

std::string without_leading_dot_slashes(std::string_view entry) {
  while (entry.starts_with("./")) entry.remove_prefix(2);
  return std::string(entry);
}

// The result points into `object` and is valid only as long as that is. A value that is not an
// object gives null, which also covers the discarded result of a failed parse.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// "source", the export root, its "import" and "default", "module", "main".
std::vector<std::string> entries_of(const Json& manifest) {
  const Json* exports = member(manifest, "exports");
  const Json* export_root = exports;
  // "exports" may hold the root entry under "." or be that entry itself, so both forms are reduced
  // to one here.
  if (const Json* dot = exports ? member(*exports, ".") : nullptr) export_root = dot;
  std::vector<const Json*> fields = {member(manifest, "source"), export_root};
  if (export_root && export_root->is_object()) {
    fields.push_back(member(*export_root, "import"));
    fields.push_back(member(*export_root, "default"));
  }
  fields.push_back(member(manifest, "module"));
  fields.push_back(member(manifest, "main"));
  std::vector<std::string> entries;
  for (const Json* field : fields)
    if (field && field->is_string()) entries.push_back(without_leading_dot_slashes(field->get_ref<const std::string&>()));
  return entries;
}

}  // namespace

std::map<std::string, WorkspacePackage> workspace_packages(const std::string& root, const source::ReaderHandle& reader,
                                                           const std::set<std::string>& known_paths) {
  std::map<std::string, WorkspacePackage> packages;
  for (const std::string& path : known_paths) {
    if (!is_manifest(path)) continue;
    auto bytes = source::read_source_text(reader.get(), root, pathutil::to_backslashes(root, path));
    if (!bytes || !util::is_valid_utf8(*bytes)) continue;
    Json manifest = Json::parse(*bytes, nullptr, false);
    const Json* name = member(manifest, "name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    size_t cut = path.rfind('/');
    // A manifest at the repository root gets the empty directory; "libs/ui/package.json" gives
    // "libs/ui".
    std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut);
    packages.insert_or_assign(name->get<std::string>(), WorkspacePackage{std::move(dir), entries_of(manifest)});
  }
  return packages;
}

}  // namespace tavolin::bindings
