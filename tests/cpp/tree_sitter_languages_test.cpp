// The tree-sitter language table and spec_for_path.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "languages/registry.hpp"
#include "parsers/tree_sitter_languages.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

// Turns a null row into "none", so that paths without a language fit the same table of cases.
std::string row_of(std::string_view path) {
  const LanguageSpec* spec = spec_for_path(path);
  return spec ? std::string(spec->name) : "none";
}

TEST(LanguageSpecs, FortyRowsEachWithAGrammar) {
  std::set<std::string_view> names;
  for (const LanguageSpec& spec : LANGUAGE_SPECS) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_NE(languages::GRAMMAR_REGISTRY->find(spec.name), nullptr) << spec.name;
    EXPECT_FALSE(spec.extensions.empty()) << spec.name;
    EXPECT_FALSE(spec.definition_kinds.empty()) << spec.name;
  }
  EXPECT_EQ(names.size(), 40u);
  // Comparing data() asks for the same storage, not merely equal lists: a kind added for
  // javascript then holds for jsx too.
  EXPECT_EQ(spec_named("jsx")->definition_kinds.data(), spec_named("javascript")->definition_kinds.data());
  EXPECT_EQ(spec_named("tsx")->definition_kinds.data(), spec_named("typescript")->definition_kinds.data());
  EXPECT_EQ(spec_named("makefile"), nullptr);
}

// Case does not matter in extensions (B.PY, rules.MK), a dot in a directory name is no extension
// (src.d/Makefile), and a trailing slash is passed over (Makefile/). CMakeLists.txt is found by
// its whole name, since .txt alone has no row, as notes.txt shows. Likewise .bashrc is a known
// name, while .zshrc is not, although x.zsh maps to bash.
TEST(SpecForPath, ByExtensionThenByFileName) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"a/B.PY", "python"},
      {"x.py", "python"},
      {"x.pyi", "python"},
      {"x.h", "c"},
      {"x.hpp", "cpp"},
      {"App.vue", "html"},
      {"x.jsx", "jsx"},
      {"x.tsx", "tsx"},
      {"x.zsh", "bash"},
      {"x.scss", "css"},
      {"main.tf", "hcl"},
      {"src.d/Makefile", "make"},
      {"Makefile", "make"},
      {"GNUmakefile", "make"},
      {"Gemfile", "ruby"},
      {"CMakeLists.txt", "cmake"},
      {".bashrc", "bash"},
      {"dir/.bashrc", "bash"},
      {"package.json", "json"},
      {"Jenkinsfile", "groovy"},
      {"Dockerfile", "none"},
      {".zshrc", "none"},
      {"a.tar.gz", "none"},
      {"README", "none"},
      {"notes.txt", "none"},
      {"", "none"},
      {"/", "none"},
      {"a/..", "none"},
      {"rules.MK", "make"},
      {"Makefile/", "make"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(row_of(path), expected) << path;
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
