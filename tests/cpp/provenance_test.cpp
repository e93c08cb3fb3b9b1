#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "provenance/provenance.hpp"
#include "scoped_env.hpp"
#include "util/fnv1a.hpp"
#include "util/json_writer.hpp"

namespace tavolin::effective_config {
namespace {

using scoring::ScoringMode;
using test_support::ScopedEnv;
using Json = nlohmann::ordered_json;

class ProvenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::clear_tavolin_variables(); }

  static EffectiveConfig record(ScoringMode mode = ScoringMode::Ego) {
    return EffectiveConfig::from_env(ScoringKnobs::from_env(mode), 300);
  }
  static ProvenanceInput range_input() { return {"main..HEAD", std::string(40, 'a'), std::string(40, 'b'), false}; }
  static ProvenanceSelection selection() { return {12000, 8000, 0.05, "admission"}; }

  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, member] : object.items()) out.push_back(key);
    return out;
  }
  static std::string written(const Json& value) {
    std::string out;
    util::JsonWriter(out).value(value);
    return out;
  }
};

TEST(Fnv1a, PublishedVectors) {
  EXPECT_EQ(util::fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(util::fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(util::fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST_F(ProvenanceTest, DefaultHashIsTheFnvOfTheDefaultDocument) {
  // Computed independently over tests/data/effective_config_default.json.
  EXPECT_EQ(config_hash(record()), "b01237f8176c99af");
}

TEST_F(ProvenanceTest, CompactBlockShape) {
  const Provenance p = Provenance::make(record(), range_input(), selection());
  const Json block = p.to_value();
  EXPECT_EQ(keys(block), (std::vector<std::string>{"schema", "engine", "input", "effective_config_hash", "selection"}));
  EXPECT_EQ(block["schema"], "tavolin.provenance.v1");
  EXPECT_EQ(written(block["input"]), "{\"diff_range\":\"main..HEAD\",\"base\":\"" + std::string(40, 'a') +
                                         "\",\"head\":\"" + std::string(40, 'b') + "\",\"working_tree\":false}");
  EXPECT_EQ(written(block["selection"]),
            "{\"budget_tokens\":12000,\"budget_requested\":8000,\"tau\":0.05,\"gate\":\"admission\"}");
  EXPECT_EQ(block["effective_config_hash"], config_hash(record()));
}

TEST_F(ProvenanceTest, EngineGroup) {
  const Json engine = Provenance::make(record(), {}, std::nullopt).to_value()["engine"];
  EXPECT_EQ(keys(engine), (std::vector<std::string>{"name", "version", "build"}));
  EXPECT_EQ(engine["name"], "tavolin");
  EXPECT_EQ(engine["version"], "1.19.1");
  const std::string build = engine["build"];
  EXPECT_EQ(build.size(), 40u);
  EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos) << build;
}

TEST_F(ProvenanceTest, FullModeOnlyForTheExactWord) {
  for (const char* value : {"FULL", "full ", "Full", ""}) {
    ScopedEnv mode("TAVOLIN_PROVENANCE", value);
    const Provenance p = Provenance::make(record(), range_input(), selection());
    EXPECT_FALSE(p.effective_config) << value;
    EXPECT_FALSE(p.resource_limits) << value;
  }
  ScopedEnv mode("TAVOLIN_PROVENANCE", "full");
  ScopedEnv needs("TAVOLIN_MAX_NEEDS", "10");
  const EffectiveConfig config = record();
  const Json block = Provenance::make(config, range_input(), selection()).to_value();
  EXPECT_EQ(keys(block), (std::vector<std::string>{"schema", "engine", "input", "effective_config_hash",
                                                   "effective_config", "selection", "resource_limits"}));
  std::string text;
  config.to_json(text);
  EXPECT_EQ(written(block["effective_config"]), text);
  EXPECT_EQ(block["effective_config"]["overrides"]["TAVOLIN_MAX_NEEDS"], "10");
  std::string limits;
  config.resources.write_json(limits);
  EXPECT_EQ(written(block["resource_limits"]), limits);
}

TEST_F(ProvenanceTest, HashLeavesOutOverridesAndVariablesOutsideTheOperatingPoint) {
  const std::string plain = config_hash(record());
  {
    ScopedEnv trace("TAVOLIN_TRACE_BUILDERS", "1");
    EXPECT_EQ(config_hash(record()), plain);
  }
  {
    ScopedEnv rrf("TAVOLIN_RRF_K", "60");
    const EffectiveConfig config = record();
    EXPECT_FALSE(config.overrides.empty());
    EXPECT_EQ(config_hash(config), plain);
  }
  ScopedEnv depth("TAVOLIN_OP_GRAPH_DEPTH", "3");
  EXPECT_NE(config_hash(record()), plain);
  for (ScoringMode mode : {ScoringMode::Ppr, ScoringMode::Bm25}) {
    const std::string with_depth = config_hash(record(mode));
    unsetenv("TAVOLIN_OP_GRAPH_DEPTH");
    EXPECT_EQ(config_hash(record(mode)), with_depth);
    setenv("TAVOLIN_OP_GRAPH_DEPTH", "3", 1);
  }
}

TEST_F(ProvenanceTest, HashIsTheFnvOfTheTextWithEmptyOverrides) {
  EffectiveConfig config = record();
  config.overrides = {{"TAVOLIN_RRF_K", "7"}};
  EffectiveConfig emptied = config;
  emptied.overrides.clear();
  std::string text;
  emptied.to_json(text);
  ASSERT_TRUE(text.ends_with("\"overrides\":{}}"));
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(util::fnv1a_64(text)));
  EXPECT_EQ(config_hash(config), expected);
}

TEST_F(ProvenanceTest, HashKeepsLeadingZeros) {
  EffectiveConfig config = record();
  bool found = false;
  for (int i = 0; i < 4096 && !found; ++i) {
    config.pit.shape = "s" + std::to_string(i);
    std::string text;
    config.to_json(text);
    if (util::fnv1a_64(text) >> 60 != 0) continue;
    found = true;
    const std::string hash = config_hash(config);
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_EQ(hash[0], '0');
  }
  EXPECT_TRUE(found);
}

TEST_F(ProvenanceTest, InputMembersAreLeftOutWhenAbsent) {
  const Json no_range = Provenance::make(record(), {std::nullopt, std::string(40, 'c'), std::nullopt, true},
                                         std::nullopt).to_value()["input"];
  EXPECT_EQ(written(no_range), "{\"base\":\"" + std::string(40, 'c') + "\",\"working_tree\":true}");
  const Json nothing = Provenance::make(record(), {}, std::nullopt).to_value()["input"];
  EXPECT_EQ(written(nothing), "{\"working_tree\":false}");
}

TEST_F(ProvenanceTest, SelectionMembers) {
  EXPECT_FALSE(Provenance::make(record(), range_input(), std::nullopt).to_value().contains("selection"));
  const Json unrequested =
      Provenance::make(record(), range_input(), ProvenanceSelection{9000, std::nullopt, 0.0, "none"})
          .to_value()["selection"];
  EXPECT_EQ(written(unrequested), "{\"budget_tokens\":9000,\"tau\":0.0,\"gate\":\"none\"}");
  const Json nan_tau =
      Provenance::make(record(), range_input(), ProvenanceSelection{1, 2, std::nan(""), "none"}).to_value()["selection"];
  EXPECT_TRUE(nan_tau["tau"].is_null());
}

TEST_F(ProvenanceTest, SerializeAddsTheBlockOrNull) {
  Json document = Json::object();
  document["schema"] = "x";
  Provenance::serialize(std::nullopt, document);
  EXPECT_EQ(written(document), "{\"schema\":\"x\",\"provenance\":null}");
  const Provenance p = Provenance::make(record(), range_input(), selection());
  Provenance::serialize(p, document);
  EXPECT_EQ(keys(document), (std::vector<std::string>{"schema", "provenance"}));
  EXPECT_EQ(document["provenance"], p.to_value());
}

}  // namespace
}  // namespace tavolin::effective_config
