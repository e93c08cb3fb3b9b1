// One binding context shared by the pool's threads answers as a context used
// by one thread does: its caches fill under a lock and never change an answer.
#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bindings/import_resolution.hpp"
#include "bindings/module_resolution.hpp"
#include "git_fixture.hpp"

namespace tavolin::bindings {
namespace {

using testing::TempDir;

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

struct Answers {
  std::vector<ModuleResolution> resolutions;
  std::vector<std::vector<std::string>> matches;
  std::vector<std::vector<std::string>> imported;  // each file's local names, sorted
  bool operator==(const Answers&) const = default;
};

const std::pair<std::string, std::string> kQuestions[] = {
    {"app/main.ts", "@app/ui"},        {"app/main.ts", "./util"},      {"app/main.ts", "@app/ui/theme"},
    {"packages/ui/src/button.ts", "../theme"}, {"app/main.ts", "react"}, {"pkg/mod.py", ".helpers"},
    {"tests/test_mod.py", "pkg.mod"},  {"tests/test_mod.py", "pkg"},   {"pkg/mod.py", "os"}};
const char* kFiles[] = {"app/main.ts", "packages/ui/src/button.ts", "pkg/mod.py", "tests/test_mod.py"};

void answer(BindingContext& context, size_t question, Answers& into) {
  const auto& [importer, specifier] = kQuestions[question % std::size(kQuestions)];
  into.resolutions[question] = resolve_module_specifier(context, importer, specifier);
  into.matches[question] = module_file_matches(context, specifier, importer);
  std::vector<std::string> names;
  for (const auto& [local, binding] : import_bindings(context, kFiles[question % std::size(kFiles)])->names)
    names.push_back(local);
  std::sort(names.begin(), names.end());
  into.imported[question] = std::move(names);
}

TEST(SharedBindingContext, ThePoolAnswersAsOneThreadDoes) {
  constexpr size_t kAsked = 400;  // every question many times, in every order the pool takes them
  auto empty = [] { return Answers{std::vector<ModuleResolution>(kAsked), std::vector<std::vector<std::string>>(kAsked),
                                   std::vector<std::vector<std::string>>(kAsked)}; };
  Repo serial, shared;
  Answers in_order = empty(), on_pool = empty();
  for (size_t q = 0; q < kAsked; ++q) answer(serial.context, q, in_order);
  tbb::parallel_for(size_t{0}, kAsked, [&](size_t q) { answer(shared.context, q, on_pool); });
  EXPECT_EQ(on_pool, in_order);
  EXPECT_EQ(in_order.resolutions[0], ModuleResolution::resolved("packages/ui/src/index.ts"));
  EXPECT_EQ(shared.context.resolutions, serial.context.resolutions);
  EXPECT_EQ(shared.context.import_tables.size(), serial.context.import_tables.size());
}

}  // namespace
}  // namespace tavolin::bindings
