#include "discovery/structural.hpp"

#include <algorithm>
#include <map>

#include "edges/registry.hpp"
#include "graph/pathutil.hpp"

namespace tavolin::discovery {
namespace {

// The context's content cache as the builders' one.
class ContextContentCache : public edges::ContentCache {
 public:
  explicit ContextContentCache(const resource::ContentCache& texts) : texts_(texts) {}

  SharedText text(std::string_view path) override { return texts_.text(std::string(path)); }

 private:
  const resource::ContentCache& texts_;
};

std::vector<edges::CandidateEntry> entries_of(const std::vector<std::string>& paths) {
  std::vector<edges::CandidateEntry> entries;
  entries.reserve(paths.size());
  for (const std::string& path : paths) entries.push_back({path});
  return entries;
}

// Each builder's answer, first naming kept, sorted by path, changed files out.
std::vector<std::string> builder_paths(const DiscoveryContext& context) {
  const std::vector<edges::CandidateEntry> changed = entries_of(context.changed);
  const std::vector<edges::CandidateEntry> candidates = entries_of(context.candidates);
  ContextContentCache cache(context.content_cache);
  PathSet found_set;
  std::vector<std::string> found;
  size_t asked = 0;
  for (const edges::RegistrationList& list : edges::registration_lists()) {
    for (const edges::BuilderPtr& builder : edges::enabled_builders(list.construct)) {
      if (!resource::check_every(asked++, 1)) break;
      for (edges::CandidateEntry& entry : builder->discover(changed, candidates, context.root, cache)) {
        if (found_set.insert(entry.path)) found.push_back(std::move(entry.path));
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const std::string& a, const std::string& b) { return pathutil::component_order_less(a, b); });
  PathSet changed_set;
  for (const std::string& path : context.changed) changed_set.insert(path);
  std::erase_if(found, [&](const std::string& path) { return changed_set.contains(path); });
  return found;
}

// The files of the identifiers found in at most kSignalDocumentLimit
// documents; identifiers are visited in byte order so the list is stable.
std::vector<std::string> signal_paths(const DiscoveryContext& context) {
  const token_corpus::TokenCorpus& corpus = context.corpus();
  std::map<std::string_view, std::vector<const std::string*>> files_of;
  const std::unordered_set<std::string>& identifiers = context.signal_identifiers;
  for (const token_corpus::CorpusDoc& doc : corpus) {
    // Whichever side is smaller is walked; the other answers by hash lookup.
    if (doc.terms.size() < identifiers.size()) {
      for (const auto& [term, count] : doc.terms) {
        if (identifiers.count(term) > 0) files_of[term].push_back(&doc.path);
      }
    } else {
      for (const std::string& identifier : identifiers) {
        if (doc.terms.count(identifier) > 0) files_of[identifier].push_back(&doc.path);
      }
    }
  }
  PathSet taken;
  std::vector<std::string> signal;
  for (const auto& [identifier, files] : files_of) {
    if (files.size() > kSignalDocumentLimit) continue;
    for (const std::string* path : files) {
      if (taken.insert(*path)) signal.push_back(*path);
    }
  }
  return signal;
}

}  // namespace

std::vector<std::string> structural_discover(const DiscoveryContext& context) {
  std::vector<std::string> paths = builder_paths(context);
  PathSet listed;
  for (const std::string& path : paths) listed.insert(path);
  for (std::string& path : signal_paths(context)) {
    if (listed.insert(path)) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace tavolin::discovery
