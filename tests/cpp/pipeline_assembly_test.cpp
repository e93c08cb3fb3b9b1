#include <gtest/gtest.h>

#include <random>

#include "git_fixture.hpp"
#include "pipeline/assembly.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"
#include "util/lines.hpp"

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

// A stopped run's limited files belong by their paths alone, on a thread
// without the run's budget too (the diff context's report): no text is read.
TEST(LimitedFileFilter, AStoppedRunJudgesByPathAlone) {
  GitRepo repo;
  repo.write("src/uses.py", "from billing import invoice_total\n");
  repo.write("src/shown.rs", "fn main() {}\n");
  repo.commit("one");
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  budget->limit_file(LimitReason::FileTooLarge, "src/uses.py");
  budget->limit_file(LimitReason::FileTooLarge, "src/shown.rs");
  budget->cancel_flag()->store(true);
  budget->check();
  const StemIndex index{repo.path(), {"invoice_total"}, {"src/shown.rs"}, nullptr};
  const resource::PathPredicate together = limited_file_filter(budget, index);
  EXPECT_FALSE(together("src/uses.py"));
  EXPECT_TRUE(together("src/shown.rs"));
}

// The line-by-line reading the whole-text search must agree with.
bool reference_verdict(std::string_view text, const std::vector<std::string>& stems) {
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto import_like = [](std::string_view line) {
    line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    for (std::string_view head : {"import ", "use ", "mod ", "from ", "#include", "require", "using ", "include "})
      if (line.starts_with(head)) return true;
    return false;
  };
  bool found = false;
  util::for_each_line(text, [&](std::string_view line) {
    if (!import_like(line)) return true;
    for (const std::string& stem : stems)
      for (size_t at = line.find(stem); at != std::string_view::npos; at = line.find(stem, at + 1)) {
        const size_t end = at + stem.size();
        if ((at == 0 || !is_word(line[at - 1])) && (end >= line.size() || !is_word(line[end]))) found = true;
      }
    return !found;
  });
  return found;
}

TEST(ImportsNameAStem, CasesOfLinesAndWords) {
  const std::vector<std::string> stems = {"billing"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"import billing\n", true},
      {"  \tfrom billing import charge\r\n", true},
      {"use crate::billing;", true},
      {"#include \"billing.h\"\n", true},
      {"import billing\r", true},
      {"x = billing\nimport os\n", false},
      {"import billing_extra\nimport mybilling\n", false},
      {"import os\nbilling\n", false},
      {"billing = 1\nimport a.billing_x, a.billing\n", true},
      {"importbilling\n", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(imports_name_a_stem(text, stems), expected) << text;
    EXPECT_EQ(reference_verdict(text, stems), expected) << text;
  }
  EXPECT_FALSE(imports_name_a_stem("import billing\n", {}));
  EXPECT_TRUE(imports_name_a_stem("import billing\n", {"ledger", "billing"}));
}

// A stopped run ends the scan: the judge of a cancelled run's limited files
// finds no import however many stems and texts are left.
TEST(ImportsNameAStem, AStoppedRunEndsTheScan) {
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  EXPECT_TRUE(imports_name_a_stem("import billing\n", {"ledger", "billing"}));
  budget->cancel_flag()->store(true);
  EXPECT_FALSE(imports_name_a_stem("import billing\n", {"ledger", "billing"}));
}

TEST(ImportsNameAStem, AgreesWithTheLineByLineReading) {
  const std::vector<std::string> pieces = {"import ", "use ", "from ", " ", "\t", "\n", "\r", "\r\n", "_", ".",
                                           "x",       "bill", "billing", "ing", "ab_c", "#include"};
  const std::vector<std::vector<std::string>> stem_sets = {{"billing"}, {"ab_c", "bill"}, {"ing\r"}, {"x\nx"}};
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    for (const std::vector<std::string>& stems : stem_sets)
      ASSERT_EQ(imports_name_a_stem(text, stems), reference_verdict(text, stems)) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tavolin::pipeline
