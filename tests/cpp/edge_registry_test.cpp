/*
 * Checks how the edge builders are registered, switched off, put into a run list and given a
 * category. A hand-written table of the expected order is walked in step with the real
 * registration lists, so a moved, renamed or added builder shows up at its position. The later
 * tests use small lists of fixed builders and change the disabling variable only through a scoped
 * setter. None of them runs a builder over fragments: they look at names, counts, flags and
 * categories.
 */
#include <gtest/gtest.h>

#include <map>

#include "edge_test_support.hpp"
#include "edges/category.hpp"
#include "edges/registry.hpp"
#include "edges/run.hpp"
#include "scoped_env.hpp"

namespace tavolin::edges {
namespace {

using test_support::ScopedEnv;
using C = graph::EdgeCategory;

// One row per builder. When own_category is empty, the expected category is derived from the
// list's name through category_from_name.
struct Expected {
  const char* list;
  const char* name;
  std::optional<C> own_category;  // set where the builder overrides its list
  bool fallback = false;
};

// The run order with nothing disabled and nothing skipped: positions 0 to 50.
const std::vector<Expected> kRunOrder = [] {
  // Rows are pushed in run order, because a row's index is the position it describes: semantic
  // fills 0 to 36, structural 37 to 39, config 40 to 45, document 46 to 48, then lexical at 49 and
  // cochange at 50.
  std::vector<Expected> order;
  for (const char* name : {"python", "javascript", "go", "rust", "jvm", "cfamily", "dart", "dotnet", "haskell",
                           "shell", "ruby", "php", "swift", "elixir", "sql", "lua", "css", "protobuf", "graphql",
                           "latex", "prisma", "openapi", "dbt", "rlang", "perl", "julia", "zig", "nix", "ocaml", "nim",
                           "erlang", "clojure"})
    order.push_back({"semantic", name, std::nullopt});
  for (const char* name : {"cargo", "bazel", "ansible", "terraform"}) order.push_back({"semantic", name, C::Semantic});
  // The one fallback row, at position 36: it closes the semantic list, after the builders for
  // particular languages and tools.
  order.push_back({"semantic", "tags", std::nullopt, true});
  order.push_back({"structural", "containment", std::nullopt});
  order.push_back({"structural", "sibling", C::Sibling});
  order.push_back({"structural", "test", C::TestEdge});
  order.push_back({"config", "configtocode", C::ConfigGeneric});
  for (const char* name : {"cicd", "docker", "buildsystem", "helm", "kubernetes"})
    order.push_back({"config", name, std::nullopt});
  for (const char* name : {"documentstructure", "anchorlink", "citation"}) order.push_back({"document", name, std::nullopt});
  order.push_back({"similarity", "lexical", std::nullopt});
  order.push_back({"history", "cochange", std::nullopt});
  return order;
}();

TEST(Registration, PositionsNamesAndCategoriesOfEveryBuilder) {
  size_t position = 0;
  for (const RegistrationList& list : registration_lists()) {
    for (const BuilderSlot& slot : list.slots) {
      // Must be an ASSERT: with more slots than rows, the next line would index past the end of
      // the table.
      ASSERT_LT(position, kRunOrder.size());
      const Expected& expected = kRunOrder[position];
      EXPECT_EQ(list.category, expected.list) << position;
      EXPECT_EQ(slot.name, expected.name) << position;
      // A slot without a factory still holds its place, so its name and position are checked above
      // and only the questions to a live builder are skipped.
      if (slot.make != nullptr) {  // a builder that exists answers as its place says
        BuilderPtr builder = slot.make();
        EXPECT_EQ(builder->name(), expected.name);
        EXPECT_EQ(builder->is_fallback(), expected.fallback) << expected.name;
        // The builder is moved into the entry here, so the checks that go through the pointer have
        // to come before.
        RegisteredBuilder entry{list.category, std::move(builder)};
        EXPECT_EQ(effective_category(entry), expected.own_category.value_or(category_from_name(expected.list)))
            << expected.name;
      }
      ++position;
    }
  }
  // Catches lists that are too short, which the bound inside the loop cannot see.
  EXPECT_EQ(position, 51u);
}

TEST(Registration, ListsHoldExactlyTheBuildersThatExist) {
  for (const RegistrationList& list : registration_lists()) {
    size_t built = 0;
    // The comparison adds 1 for a slot with a factory and 0 for one without.
    for (const BuilderSlot& slot : list.slots) built += slot.make != nullptr;
    EXPECT_EQ(list.construct().size(), built) << list.category;
  }
}

BuilderList sample_list() {
  // Builds new builders on each call, since their owning pointers are moved along and a list can't
  // be used twice.
  BuilderList list;
  for (const char* name : {"python", "jvm", "tags", "configtocode", "lexical"})
    list.push_back(testing::fixed_builder(name, {}));
  return list;
}

std::vector<std::string> names_of(const BuilderList& list) {
  std::vector<std::string> out;
  for (const BuilderPtr& b : list) out.push_back(b->name());
  return out;
}

TEST(DisableBuilders, NamesTrimmedLowerCasedAndMatchedExactly) {
  // Each value maps to the names that stay. Blank items are ignored, Unicode spaces are trimmed
  // like plain ones, and "config" removes nothing because it is only the beginning of
  // "configtocode".
  std::map<std::string, std::vector<std::string>> cases = {
      {" Python, ,TAGS,,lexical ", {"jvm", "configtocode"}},
      {" , ,\u00a0,", {"python", "jvm", "tags", "configtocode", "lexical"}},
      {"JVM", {"python", "tags", "configtocode", "lexical"}},
      {"configtocode", {"python", "jvm", "tags", "lexical"}},
      {"config", {"python", "jvm", "tags", "configtocode", "lexical"}},
      {"\u2003python\u3000", {"jvm", "tags", "configtocode", "lexical"}},
  };
  for (const auto& [value, kept] : cases) {
    ScopedEnv env("TAVOLIN_DISABLE_BUILDERS", value.c_str());
    EXPECT_EQ(names_of(enabled_builders(sample_list)), kept) << value;
  }
  EXPECT_EQ(names_of(enabled_builders(sample_list)).size(), 5u);  // unset
  // The byte 0xff never occurs in UTF-8. The whole value is then ignored, so even python stays.
  ScopedEnv invalid("TAVOLIN_DISABLE_BUILDERS", "python\xff");
  EXPECT_EQ(names_of(enabled_builders(sample_list)).size(), 5u);
}

BuilderList similarity_list() { return sample_list(); }

TEST(RunList, HeavyListsAreLeftOutWhenAsked) {
  std::vector<BuilderSlot> none;
  std::vector<RegistrationList> lists = {{"semantic", none, sample_list}, {"similarity", none, similarity_list},
                                         {"history", none, similarity_list}};
  // Three lists of five builders make 15, so index 5 is the first entry of the second list. With
  // true, similarity and history both go and five remain.
  std::vector<RegisteredBuilder> all = assemble_run_list(lists, false);
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all[5].list_category, "similarity");
  std::vector<RegisteredBuilder> light = assemble_run_list(lists, true);
  ASSERT_EQ(light.size(), 5u);
  EXPECT_EQ(light.back().list_category, "semantic");
}

TEST(Categories, FromNameIsExactAndCaseSensitive) {
  EXPECT_EQ(category_from_name("Semantic"), C::Generic);
  EXPECT_EQ(category_from_name("generic"), C::Generic);
  EXPECT_EQ(category_from_name("test_edge"), C::TestEdge);
  EXPECT_EQ(category_from_name("config_generic"), C::ConfigGeneric);
  EXPECT_EQ(static_cast<int>(category_from_name("history")), 7);
  EXPECT_EQ(category_from_name(""), C::Generic);
  // The builder's own category wins over that of its list; the next entry has none and takes
  // Config from the list.
  RegisteredBuilder sibling{"structural", testing::fixed_builder("sibling", {}, "sibling")};
  EXPECT_EQ(effective_category(sibling), C::Sibling);
  RegisteredBuilder plain{"config", testing::fixed_builder("cicd", {})};
  EXPECT_EQ(effective_category(plain), C::Config);
  for (uint8_t code = 0; code < 10; ++code)
    EXPECT_EQ(BuilderCategoryFactors::get().factor(static_cast<C>(code)), 1.0);
}

}  // namespace
}  // namespace tavolin::edges
