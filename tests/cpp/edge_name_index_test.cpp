/*
 * Checks two halves of name-based linking: filing a fragment under the lower-cased names it holds,
 * and picking candidate files whose paths contain wanted names. The discovery tests build
 * candidate lists from plain strings, call discover_by_names with names, changed files, candidates
 * and a root, then flatten the result to strings. Comparing whole vectors checks the order as well
 * as the choice, and the expected order is that of the candidates.
 */
#include <gtest/gtest.h>

#include "edge_test_support.hpp"
#include "edges/name_index.hpp"

namespace tavolin::edges::base {
namespace {

using testing::fid;

std::vector<CandidateEntry> entries(std::initializer_list<const char*> paths) {
  std::vector<CandidateEntry> out;
  for (const char* p : paths) out.push_back({p});
  return out;
}

std::vector<std::string> paths_of(const std::vector<CandidateEntry>& list) {
  std::vector<std::string> out;
  for (const CandidateEntry& e : list) out.push_back(e.path);
  return out;
}

TEST(IndexNames, FilesUnderEveryLowerCasedName) {
  NameIndex index;
  // "Parse" and "parse" share one key, and the fragment is filed once per name given, so that key
  // holds two entries.
  index_names(index, {"Parse", "parse", "load"}, fid("a.py"));
  EXPECT_EQ(index.at("parse").size(), 2u);
  EXPECT_EQ(index.at("load").size(), 1u);
}

TEST(DiscoverByNames, FileNameAndBoundedPathOccurrences) {
  std::vector<CandidateEntry> candidates =
      entries({"/r/src/utils.py", "/r/utils/strings.py", "/r/app/models/user.py", "/r/src/myutils.py",
               "/r/src/my_utils/utils.py", "/r/src/my_utils/x.py", "/r/lib/utils", "/r/src/UTILS.py"});
  // myutils.py and my_utils/x.py drop out because neither a letter nor an underscore counts as a
  // boundary before the name.
  std::vector<CandidateEntry> found = discover_by_names({"utils", "app/models"}, {}, candidates, "/r");
  // Any occurrence between boundaries counts: my_utils/utils.py matches on its second.
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/src/utils.py", "/r/utils/strings.py", "/r/app/models/user.py",
                                                        "/r/src/my_utils/utils.py", "/r/lib/utils", "/r/src/UTILS.py"}));
  // Case is ignored on both sides: an upper-case name finds a lower-case file, just as "utils"
  // found UTILS.py above.
  EXPECT_EQ(paths_of(discover_by_names({"UTILS"}, {}, entries({"/r/src/utils.py"}), "/r")),
            std::vector<std::string>{"/r/src/utils.py"});
}

TEST(DiscoverByNames, ChangedFilesShortNamesAndNoRoot) {
  std::vector<CandidateEntry> candidates = entries({"a//b/utils.py", "src/ui/button.ts", "x/ui", "app/models/user.py",
                                                    "models.py"});
  EXPECT_TRUE(discover_by_names({}, {}, candidates, std::nullopt).empty());
  // a//b and a/b are the same path once normalised, so the candidate counts as already changed and
  // is dropped.
  EXPECT_TRUE(discover_by_names({"utils"}, entries({"a/b/utils.py"}), entries({"a//b/utils.py"}), std::nullopt).empty());
  // A two-letter name is held against the file name alone, so src/ui/button.ts is not found
  // through its directory.
  EXPECT_EQ(paths_of(discover_by_names({"ui"}, {}, candidates, "/")), std::vector<std::string>{"x/ui"});
  // Without a root the directory parts are not searched, which leaves out app/models/user.py.
  EXPECT_EQ(paths_of(discover_by_names({"models"}, {}, candidates, std::nullopt)), std::vector<std::string>{"models.py"});
}

}  // namespace
}  // namespace tavolin::edges::base
