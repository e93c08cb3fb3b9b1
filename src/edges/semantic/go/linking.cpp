#include "edges/semantic/go/linking.hpp"

#include "graph/edge_weights.hpp"

namespace tavolin::edges::semantic::go {

namespace {

// A package clause on a file's same-package links when the file declares an
// initialiser: init code usually wires the whole package together.
constexpr double kInitSamePackageWeight = 0.15;

size_t file_count(const PackageEntry* entry) { return entry == nullptr ? 0 : entry->files.size(); }

// Links from one source fragment to fragments named by index, both ends by
// their numbers in the build's map: the links are most of the build's pairs,
// and no identity is hashed for any of them.
struct IndexLinker {
  const GoIndex& index;
  EdgeMap& map;
  uint32_t source;  // the identity's number
  double reverse_factor;

  // False when the target is the source itself.
  bool link(uint32_t target, double weight) const {
    const uint32_t to = index.identity_of[target];
    if (to == source) return false;
    map.keep_larger_both_numbered(source, to, weight, weight * reverse_factor);
    return true;
  }
  void link_all(const FragmentRefs* targets, double weight) const {
    if (targets == nullptr) return;
    for (const uint32_t target : *targets) link(target, weight);
  }
};

void link_imports(const IndexLinker& from, const GoFile& file, const Weights& w) {
  const GoIndex& index = from.index;
  for (const uint32_t import : file.imports) {
    const ImportEntry& entry = index.import_entries[import];
    const PackageEntry* package = index.package(entry.package);
    if (package != nullptr && file_count(package) <= kMaxDeclaringFiles)
      from.link_all(&package->representatives, w.import);
    for (const FragmentRefs* directory : entry.directories) from.link_all(directory, w.import);
  }
}

// A widely used name links only into the user's own package or one its file imports.
bool within_reach(const GoIndex& index, const GoFile& user, uint32_t target) {
  const uint32_t target_package = index.file_of_fragment(target).package;
  if (target_package == kNone) return false;
  if (user.package == target_package) return true;
  return user.imported_packages.contains(target_package);
}

void link_names(const IndexLinker& from, const GoFile& user, const std::vector<uint32_t>& names,
                FragmentRefs NameEntry::*definitions, double weight) {
  const GoIndex& index = from.index;
  for (const uint32_t name : names) {
    const NameEntry& entry = index.name_entries[name];
    if (entry.files.size() > kMaxDeclaringFiles) continue;
    const bool common = entry.users.size() > kMaxOpenUsers;
    for (const uint32_t target : entry.*definitions)
      if (!common || within_reach(index, user, target)) from.link(target, weight);
  }
}

// A method call after a dot links within the caller's package (or between
// package-less files) once any file declares a package.
bool same_package_or_none(const GoIndex& index, const GoFile& user, uint32_t target) {
  if (!index.any_package) return true;
  return user.package == index.file_of_fragment(target).package;
}

void link_selector_calls(const IndexLinker& from, const GoFile& user, const std::vector<uint32_t>& names,
                         double weight) {
  const GoIndex& index = from.index;
  for (const uint32_t name : names) {
    const NameEntry& entry = index.name_entries[name];
    if (entry.files.size() > kMaxDeclaringFiles) continue;
    for (const uint32_t target : entry.functions)
      if (same_package_or_none(index, user, target)) from.link(target, weight);
  }
}

// pkg.Name: the declarations of Name in package pkg, else package pkg itself.
void link_qualified(const IndexLinker& from, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                    double weight) {
  const GoIndex& index = from.index;
  for (const auto& [package_number, name] : pairs) {
    const PackageEntry* package = index.package(package_number);
    if (file_count(package) > kMaxDeclaringFiles) continue;
    bool linked = false;
    if (name != kNone) {
      const NameEntry& entry = index.name_entries[name];
      for (const FragmentRefs* definitions : {&entry.functions, &entry.types}) {
        for (const uint32_t target : *definitions)
          if (index.file_of_fragment(target).package == package_number) linked |= from.link(target, weight);
      }
    }
    if (!linked && package != nullptr) from.link_all(&package->representatives, weight);
  }
}

void link_same_package(const IndexLinker& from, const GoFile& file, const Weights& w) {
  const PackageEntry* package = from.index.package(file.package);
  if (package == nullptr) return;
  const double weight = file.declares_init ? kInitSamePackageWeight : w.same_package;
  from.link_all(&package->representatives, weight);
}

}  // namespace

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& import = table.at("go_import");
  return {import.forward, table.at("go_type").forward, table.at("go_func").forward,
          table.at("go_same_package").forward, import.reverse_factor};
}

void link_fragment(const GoIndex& index, uint32_t i, const ResolvedReferences& refs, const Weights& w, EdgeMap& map) {
  const IndexLinker from{index, map, index.identity_of[i], w.reverse_factor};
  const GoFile& file = index.file_of_fragment(i);
  const bool representative = index.representative[i];
  if (representative) link_imports(from, file, w);
  link_names(from, file, refs.exported_names, &NameEntry::types, w.type);
  link_names(from, file, refs.calls, &NameEntry::functions, w.func);
  link_selector_calls(from, file, refs.selector_calls, w.func);
  link_qualified(from, refs.qualified, w.func);
  if (representative) link_same_package(from, file, w);
}

}  // namespace tavolin::edges::semantic::go
