#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interval/path_runs.hpp"

namespace tavolin::interval {
namespace {

using types::Fragment;

// `lengths` runs of fragments, run k of path "/r/f<k % distinct>"; each
// fragment holds its own copy of the path text unless `shared` is set.
std::vector<Fragment> runs_of(const std::vector<size_t>& lengths, size_t distinct, bool shared) {
  std::vector<Fragment> fragments;
  for (size_t k = 0; k < lengths.size(); ++k) {
    const std::string path = "/r/f" + std::to_string(k % distinct);
    const SharedText text = make_shared_text(path);
    for (size_t i = 0; i < lengths[k]; ++i) {
      Fragment f;
      f.id = types::fragment_id(shared ? text : make_shared_text(path), static_cast<uint32_t>(i + 1),
                                static_cast<uint32_t>(i + 1));
      fragments.push_back(std::move(f));
    }
  }
  return fragments;
}

std::vector<std::pair<size_t, size_t>> spans(const std::vector<PathRun>& runs) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const PathRun& run : runs) out.emplace_back(run.begin, run.end);
  return out;
}

// Runs longer than a block, across block edges, one path coming back later:
// every accepted run whole and once, in list order, whether the fragments of
// a run share one path text or hold equal copies.
TEST(PathRuns, AcceptedRunsWholeInListOrder) {
  const std::vector<size_t> lengths = {3, 9000, 1, 4095, 4097, 2, 700};  // paths f0 f1 f2 f0 f1 f2 f0
  for (bool shared : {true, false}) {
    const std::vector<Fragment> fragments = runs_of(lengths, 3, shared);
    std::vector<std::pair<size_t, size_t>> all, of_f0;
    size_t begin = 0;
    for (size_t k = 0; k < lengths.size(); ++k) {
      all.emplace_back(begin, begin + lengths[k]);
      if (k % 3 == 0) of_f0.emplace_back(begin, begin + lengths[k]);
      begin += lengths[k];
    }
    EXPECT_EQ(spans(accepted_path_runs(fragments, [](std::string_view) { return true; })), all) << shared;
    EXPECT_EQ(spans(accepted_path_runs(fragments, [](std::string_view p) { return p == "/r/f0"; })), of_f0)
        << shared;
    EXPECT_TRUE(accepted_path_runs(fragments, [](std::string_view) { return false; }).empty()) << shared;
  }
  EXPECT_TRUE(accepted_path_runs({}, [](std::string_view) { return true; }).empty());
}

}  // namespace
}  // namespace tavolin::interval
