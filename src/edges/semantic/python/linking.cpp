#include "edges/semantic/python/linking.hpp"

#include <span>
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
// modules, from-import names; none to kNone or to an equal identity, which
// shares i's number in the build's map.
void links_of(const PythonIndex& index, std::span<const uint32_t> identity_of, uint32_t i, std::vector<Link>& out) {
  out.clear();
  auto add = [&](uint32_t t, double weight) {
    if (t != kNone && identity_of[t] != identity_of[i]) out.push_back({t, weight});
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

// The links gathered, then written, one fragment at a time, both ends by
// their numbers in the build's map: no identity is hashed for any pair.
void link_range(const PythonIndex& index, std::span<const uint32_t> identity_of, size_t begin, size_t end,
                EdgeMap& map) {
  std::vector<Link> links;
  for (size_t i = begin; i < end; ++i) {
    links_of(index, identity_of, static_cast<uint32_t>(i), links);
    for (const Link& link : links)
      map.keep_larger_both_numbered(identity_of[i], identity_of[link.target], link.weight,
                                    link.weight * kReverseFactor);
  }
}

constexpr uint64_t kPollPeriod = 256;

}  // namespace

EdgeMap link_all(const PythonIndex& index) {
  EdgeMap map;
  base::ContributionPoll poll(kPollPeriod);
  if (!poll.keep_going(0, map)) return map;
  const std::vector<uint32_t> identity_of = map.number_identities(index.py);
  const bool whole = link_in_order(
      index.py.size(), kPollPeriod, poll,
      [&](size_t begin, size_t end, EdgeMap& into) { link_range(index, identity_of, begin, end, into); }, map);
  // A run stopped before its first link gives an empty map, not one of numbered identities alone.
  if (!whole && map.empty()) return {};
  return map;
}

}  // namespace tavolin::edges::semantic::python
