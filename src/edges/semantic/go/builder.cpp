#include "edges/semantic/go/builder.hpp"

#include "edges/base.hpp"
#include "edges/ordered_linking.hpp"
#include "edges/pool_release.hpp"
#include "edges/semantic/go/discovery.hpp"
#include "edges/semantic/go/index.hpp"
#include "edges/semantic/go/linking.hpp"
#include "languages/extensions.hpp"

namespace tavolin::edges::semantic::go {

namespace {

constexpr uint64_t kPollPeriod = 256;

// A stopped build frees its tables over the pool as a whole one does: freed
// one by one on its own thread they held up the stopped run's end.
EdgeMap stopped_build(GoIndex& index, std::vector<FragmentFacts>& facts, std::vector<ResolvedReferences>& refs) {
  release_over_pool(facts);
  release_tables(index, refs);
  return {};
}

}  // namespace

EdgeMap GoEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const std::vector<const types::Fragment*> go = base::fragments_of(
      fragments, [](std::string_view path) { return languages::GO_EXTENSIONS->contains(base::extension_of(path)); });
  EdgeMap map;
  if (go.empty()) return map;
  const Weights weights = read_weights();

  // The indexes are whole or the run has stopped: no link stands on half of them.
  // A stop before the links gives an empty map, not one of numbered identities alone.
  const base::StopCheck stop;
  GoIndex index;
  index.go = go;
  std::vector<FragmentFacts> facts = facts_numbering_files(index, map, root, stop);
  std::vector<ResolvedReferences> refs;
  if (!stop.keep_going(0) || !index_fragments(index, facts, stop)) return stopped_build(index, facts, refs);
  index_files(index);
  refs = resolve_references(index, facts, stop);
  if (!stop.keep_going(0)) return stopped_build(index, facts, refs);
  count_users(index, refs, stop);
  if (!stop.keep_going(0)) return stopped_build(index, facts, refs);

  base::ContributionPoll poll(kPollPeriod);
  if (!poll.keep_going(0, map)) return stopped_build(index, facts, refs);
  link_in_order(
      go.size(), kPollPeriod, poll,
      [&](size_t begin, size_t end, EdgeMap& into) {
        // A stop ends a chunk early; the next poll then ends the build.
        // Each fragment's uses are freed once linked, on the chunk's thread.
        for (size_t i = begin; i < end && stop.keep_going(i); ++i) {
          link_fragment(index, static_cast<uint32_t>(i), refs[i], weights, into);
          refs[i] = ResolvedReferences();
        }
      },
      map);
  stop.keep_going(0);  // only notes a stop: the freeing below runs either way
  release_tables(index, refs);
  return map;
}

std::vector<CandidateEntry> GoEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                    std::span<const CandidateEntry> candidates, Root root,
                                                    ContentCache& cache) const {
  return discover_go_files(changed, candidates, root, cache);
}

}  // namespace tavolin::edges::semantic::go
