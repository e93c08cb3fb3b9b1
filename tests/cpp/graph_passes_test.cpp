/*
 * Runs three passes over small built graphs: dropping files that hang on a seed by one weak link,
 * summing the scored weight that flows into each node by category, and measuring hops from a set
 * of core fragments. Edges name nodes by number in the sorted identity table; the literal identity
 * lists are written in that order, so list index and node number agree. The last test repeats two
 * of the passes under a cancelled run budget.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "graph/passes.hpp"
#include "graph_test_support.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::graph {
namespace {

using testing::edge;
using testing::fid;
using testing::fragment;
using testing::graph_of;
using C = EdgeCategory;

// Knows lower-case extensions only, so the service.GO case below can pass only if the pass
// lower-cases the extension before asking.
bool code_extension(std::string_view ext) { return ext == ".py" || ext == ".go" || ext == ".rs"; }

// The pointers borrow from the vector, which must outlive them and must not grow while they are in
// use.
FragmentRefs refs_of(const std::vector<types::Fragment>& fragments) {
  FragmentRefs refs;
  for (const auto& f : fragments) refs.push_back(&f);
  return refs;
}

// Fragments of one file collapse into one path, so a file still shows up when just one of its
// fragments is kept. The paths are copied, so the result outlives the fragments.
std::set<std::string> kept_paths(const FragmentRefs& fragments) {
  std::set<std::string> out;
  for (const auto* f : fragments) out.emplace(f->id.path_view());
  return out;
}

// A seed file and another file of two fragments ("other" and "other2"),
// joined by the listed edges, beside an unrelated file.
struct Link {
  std::string from, to;
  C category;
};
// Links name roles instead of node numbers, because the numbers shift with the file names under
// test.
std::set<std::string> kept_with(const std::string& seed, const std::string& other, const std::vector<Link>& links) {
  std::map<std::string, types::FragmentId> named = {
      {"seed", fid(seed)}, {"other", fid(other)}, {"other2", fid(other, 5, 9)}, {"unrelated", fid("unrelated.go")}};
  std::vector<types::FragmentId> ids;
  for (const auto& [name, id] : named) ids.push_back(id);
  // This table serves only to look up node numbers. graph_of sorts the same identities again and
  // so arrives at the same numbering.
  EdgeBuildResult numbered = testing::numbered(ids);
  std::vector<RawEdge> edges;
  for (const Link& l : links)
    edges.push_back(edge(numbered.node_index.at(named.at(l.from)), numbered.node_index.at(named.at(l.to)), 0.5, l.category));
  ProjectGraph g = graph_of(ids, std::move(edges));
  std::vector<types::Fragment> fragments;
  for (const auto& id : ids) fragments.push_back(fragment(id));
  return kept_paths(semantic_neighbour_files(refs_of(fragments), {fid(seed)}, g, code_extension));
}

// A code file goes when a single generic config edge is all that ties it to the seed. The cases
// then add one more edge each, to see which kinds of evidence bring the file back.
TEST(SemanticNeighbourFiles, DropsCodeFilesTiedByOneGenericConfigEdge) {
  std::set<std::string> all = {"app.py", "server.go", "unrelated.go"};
  std::set<std::string> without = {"app.py", "unrelated.go"};
  EXPECT_EQ(kept_with("app.py", "server.go", {{"seed", "other", C::ConfigGeneric}}), without);
  // The second edge leaves from the file's other fragment and points at the seed: links are pooled
  // per file, and their direction does not matter.
  EXPECT_EQ(kept_with("app.py", "server.go", {{"seed", "other", C::ConfigGeneric}, {"other2", "seed", C::Semantic}}),
            all);
  // Two generic edges are enough together, though one alone is not.
  EXPECT_EQ(kept_with("app.py", "server.go", {{"seed", "other", C::ConfigGeneric}, {"other", "seed", C::ConfigGeneric}}),
            all);
  EXPECT_EQ(kept_with("app.py", "server.go", {{"seed", "other", C::ConfigGeneric}, {"seed", "other2", C::Config}}), all);
  // A sibling edge does not count as support, so the file still hangs on the one generic edge.
  EXPECT_EQ(kept_with("app.py", "server.go", {{"seed", "other", C::ConfigGeneric}, {"seed", "other2", C::Sibling}}),
            without);
  // A link inside the other file does not cross.
  EXPECT_EQ(kept_with("app.py", "server.go", {{"seed", "other", C::ConfigGeneric}, {"other", "other2", C::ConfigGeneric}}),
            without);
}

TEST(SemanticNeighbourFiles, SameStemsAndNonCodeFilesStay) {
  EXPECT_EQ(kept_with("api.py", "api.go", {{"seed", "other", C::ConfigGeneric}}),
            (std::set<std::string>{"api.go", "api.py", "unrelated.go"}));
  EXPECT_EQ(kept_with("api.py", "API.go", {{"other", "seed", C::ConfigGeneric}}),  // stems compared lower-cased
            (std::set<std::string>{"API.go", "api.py", "unrelated.go"}));
  EXPECT_EQ(kept_with("api.py", "service.GO", {{"seed", "other", C::ConfigGeneric}}),  // and extensions
            (std::set<std::string>{"api.py", "unrelated.go"}));
  // The code predicate rejects both .yaml and the Makefile, which has no extension at all, so a
  // lone generic edge does not remove them.
  EXPECT_EQ(kept_with("app.py", "config.yaml", {{"seed", "other", C::ConfigGeneric}}),
            (std::set<std::string>{"app.py", "config.yaml", "unrelated.go"}));
  EXPECT_EQ(kept_with("app.py", "Makefile", {{"seed", "other", C::ConfigGeneric}}),
            (std::set<std::string>{"Makefile", "app.py", "unrelated.go"}));
}

// Without a seed there is nothing to be tied to, so the generic edge drops no file. The fragments
// are passed in reverse of node order to show that the result follows the input.
TEST(SemanticNeighbourFiles, NoSeedsKeepsEverything) {
  std::vector<types::FragmentId> ids = {fid("a.py"), fid("b.go")};
  ProjectGraph g = graph_of(ids, {edge(0, 1, 0.5, C::ConfigGeneric)});
  std::vector<types::Fragment> fragments = {fragment(ids[1]), fragment(ids[0])};
  auto kept = semantic_neighbour_files(refs_of(fragments), {}, g, code_extension);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->id, ids[1]);  // input order
}

TEST(IncomingMass, SumsScoreTimesWeightPerCategory) {
  // a=0, b=1, c=2, d=3 (d is the target).
  std::vector<types::FragmentId> ids = {fid("a"), fid("b"), fid("c"), fid("d")};
  ProjectGraph g = graph_of(ids, {edge(0, 3, 0.5, C::Semantic), edge(1, 3, 0.25, C::Semantic),
                                  edge(2, 3, 1.0, C::History), edge(3, 0, 1.0, C::Semantic)});
  ScoreMap scores = {{ids[0], 0.4}, {ids[1], 0.8}, {ids[2], 0.0}};  // c's zero score and d's missing one add nothing
  // Node d receives 0.4 * 0.5 = 0.2 from a and 0.8 * 0.25 = 0.2 from b, 0.4 in all. Contributions
  // of zero leave no entry behind, so there is no history category on d and no entry for a.
  IncomingMass mass = incoming_mass(g, scores);
  ASSERT_EQ(mass.size(), 1u);
  const auto& d = mass.at(ids[3]);
  ASSERT_EQ(d.size(), 1u);
  const CategoryMass& m = d.at("semantic");
  EXPECT_DOUBLE_EQ(m.total, 0.4);
  EXPECT_DOUBLE_EQ(m.top_contribution, 0.2);
  EXPECT_EQ(m.top_source, ids[0]);  // equal contributions: the smaller path
  EXPECT_TRUE(incoming_mass(g, {}).empty());
}

// Both sources give 1.0 * 0.5 and share a path, so the path cannot settle the tie and the earlier
// fragment wins.
TEST(IncomingMass, TiesWithinOneFileKeepTheEarlierSource) {
  std::vector<types::FragmentId> ids = {fid("a", 1, 2), fid("a", 3, 4), fid("z")};
  ProjectGraph g = graph_of(ids, {edge(0, 2, 0.5, C::Config), edge(1, 2, 0.5, C::Config), edge(1, 0, 0.5, C::Document)});
  IncomingMass mass = incoming_mass(g, {{ids[0], 1.0}, {ids[1], 1.0}});
  EXPECT_EQ(mass.at(ids[2]).at("config").top_source, ids[0]);
  EXPECT_DOUBLE_EQ(mass.at(ids[2]).at("config").total, 1.0);
  EXPECT_DOUBLE_EQ(mass.at(ids[0]).at("document").total, 0.5);
}

TEST(IncomingMass, AskedTargetsKeepTheirWholeMasses) {
  std::vector<types::FragmentId> ids = {fid("a", 1, 2), fid("a", 3, 4), fid("z")};
  ProjectGraph g =
      graph_of(ids, {edge(0, 2, 0.5, C::Config), edge(1, 2, 0.25, C::Semantic), edge(1, 0, 0.5, C::Document)});
  const ScoreMap scores = {{ids[0], 1.0}, {ids[1], 0.5}};
  const IncomingMass whole = incoming_mass(g, scores);
  // The filter asks for one real node and one identity outside the graph; the unknown one is
  // ignored. Node a, which has a document mass in the whole result, must be missing from the
  // filtered one.
  const types::FragmentIdSet asked = {ids[2], fid("not-a-node")};
  const IncomingMass some = incoming_mass(g, scores, &asked);
  ASSERT_EQ(some.size(), 1u);
  for (const auto& [category, m] : whole.at(ids[2])) {
    const CategoryMass& kept = some.at(ids[2]).at(category);
    // Compared exactly, without a tolerance: limiting the targets must not change the sums even in
    // the last bit.
    EXPECT_EQ(kept.total, m.total);
    EXPECT_EQ(kept.top_source, m.top_source);
    EXPECT_EQ(kept.top_contribution, m.top_contribution);
  }
  // An empty set asks for no targets and gives nothing, while leaving the pointer out asks for all
  // of them.
  const types::FragmentIdSet none;
  EXPECT_TRUE(incoming_mass(g, scores, &none).empty());
}

TEST(SeedHops, UndirectedDistanceFromTheCore) {
  // core 0; 1 through a test edge into 0; 2 through history from 1; 4 isolated from the core.
  std::vector<types::FragmentId> ids = {fid("a"), fid("b"), fid("c"), fid("d"), fid("e")};
  ProjectGraph g = graph_of(ids, {edge(1, 0, 0.5, C::TestEdge), edge(1, 2, 0.5, C::History), edge(3, 4, 0.5)});
  auto outside = fid("not-a-node");
  // A core member that is no node is still reported at distance 0, which makes four entries: a, b,
  // c and the outsider.
  auto hops = seed_hops(g, {ids[0], outside});
  EXPECT_EQ(hops.size(), 4u);
  EXPECT_EQ(hops.at(ids[0]), 0u);
  EXPECT_EQ(hops.at(outside), 0u);
  EXPECT_EQ(hops.at(ids[1]), 1u);
  EXPECT_EQ(hops.at(ids[2]), 2u);
  EXPECT_FALSE(hops.contains(ids[3]));
  EXPECT_EQ(seed_hops(g, {ids[4]}).at(ids[4]), 0u);
  // The same distances as a flat table indexed by node number. The outsider has no slot there, and
  // nodes without a path to the core hold kUnreached.
  EXPECT_EQ(seed_distances(g, {ids[0], outside}), (std::vector<uint32_t>{0, 1, 2, kUnreached, kUnreached}));
}

// A stopped run's tables hold the core's own distances and no masses: no
// total is cut short, and no distance is other than the whole search's.
TEST(SeedHops, AStoppedRunKeepsTheCoreAndNoMasses) {
  std::vector<types::FragmentId> ids = {fid("a"), fid("b"), fid("c")};
  ProjectGraph g = graph_of(ids, {edge(0, 1, 0.5, C::Semantic), edge(1, 2, 0.5, C::Semantic)});
  const ScoreMap scores{{ids[0], 1.0}, {ids[1], 1.0}};
  const resource::BudgetHandle budget = resource::RunBudget::unbounded();
  // The graph is already built at this point, so only the passes below run under the cancelled
  // budget. The scope makes it current until the test ends.
  budget->cancel_flag()->store(true);
  const resource::BudgetScope stopped(budget);
  // A whole search would give 0, 1, 2; stopped before the first step, it leaves b and c unreached
  // instead of guessing.
  EXPECT_EQ(seed_distances(g, {ids[0]}), (std::vector<uint32_t>{0, kUnreached, kUnreached}));
  EXPECT_TRUE(incoming_mass(g, scores).empty());
}

}  // namespace
}  // namespace tavolin::graph
