// One binding context shared by the pool's threads answers as a context used
// by one thread does: its caches fill under a lock and never change an answer.
#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bindings/import_resolution.hpp"
#include "bindings/module_resolution.hpp"
#include "git/batch_reader.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"

namespace tavolin::bindings {
namespace {

using testing::TempDir;

// Writes a small mixed TypeScript and Python tree and registers each file in the context's known
// paths. The context is a member, so every Repo starts with empty caches of its own.
struct Repo : TempDir {
  Repo() {
    const std::pair<std::string, std::string> files[] = {
        {"package.json", R"({"name": "root", "workspaces": ["packages/*"]})"},
        {"packages/ui/package.json", R"({"name": "@app/ui", "main": "src/index.ts"})"},
        {"packages/ui/src/index.ts", "export { Button } from './button'\n"},
        {"packages/ui/src/button.ts", "import { theme as t } from '../theme'\nexport const Button = 1\n"},
        {"packages/ui/theme.ts", "export const theme = 1\n"},
        {"app/main.ts", "import { Button } from '@app/ui'\nimport x, * as all from './util'\n"},
        {"app/util.ts", "export default 1\n"},
        {"pkg/__init__.py", ""},
        {"pkg/mod.py", "from .helpers import run as go\nimport os\n"},
        {"pkg/helpers.py", "def run(): pass\n"},
        {"tests/test_mod.py", "from pkg.mod import go\nfrom pkg import helpers\n"}};
    for (const auto& [path, text] : files) {
      write(path, text);
      context.known_paths.insert(path);
    }
    context.root = path();
  }
  BindingContext context;
};

// Slot i of each vector belongs to question i, which lets two runs be compared as a whole whatever
// order the questions were answered in.
struct Answers {
  std::vector<ModuleResolution> resolutions;
  std::vector<std::vector<std::string>> matches;
  std::vector<std::vector<std::string>> imported;  // each file's local names, sorted
  bool operator==(const Answers&) const = default;
};

// Covers a workspace package by name and by subpath, relative paths in both languages, a Python
// module and package, and names such as `react` and `os` that no file here provides.
const std::pair<std::string, std::string> kQuestions[] = {
    {"app/main.ts", "@app/ui"},        {"app/main.ts", "./util"},      {"app/main.ts", "@app/ui/theme"},
    {"packages/ui/src/button.ts", "../theme"}, {"app/main.ts", "react"}, {"pkg/mod.py", ".helpers"},
    {"tests/test_mod.py", "pkg.mod"},  {"tests/test_mod.py", "pkg"},   {"pkg/mod.py", "os"}};
const char* kFiles[] = {"app/main.ts", "packages/ui/src/button.ts", "pkg/mod.py", "tests/test_mod.py"};

// Writes only to element `question` of each vector. Threads given different questions need no lock
// for `into`, provided the vectors already have their full size.
void answer(BindingContext& context, size_t question, Answers& into) {
  // Nine questions and four files wrap separately: question 10 asks pair 1 together with file 2.
  // As 9 and 4 share no factor, all 36 pairings occur within any 36 questions in a row.
  const auto& [importer, specifier] = kQuestions[question % std::size(kQuestions)];
  into.resolutions[question] = resolve_module_specifier(context, importer, specifier);
  into.matches[question] = module_file_matches(context, specifier, importer);
  std::vector<std::string> names;
  for (const auto& [local, binding] : import_bindings(context, kFiles[question % std::size(kFiles)])->names)
    names.push_back(local);
  // Sorting keeps the map's iteration order out of the comparison.
  std::sort(names.begin(), names.end());
  into.imported[question] = std::move(names);
}

TEST(SharedBindingContext, ThePoolAnswersAsOneThreadDoes) {
  constexpr size_t kAsked = 400;  // every question many times, in every order the pool takes them
  // Sized in full up front because answer() assigns by index; growing a vector from several
  // threads would be a race.
  auto empty = [] { return Answers{std::vector<ModuleResolution>(kAsked), std::vector<std::vector<std::string>>(kAsked),
                                   std::vector<std::vector<std::string>>(kAsked)}; };
  // Two repositories, so neither context finds caches filled by the other. Their directories
  // differ too, so answers can be equal only if they do not contain the root.
  Repo serial, shared;
  Answers in_order = empty(), on_pool = empty();
  for (size_t q = 0; q < kAsked; ++q) answer(serial.context, q, in_order);
  // Returns once all the questions are answered, so the comparisons below read finished results.
  tbb::parallel_for(size_t{0}, kAsked, [&](size_t q) { answer(shared.context, q, on_pool); });
  EXPECT_EQ(on_pool, in_order);
  // Pins one answer to a known value, since two runs that were wrong in the same way would also be
  // equal. The package name leads to packages/ui, and its `main` to src/index.ts.
  EXPECT_EQ(in_order.resolutions[0], ModuleResolution::resolved("packages/ui/src/index.ts"));
  EXPECT_EQ(shared.context.resolutions, serial.context.resolutions);
  // Only the sizes are compared: the cached tables are held by pointer, and equal tables of two
  // contexts have different addresses.
  EXPECT_EQ(shared.context.import_tables.size(), serial.context.import_tables.size());
}

// Each file's local names and the module each is bound from, sorted; then the wildcard modules.
std::vector<std::string> table_text(const ImportBindings& table) {
  std::vector<std::string> text;
  for (const auto& [local, binding] : table.names) text.push_back(local + " <- " + module_of(binding));
  std::sort(text.begin(), text.end());
  // Appended after the sort, so the wildcard modules keep the table's own order and a change in
  // that order counts as a difference.
  text.insert(text.end(), table.wildcard_modules.begin(), table.wildcard_modules.end());
  return text;
}

// Tables read ahead in one batch equal the ones read one by one, and a file a
// batched read would refuse (too large) or cannot find is left to the walk,
// so reading ahead charges no limit.
TEST(ImportTablesReadAhead, AnswerAsReadsOneByOneAndChargeNothing) {
  testing::GitRepo repo;
  const std::pair<std::string, std::string> files[] = {
      {"pkg/mod.py", "from .helpers import run as go\nfrom os import *\n"},
      {"pkg/helpers.py", "import json\n"},
      {"app/main.ts", "import { Button } from './ui'\nimport x from './util'\n"},
      {"bad.py", "import \xff\xfe\n"},
      {"big.py", "import os\n" + std::string(git::MAX_BATCH_BLOB_BYTES, '#')},
      {"notes.txt", "import os\n"}};
  for (const auto& [path, text] : files) repo.write(path, text);
  const std::string rev = repo.commit("one");
  // Written after the commit, so it is in the work tree but not in the revision that the readers
  // use.
  repo.write("later.py", "import sys\n");
  std::vector<std::string> asked;
  for (const auto& [path, text] : files) asked.push_back(path);
  asked.push_back("later.py");
  // A path asked for twice must still give one table.
  asked.push_back("pkg/mod.py");

  // Each context gets its own reader and budget, so a recorded limit can be traced to one way of
  // reading. The budget is given the same reader as the context.
  auto context_of = [&](resource::BudgetHandle budget) {
    auto context = std::make_unique<BindingContext>();
    context->root = repo.path();
    context->reader = std::make_shared<source::SourceReader>(repo.path(), rev);
    budget->set_blob_reader(context->reader);
    return context;
  };
  resource::BudgetHandle ahead_budget = resource::RunBudget::from_timeout(300);
  resource::BudgetHandle walk_budget = resource::RunBudget::from_timeout(300);
  std::unique_ptr<BindingContext> ahead = context_of(ahead_budget), walk = context_of(walk_budget);
  {
    resource::BudgetScope scope(ahead_budget);
    prefetch_import_tables(*ahead, asked);
  }
  std::vector<std::string> tabled;
  for (const auto& [path, table] : ahead->import_tables) tabled.push_back(path);
  std::sort(tabled.begin(), tabled.end());
  // Absent are big.py (over the size limit), later.py (not in the revision) and notes.txt (not a
  // source file). bad.py has a table although its bytes are not valid UTF-8.
  EXPECT_EQ(tabled, (std::vector<std::string>{"app/main.ts", "bad.py", "pkg/helpers.py", "pkg/mod.py"}));
  EXPECT_TRUE(ahead_budget->reasons().empty());
  resource::BudgetScope scope(walk_budget);
  for (const std::string& path : {"app/main.ts", "bad.py", "pkg/helpers.py", "pkg/mod.py"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(table_text(*ahead->import_tables.at(path)), table_text(*import_bindings(*walk, path)));
  }
  // Without this, the loop above would also pass if both ways produced nothing.
  EXPECT_FALSE(table_text(*ahead->import_tables.at("pkg/mod.py")).empty());
  EXPECT_TRUE(walk_budget->reasons().empty());
  // The file is 10 bytes over the limit, the length of its import line. It is read only after the
  // reasons were found empty, since it adds one.
  import_bindings(*walk, "big.py");  // the walk's own read of it is what charges the limit
  EXPECT_EQ(walk_budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::FileTooLarge});
}

}  // namespace
}  // namespace tavolin::bindings
