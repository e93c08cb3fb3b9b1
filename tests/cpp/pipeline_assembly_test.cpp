#include <gtest/gtest.h>

#include <random>

#include "pipeline/assembly.hpp"
#include "util/lines.hpp"

namespace tavolin::pipeline {
namespace {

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
      ASSERT_EQ(imports_name_a_stem(text, stems), reference_verdict(text, stems)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tavolin::pipeline
