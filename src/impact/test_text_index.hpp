// Which test fragments may hold a name in their text, so that looking for a
// definition's direct test reads the few tests that share the name's rarest
// three-byte run instead of every test for every caller. Built on the pool
// under the run's budget: a stop leaves an index that names no test.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "resource/run_budget.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

class TestTextIndex {
 public:
  // Indexes the tests' texts; once `budget` stops, the rest is not read and
  // the index names no test.
  explicit TestTextIndex(const std::vector<const types::Fragment*>& tests, const resource::BudgetHandle& budget = {});

  // Ascending positions into the indexed tests, every one whose text holds
  // `name` among them (and maybe others); `name` has three bytes or more.
  std::span<const uint32_t> candidates(std::string_view name) const;

  size_t indexed() const { return indexed_; }

 private:
  unsigned bits_;                   // the table has 2^bits_ buckets
  std::vector<uint32_t> offsets_;   // bucket -> first posting; one more at the end
  std::vector<uint32_t> postings_;  // test positions, ascending within a bucket
  size_t indexed_ = 0;
};

}  // namespace tavolin::impact
