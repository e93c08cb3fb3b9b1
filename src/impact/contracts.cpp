/*
 * Changed files are recognised as contracts by their paths alone; no file content is read.
 * collect_contracts first gathers the paths classed as layout changes, appends the remaining
 * contract files to the report, then adds the public API entries and cuts the list to its limit.
 * Because the cut takes the tail, the order of these steps decides what survives.
 */
#include "impact/contracts.hpp"

#include <algorithm>
#include <array>

#include "graph/paths.hpp"
#include "pathutil/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::impact {
namespace {

// Entries are lower case because they are compared with a lower-cased path; a new one must be too.
constexpr std::array<std::string_view, 6> kContractSuffixes = {".sql",     ".proto",     ".avsc",
                                                                ".graphql", ".graphqls", ".prisma"};
constexpr std::array<std::string_view, 6> kContractDirs = {"schema",  "schemas",   "openapi",
                                                           "swagger", "migration", "migrations"};
constexpr std::array<std::string_view, 7> kDocumentExtensions = {"md", "markdown", "adoc", "rst", "txt", "tsv", "csv"};
constexpr std::array<std::string_view, 6> kDescriptionExtensions = {"json", "yaml",    "yml",
                                                                    "sql",  "graphql", "graphqls"};
constexpr std::array<std::string_view, 3> kDescriptionPieces = {"schema", "openapi", "swagger"};

template <size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    // Even an empty text yields one piece, which is_contract_path relies on when it takes the last
    // component.
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool is_migration_word(std::string_view component) {
  return component == "migration" || component == "migrations";
}

// db/schema.rb, db/structure.sql: the dumps schema tools keep beside the code.
bool is_db_dump(const std::vector<std::string_view>& components) {
  // The file must sit directly in db, so db/old/schema.rb does not match.
  if (components.size() < 2 || components[components.size() - 2] != "db") return false;
  const std::string_view stem = pathutil::file_stem(components.back());
  return stem == "schema" || stem == "structure";
}

// A JSON, YAML, SQL or GraphQL file inside a contract directory or named as a description.
bool is_description(std::string_view extension, bool in_contract_dir, std::string_view name) {
  if (!one_of(extension, kDescriptionExtensions)) return false;
  if (in_contract_dir) return true;
  // Whole dot-separated pieces are compared: "user.schema.json" matches through "schema",
  // "schema-v2.json" does not.
  const auto pieces = split_at(name, '.');
  return std::any_of(pieces.begin(), pieces.end(), [](std::string_view p) { return one_of(p, kDescriptionPieces); });
}

// A test file, or a file in a test directory; a "spec" or "specs" directory
// alone does not count, since API specifications live there too.
bool is_test_file(const std::vector<std::string_view>& components) {
  std::string kept;
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    // spec/openapi.yaml is tested as openapi.yaml, while tests/spec/a.yaml keeps its tests
    // directory. The last component is kept even when it is called spec.
    if (!last && (components[i] == "spec" || components[i] == "specs")) continue;
    kept.append(kept.empty() ? "" : "/").append(components[i]);
  }
  return graph::is_test_path(kept);
}

}  // namespace

bool is_contract_path(std::string_view relative) {
  // Checked first and on the path in its original case, so a test file is no contract even with a
  // suffix such as .sql.
  if (is_test_file(split_at(relative, '/'))) return false;
  const std::string lower = util::unicode_lower(relative);
  if (std::any_of(kContractSuffixes.begin(), kContractSuffixes.end(),
                  [&](std::string_view suffix) { return lower.ends_with(suffix); }))
    return true;
  const std::vector<std::string_view> components = split_at(lower, '/');
  const std::string_view name = components.back();
  const std::string_view extension = pathutil::file_extension(name).value_or("");
  // Stopping one before the end leaves out the file name, which must not count as a directory.
  const bool in_contract_dir =
      std::any_of(components.begin(), components.end() - 1, [](std::string_view c) { return one_of(c, kContractDirs); });
  // Documents are exempt here: migrations/guide.md does not match by this rule,
  // migrations/0001_init.py does.
  if (!one_of(extension, kDocumentExtensions) &&
      std::any_of(components.begin(), components.end(), is_migration_word))
    return true;
  if (lower.find("/alembic/versions/") != std::string::npos || lower.find("db/migrate/") != std::string::npos)
    return true;
  if (is_db_dump(components)) return true;
  return is_description(extension, in_contract_dir, name);
}

void append_contract_files(std::vector<ContractChange>& contracts, const std::vector<std::string>& relative_paths,
                           const std::unordered_set<std::string>& layout) {
  for (const std::string& path : relative_paths) {
    // The layout set is matched by exact string, so its paths must be spelled as in
    // relative_paths.
    if (!is_contract_path(path) || layout.contains(path)) continue;
    contracts.push_back(ContractChange{path, std::nullopt, "schema"});
  }
}

uint64_t merge_public_api(std::vector<ContractChange>& contracts, std::vector<PublicApiEntry> public_api) {
  std::stable_sort(public_api.begin(), public_api.end(), [](const PublicApiEntry& a, const PublicApiEntry& b) {
    // Entries with no_callers set sort last and are therefore the first to be cut. Within each
    // group the path decides, and entries of one path keep their order.
    if (a.no_callers != b.no_callers) return b.no_callers;
    return a.contract.path < b.contract.path;
  });
  for (PublicApiEntry& entry : public_api) contracts.push_back(std::move(entry.contract));
  if (contracts.size() <= kMaxContracts) return 0;
  // Computed before the resize, which would otherwise leave nothing to subtract; a list three over
  // the limit loses its last three entries and returns 3.
  const uint64_t cut = contracts.size() - kMaxContracts;
  contracts.resize(kMaxContracts);
  return cut;
}

void collect_contracts(const AnalysisContext& context, const std::vector<std::string>& relative_paths,
                       std::vector<PublicApiEntry> public_api, ImpactReport& report) {
  std::unordered_set<std::string> layout;
  for (const change_class::ChangeClassEntry& entry : context.state->change_classes)
    if (entry.change_class == change_class::ChangeClass::Layout) layout.insert(entry.path);
  // Contract files go in ahead of the public API, so the limit drops API entries before it reaches
  // any of them.
  append_contract_files(report.contracts, relative_paths, layout);
  report.contracts_omitted = merge_public_api(report.contracts, std::move(public_api));
}

}  // namespace tavolin::impact
