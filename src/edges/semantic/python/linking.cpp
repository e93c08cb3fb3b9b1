#include "edges/semantic/python/linking.hpp"

#include <vector>

#include "edges/base.hpp"
#include "edges/ordered_linking.hpp"

namespace tavolin::edges::semantic::python {

namespace {

// A link of a fragment to fragment `target`, before its reverse.
struct Link {
  uint32_t target;
  double weight;
};

// A name's weight is multiplied by these when its definition's module is
// imported by the user's file, and when it is not.
constexpr double kImportedMultiplier = 1.5;
constexpr double kElsewhereMultiplier = 0.2;
constexpr double kModuleLinkWeight = 0.75;

// Fragment i's links, in the order they are written: names, imported
// modules, from-import names; none to kNone or to an equal identity.
void links_of(const PythonIndex& index, uint32_t i, std::vector<Link>& out) {
  out.clear();
  auto add = [&](uint32_t t, double weight) {
    if (t != kNone && index.ids[t] != index.ids[i]) out.push_back({t, weight});
  };
  const uint32_t file = index.file_of[i];
  const std::vector<uint32_t>& imported_here = index.file_imports[file];
  for (const Reference& r : index.refs[i]) {
    if (index.has_aliases[file]) {
      if (auto alias = index.aliases.find(pair_key(file, r.name)); alias != index.aliases.end()) {
        add(index.export_of(alias->second.module, alias->second.name), r.weight * kImportedMultiplier);
        continue;  // an aliased name never links by lookup
      }
    }
    if (!index.defined(r.name) || index.definition_files[r.name] > kMaxDefinitionFiles) continue;
    const bool widely_referred = index.referring_files[r.name] > kMaxReferringFiles;
    for (uint32_t k = index.definition_start[r.name]; k < index.definition_start[r.name + 1]; ++k) {
      const uint32_t target = index.definitions[k];
      const uint32_t module = index.file_module[index.file_of[target]];
      const bool imported = module != kNone && sorted_contains(imported_here, module);
      if (!imported && widely_referred) continue;
      add(target, r.weight * (imported ? kImportedMultiplier : kElsewhereMultiplier));
    }
  }
  for (uint32_t module : index.scans[i].modules) add(index.module_files[module], kModuleLinkWeight);
  for (const FromLink& from : index.from_links[i]) add(index.export_of(from.module, from.name), kModuleLinkWeight);
}

constexpr double kReverseFactor = 0.5;

// The links gathered, then written, one fragment at a time.
void link_range(const PythonIndex& index, size_t begin, size_t end, EdgeMap& map) {
  std::vector<Link> links;
  for (size_t i = begin; i < end; ++i) {
    links_of(index, static_cast<uint32_t>(i), links);
    for (const Link& link : links) base::add_edge(map, index.ids[i], index.ids[link.target], link.weight, kReverseFactor);
  }
}

constexpr uint64_t kPollPeriod = 256;

}  // namespace

EdgeMap link_all(const PythonIndex& index) {
  EdgeMap map;
  base::ContributionPoll poll(kPollPeriod);
  if (!poll.keep_going(0, map)) return map;
  link_in_order(
      index.py.size(), kPollPeriod, poll,
      [&](size_t begin, size_t end, EdgeMap& into) { link_range(index, begin, end, into); }, map);
  return map;
}

}  // namespace tavolin::edges::semantic::python
