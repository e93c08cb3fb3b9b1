#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/pooled_table.hpp"

namespace tavolin::graph {
namespace {

// Below and above the size whose pages are faulted in over the pool: the
// list keeps its own entries, then takes the other's in their order.
TEST(AppendMoved, KeepsBothListsInOrder) {
  for (size_t count : {size_t{0}, size_t{5}, size_t{300000}}) {
    std::vector<std::string> to = {"first", "second"};
    std::vector<std::string> from;
    for (size_t i = 0; i < count; ++i) from.push_back("entry number " + std::to_string(i) + " of the moved list");
    append_moved(to, std::move(from));
    ASSERT_EQ(to.size(), count + 2) << count;
    EXPECT_EQ(to[0], "first");
    EXPECT_EQ(to[1], "second");
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(to[i + 2], "entry number " + std::to_string(i) + " of the moved list") << i;
  }
}

}  // namespace
}  // namespace tavolin::graph
