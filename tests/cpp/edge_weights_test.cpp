// The edge-kind weight table and the language weight profiles.
#include <gtest/gtest.h>

#include <stdexcept>

#include "graph/edge_weights.hpp"

namespace tavolin::edge_weights {
namespace {

// Pins the size of the table, so that adding or dropping a kind has to be matched by a change
// here.
TEST(EdgeWeights, HasEveryKindOnce) { EXPECT_EQ(EDGE_WEIGHTS->size(), 119u); }

TEST(EdgeWeights, ReverseEdgesWeighForwardTimesFactor) {
  struct Case {
    std::string_view kind;
    double forward, factor;
  };
  const Case cases[] = {
      {"containment", 0.5, 0.7},   {"test_reverse", 0.3, 1.0}, {"go_import", 0.7, 0.4},
      {"shell_call", 0.55, 0.35},  {"shell_source", 0.6, 0.35}, {"shell_script", 0.5, 0.35},
      {"doc_structure", 0.3, 0.83}, {"anchor_link", 0.55, 0.64}, {"dotnet_partial", 0.8, 0.4},
      {"prisma_client", 0.55, 0.4}, {"cochange", 0.4, 1.0},     {"config_code", 0.35, 0.5},
  };
  // Forward weight and factor are compared exactly, because a reverse edge weighs their product:
  // go_import gives 0.7 forward and 0.7 * 0.4 = 0.28 back. A factor of 1.0, as for cochange, makes
  // both directions equal.
  for (const Case& c : cases) {
    const EdgeWeight& w = EDGE_WEIGHTS->at(c.kind);
    EXPECT_EQ(w.forward, c.forward) << c.kind;
    EXPECT_EQ(w.reverse_factor, c.factor) << c.kind;
  }
  // Both sides multiply the same two doubles and so round alike, which lets the test compare
  // without a tolerance.
  EXPECT_EQ(EDGE_WEIGHTS->at("containment").forward * EDGE_WEIGHTS->at("containment").reverse_factor, 0.5 * 0.7);
}

TEST(EdgeWeights, SameScopeKindsAreWeak) {
  for (std::string_view kind : {"sibling", "go_same_package", "rust_same_crate", "jvm_same_package", "dotnet_same_namespace"}) {
    EXPECT_EQ(EDGE_WEIGHTS->at(kind).forward, 0.05) << kind;
  }
}

TEST(EdgeWeights, AnUnknownKindIsADefectOfTheCaller) {
  // The FAIL after the lookup catches the case where nothing is thrown. An exception outside
  // std::logic_error would pass the handler by and fail the test too.
  try {
    EDGE_WEIGHTS->at("python_call");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "no entry found for key");
  }
}

TEST(LanguageWeights, HasEighteenRowsAndADefault) {
  EXPECT_EQ(LANGUAGE_WEIGHTS->size(), 18u);
  const WeightProfile* rust = LANGUAGE_WEIGHTS->find("rust");
  // The assertion ends the test on a missing row, before the lines below dereference the pointer.
  ASSERT_NE(rust, nullptr);
  EXPECT_EQ(rust->call_weight, 0.9);
  EXPECT_EQ(rust->name_weight, 0.95);
  EXPECT_EQ(rust->type_weight, 0.85);
  EXPECT_EQ(rust->similarity_floor, 0.05);
  EXPECT_EQ(rust->similarity_ceiling, 0.1);
  EXPECT_EQ(LANGUAGE_WEIGHTS->find("typescript")->similarity_ceiling, 0.18);
  EXPECT_EQ(LANGUAGE_WEIGHTS->find("shell")->call_weight, 0.4);
  // A language without a row gives a null pointer, not the default profile, so falling back to
  // kDefaultWeightProfile is left to the caller.
  for (std::string_view language : {"bash", "lua", "objectivec", "Python"}) {
    EXPECT_EQ(LANGUAGE_WEIGHTS->find(language), nullptr) << language;
  }
  EXPECT_EQ(kDefaultWeightProfile.call_weight, 0.55);
  EXPECT_EQ(kDefaultWeightProfile.similarity_ceiling, 0.15);
}

}  // namespace
}  // namespace tavolin::edge_weights
