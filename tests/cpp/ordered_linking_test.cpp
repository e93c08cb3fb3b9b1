// Linking in order over the pool must give the map a serial loop gives, with
// the polls at the same items seeing the same sizes, and a stop must leave
// exactly the items before the poll that stopped it.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "edge_test_support.hpp"
#include "edges/ordered_linking.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"

namespace tavolin::edges {
namespace {

constexpr uint64_t kPeriod = 256;

struct Link {
  size_t target;
  double weight;
};

// 5,000 items over 600 identities, each linking a few of them, many pairs shared.
struct Items {
  std::vector<types::FragmentId> ids;
  std::vector<std::vector<Link>> links;

  Items() {
    for (int i = 0; i < 600; ++i) ids.push_back(testing::fid("f" + std::to_string(i % 60) + ".c", 1 + i / 60, 2 + i / 60));
    std::mt19937 rng(11);
    links.resize(5000);
    for (std::vector<Link>& out : links)
      for (unsigned k = rng() % 4; k > 0; --k) out.push_back({rng() % ids.size(), 0.05 + (rng() % 90) / 100.0});
  }

  void link(size_t begin, size_t end, EdgeMap& map) const {
    for (size_t i = begin; i < end; ++i)
      for (const Link& l : links[i]) base::add_edge(map, ids[i % ids.size()], ids[l.target], l.weight, 0.5);
  }
};

std::map<std::pair<uint64_t, uint64_t>, double> pairs_of(const EdgeMap& map) {
  std::map<std::pair<uint64_t, uint64_t>, double> out;
  map.for_each([&](const types::FragmentId& s, const types::FragmentId& t, double w) { out[{s.hash, t.hash}] = w; });
  return out;
}

TEST(OrderedLinking, ThePoolSizeChangesNeitherTheMapNorThePolls) {
  const Items items;
  const LinkRange link = [&](size_t begin, size_t end, EdgeMap& map) { items.link(begin, end, map); };
  for (int passing : {0, 1, 3, 12}) {  // polls that pass before the deadline; 0: no deadline
    SCOPED_TRACE(passing);
    EdgeMap expected;
    const size_t stop_item = passing == 0 ? items.links.size() : static_cast<size_t>(passing) * kPeriod;
    items.link(0, std::min(stop_item, items.links.size()), expected);
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE(threads);
      std::optional<test_support::ScopedEnv> env;
      const std::string polls = std::to_string(passing);
      if (passing != 0) env.emplace("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", polls.c_str());
      tbb::task_arena arena(threads);
      arena.execute([&] {
        auto budget = resource::RunBudget::from_timeout(300);
        resource::BudgetScope scope(budget);
        EdgeMap map;
        base::ContributionPoll poll(kPeriod);
        ASSERT_TRUE(poll.keep_going(0, map));  // the caller's own first poll
        const bool whole = link_in_order(items.links.size(), kPeriod, poll, link, map);
        EXPECT_EQ(whole, passing == 0);
        EXPECT_EQ(pairs_of(map), pairs_of(expected));
        // Charged at the polls: the size at the last one that ran.
        if (passing != 0) {
          EXPECT_EQ(resource::edge_tally(), expected.size());
        }
      });
    }
  }
}

// Pairs written by identity number, into parts that name no identities, give
// the map and the polls that the same links by identity give.
TEST(OrderedLinking, LinksByNumberGiveTheMapOfLinksByIdentity) {
  const Items items;
  std::vector<types::Fragment> fragments;
  for (const types::FragmentId& id : items.ids) fragments.push_back(graph::testing::fragment(id));
  std::vector<const types::Fragment*> listed;
  for (const types::Fragment& f : fragments) listed.push_back(&f);
  const LinkRange by_number = [&](size_t begin, size_t end, EdgeMap& map) {
    for (size_t i = begin; i < end; ++i)
      for (const Link& l : items.links[i]) {
        const uint32_t source = static_cast<uint32_t>(i % items.ids.size()), target = static_cast<uint32_t>(l.target);
        if (source != target) map.keep_larger_both_numbered(source, target, l.weight, l.weight * 0.5);
      }
  };
  const LinkRange by_identity = [&](size_t begin, size_t end, EdgeMap& map) {
    for (size_t i = begin; i < end; ++i)
      for (const Link& l : items.links[i])
        if (i % items.ids.size() != l.target) base::add_edge(map, items.ids[i % items.ids.size()], items.ids[l.target], l.weight, 0.5);
  };
  for (int passing : {0, 5}) {
    SCOPED_TRACE(passing);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      std::optional<test_support::ScopedEnv> env;
      const std::string polls = std::to_string(passing);
      if (passing != 0) env.emplace("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", polls.c_str());
      std::vector<size_t> tallies;
      std::vector<std::map<std::pair<uint64_t, uint64_t>, double>> maps;
      for (const LinkRange* link : {&by_identity, &by_number}) {
        tbb::task_arena arena(threads);
        arena.execute([&] {
          auto budget = resource::RunBudget::from_timeout(300);
          resource::BudgetScope scope(budget);
          EdgeMap map;
          if (link == &by_number) map.number_identities(listed);
          base::ContributionPoll poll(kPeriod);
          ASSERT_TRUE(poll.keep_going(0, map));
          EXPECT_EQ(link_in_order(items.links.size(), kPeriod, poll, *link, map), passing == 0);
          maps.push_back(pairs_of(map));
          tallies.push_back(resource::edge_tally());
        });
      }
      ASSERT_EQ(maps.size(), 2u);
      EXPECT_FALSE(maps[0].empty());
      EXPECT_EQ(maps[0], maps[1]);
      EXPECT_EQ(tallies[0], tallies[1]);
    }
  }
}

}  // namespace
}  // namespace tavolin::edges
