#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "pipeline/assembly.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"

namespace tavolin::pipeline {
namespace {

using resource::LimitReason;
using testing::GitRepo;

// The limited files judged together answer as each judged on its own, from
// the revision's objects and from the working tree alike.
TEST(LimitedFileFilter, JudgedTogetherAsOneByOne) {
  GitRepo repo;
  repo.write("src/uses.py", "x = 1\n  from billing import invoice_total\n");
  repo.write("src/mentions.py", "invoice_total = 2\n");
  repo.write("src/longer.py", "import invoice_totals\n");
  repo.write("docs/notes.md", "import invoice_total\n");
  repo.write("src/bad.py", std::string("import invoice_total\n\xff\n"));
  repo.write("src/shown.rs", "fn main() {}\n");
  const std::string rev = repo.commit("one");
  repo.write("src/mentions.py", "import invoice_total\n");  // the working tree differs from the revision

  const std::vector<std::string> listed = {"src/uses.py", "src/mentions.py", "src/longer.py", "docs/notes.md",
                                           "src/bad.py",  "src/shown.rs",    "src/absent.py", "src/uses.py"};
  const std::vector<std::string> asked = {"src/uses.py", "src/mentions.py", "src/longer.py", "docs/notes.md",
                                          "src/bad.py",  "src/shown.rs",    "src/absent.py", "src/unlisted.py"};
  for (const bool from_revision : {true, false}) {
    resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
    source::ReaderHandle reader;
    if (from_revision) {
      reader = std::make_shared<source::SourceReader>(repo.path(), rev);
      budget->set_blob_reader(reader);
    }
    for (size_t i = 0; i < listed.size(); ++i)
      budget->limit_file(i % 2 ? LimitReason::FileTooLarge : LimitReason::FragmentLimit, listed[i]);
    const StemIndex index{repo.path(), {"invoice_total"}, {"src/shown.rs"}, reader};
    const resource::PathPredicate together = limited_file_filter(budget, index);
    for (const std::string& path : asked)
      EXPECT_EQ(together(path), imports_only_file(index, path)) << path << (from_revision ? " (revision)" : " (disk)");
    EXPECT_TRUE(together("src/uses.py"));
    EXPECT_TRUE(together("src/shown.rs"));
    EXPECT_FALSE(together("docs/notes.md"));
    EXPECT_FALSE(together("src/longer.py"));
    EXPECT_EQ(together("src/mentions.py"), !from_revision);
  }
}

}  // namespace
}  // namespace tavolin::pipeline
