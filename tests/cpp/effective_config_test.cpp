/*
 * Checks how environment variables become the configuration record and how that record is written
 * out. Scoring knobs are resolved from the environment for a mode, joined with the timeout into an
 * EffectiveConfig, and then rendered as JSON text or as an in-memory value, two forms that have to
 * agree. Many settings are read anew for each record, but some, such as rrf_k, keep one value for
 * the whole process, so the order of setting and reading matters. The last tests compare the list
 * of declared names with the string literals in the sources and with strict mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "effective_config/declared_settings.hpp"
#include "effective_config/effective_config.hpp"
#include "effective_config/strict_mode.hpp"
#include "env/settings.hpp"
#include "interval/core_phase.hpp"
#include "scoped_env.hpp"
#include "interval/relevance_cap.hpp"
#include "util/json_writer.hpp"

namespace tavolin::effective_config {
namespace {

using scoring::ScoringMode;
using test_support::ScopedEnv;

class EffectiveConfigTest : public ::testing::Test {
 protected:
  // Runs before each test of this fixture, so that variables set in the calling shell cannot
  // change the expected defaults. It cannot undo values that the process has already read and
  // kept.
  void SetUp() override { test_support::clear_tavolin_variables(); }

  // The knobs are resolved first and then handed to the record, which takes the mode, depth and
  // discovery count from them and reads the rest itself.
  static EffectiveConfig record(ScoringMode mode = ScoringMode::Ego, uint64_t timeout = 300) {
    return EffectiveConfig::from_env(ScoringKnobs::from_env(mode), timeout);
  }
  static std::string text(const EffectiveConfig& config) {
    std::string out;
    config.to_json(out);
    return out;
  }
};

// Binary mode keeps the bytes as stored, since the comparison is byte for byte. A file that cannot
// be opened reads as an empty string, which then fails the comparison.
std::string read_fixture(const char* name) {
  std::ifstream in(std::string(TAVOLIN_TEST_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(EffectiveConfigTest, DefaultDocumentMatchesFixture) {
  EXPECT_EQ(text(record()), read_fixture("effective_config_default.json"));
}

TEST_F(EffectiveConfigTest, DocumentHasTheTwentyTwoKeysInOrder) {
  // The ordered JSON type keeps insertion order. The plain type would sort the keys and hide a
  // change in the order of the document.
  const nlohmann::ordered_json value = record().to_value();
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "scoring", "objective", "alpha", "graph_depth",
                                            "bm25_discovery_top_k", "file_admission", "commit_signal", "resources",
                                            "selection", "rescue", "boltzmann", "ego", "rrf_k", "pit", "ppr",
                                            "utility", "filtering", "needs", "tokenizer", "profiles", "overrides"}));
}

TEST_F(EffectiveConfigTest, InMemoryFormKeepsNumberKindsAndWritesLikeTheText) {
  EffectiveConfig config = record();
  // NaN has no JSON form. It has to become null in the in-memory value as well as in the text, or
  // the two would differ at the comparison below.
  config.alpha = std::nan("");
  config.overrides = {{"TAVOLIN_RRF_K", "7"}};
  const nlohmann::ordered_json value = config.to_value();
  // The number kind decides how a value is printed: an unsigned count is written as 20, a float as
  // 60.0. Losing the kind in memory would change the text.
  EXPECT_TRUE(value["graph_depth"].is_number_unsigned());
  EXPECT_TRUE(value["boltzmann"]["bisect_iters"].is_number_unsigned());
  EXPECT_TRUE(value["pit"]["agreement_top_k"].is_number_unsigned());
  EXPECT_TRUE(value["rrf_k"].is_number_float());
  EXPECT_TRUE(value["alpha"].is_null());
  std::string written;
  // Writing the in-memory value has to give the same bytes as the direct text form, so a field
  // added to one has to be added to the other at the same place.
  util::JsonWriter(written).value(value);
  EXPECT_EQ(written, text(config));
  EXPECT_NE(written.find("\"alpha\":null,"), std::string::npos);
}

TEST_F(EffectiveConfigTest, NumberForms) {
  struct Case {
    double r_cap_sigma;
    const char* written;
  };
  // The cases sit around the switch to exponent form: 0.00001 is still written out, while 0.000001
  // becomes 1e-6. A positive exponent carries a plus sign, and a whole number keeps its .0 so that
  // it still reads as a float.
  for (const Case& c : {Case{1e20, "\"r_cap_sigma\":1e+20,"}, Case{0.00001, "\"r_cap_sigma\":0.00001,"},
                        Case{0.000001, "\"r_cap_sigma\":1e-6,"}, Case{2.0, "\"r_cap_sigma\":2.0,"}}) {
    EffectiveConfig config = record();
    config.utility.r_cap_sigma = c.r_cap_sigma;
    EXPECT_NE(text(config).find(c.written), std::string::npos) << c.written;
  }
  const std::string defaults = text(record());
  EXPECT_NE(defaults.find("\"rrf_k\":60.0,"), std::string::npos);
  EXPECT_NE(defaults.find("\"agreement_top_k\":20,"), std::string::npos);
}

TEST_F(EffectiveConfigTest, KnobsFollowTheMode) {
  struct Case {
    ScoringMode mode;
    uint64_t top_k;
    uint64_t depth;
  };
  ScopedEnv top_k("TAVOLIN_BM25_DISCOVERY_TOP_K", "5");
  ScopedEnv depth("TAVOLIN_OP_GRAPH_DEPTH", "4");
  // Both variables are set, yet a mode takes only what applies to it. Bm25 ignores them and gets 0
  // and 1, Ppr takes the 5 but stays at depth 1, and the other three take both.
  for (const Case& c : {Case{ScoringMode::Bm25, 0, 1}, Case{ScoringMode::Pit, 5, 4}, Case{ScoringMode::Ppr, 5, 1},
                        Case{ScoringMode::Ego, 5, 4}, Case{ScoringMode::Rrf, 5, 4}}) {
    const ScoringKnobs knobs = ScoringKnobs::from_env(c.mode);
    EXPECT_EQ(knobs.bm25_discovery_top_k, c.top_k) << static_cast<int>(c.mode);
    EXPECT_EQ(knobs.graph_depth, c.depth) << static_cast<int>(c.mode);
    EXPECT_EQ(knobs.mode, c.mode);
  }
}

TEST_F(EffectiveConfigTest, RecordTakesTheKnobsAsHandedIn) {
  ScoringKnobs knobs = ScoringKnobs::from_env(ScoringMode::Bm25);
  EXPECT_EQ(knobs.ppr_alpha, env::PprSettings::get().alpha);
  // Changing the knob after it was resolved shows which field follows it: alpha becomes 0.35,
  // while ppr.alpha still reports the process setting.
  knobs.ppr_alpha = 0.35;
  const EffectiveConfig config = EffectiveConfig::from_env(knobs, 12);
  EXPECT_EQ(config.scoring, "bm25");
  EXPECT_EQ(config.alpha, 0.35);
  EXPECT_EQ(config.ppr.alpha, env::PprSettings::get().alpha);
  // Depth 1 and discovery count 0 come from the Bm25 knobs, not from a second look at the
  // environment for another mode.
  EXPECT_EQ(config.graph_depth, 1u);
  EXPECT_EQ(config.bm25_discovery_top_k, 0u);
  EXPECT_EQ(config.resources.max_wall_secs, 12u);
}

TEST_F(EffectiveConfigTest, ObjectiveWords) {
  struct Case {
    const char* value;
    bool boltzmann;
  };
  // Letter case is ignored and both word orders are accepted, but spaces are not trimmed. A word
  // that is not recognised, or a value with a byte that is not valid UTF-8, falls back to
  // submodular without an error.
  for (const Case& c : {Case{"BOLTZMANN", true}, Case{"Modular_Boltzmann", true}, Case{"boltzmann_modular", true},
                        Case{" boltzmann", false}, Case{"boltzmann_submodular", false}, Case{"submodular", false},
                        Case{"BOLTZMANN\xff", false}}) {
    ScopedEnv objective("TAVOLIN_OBJECTIVE", c.value);
    EXPECT_EQ(ScoringKnobs::from_env(ScoringMode::Ego).boltzmann, c.boltzmann) << c.value;
    EXPECT_EQ(record().objective, c.boltzmann ? "boltzmann_modular" : "submodular") << c.value;
  }
  // The loop's variable has gone out of scope here, so this checks the default.
  EXPECT_FALSE(ScoringKnobs::from_env(ScoringMode::Ego).boltzmann);
}

TEST_F(EffectiveConfigTest, FileAdmissionAndCommitSignalSwitches) {
  struct Case {
    const char* value;
    bool on;
  };
  // Only the exact text 0 switches file admission off. The values false, off, 00 and even the
  // empty string leave it on.
  for (const Case& c : {Case{"0", false}, Case{"", true}, Case{"00", true}, Case{"false", true}, Case{"off", true},
                        Case{"0\xff", true}}) {
    ScopedEnv admission("TAVOLIN_FILE_ADMISSION", c.value);
    EXPECT_EQ(record().file_admission, c.on) << c.value;
  }
  // This switch works the other way round: the variable disables the signal, and only the exact
  // text 1 does so. With true, yes or a trailing space the signal stays on.
  for (const Case& c : {Case{"1", false}, Case{"true", true}, Case{"yes", true}, Case{"1 ", true}, Case{"", true}}) {
    ScopedEnv signal("TAVOLIN_NO_COMMIT_SIGNAL", c.value);
    EXPECT_EQ(record().commit_signal, c.on) << c.value;
  }
  const EffectiveConfig defaults = record();
  EXPECT_TRUE(defaults.file_admission);
  EXPECT_TRUE(defaults.commit_signal);
}

TEST_F(EffectiveConfigTest, TextChoicesAreTakenAsTheyAre) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* shape;
  };
  // Text settings are neither trimmed nor checked against a list, so an unknown word or an empty
  // string reaches the record unchanged. Only an unset variable or a value that is not valid UTF-8
  // gives the default, quantile.
  for (const Case& c : {Case{"", ""}, Case{"flat", "flat"}, Case{" Odd ", " Odd "}, Case{"\xff", "quantile"},
                        Case{nullptr, "quantile"}}) {
    // Set and unset by hand, because one case needs the variable to be absent rather than empty,
    // and those two give different results.
    if (c.value) setenv("TAVOLIN_PIT_SHAPE", c.value, 1); else unsetenv("TAVOLIN_PIT_SHAPE");
    EXPECT_EQ(record().pit.shape, c.shape) << (c.value ? c.value : "unset");
    EXPECT_EQ(env::kPitShape.read(), c.shape);
  }
  unsetenv("TAVOLIN_PIT_SHAPE");
  ScopedEnv transform("TAVOLIN_PIT_TRANSFORM", "rank");
  EXPECT_EQ(record().pit.transform, "rank");
}

TEST_F(EffectiveConfigTest, ShapeTextIsEscapedInTheDocument) {
  // The quote, the backslash and the tab have to be escaped, while the two bytes of the non-ASCII
  // letter pass through unchanged.
  ScopedEnv shape("TAVOLIN_PIT_SHAPE", "a\"b\\c\td\xc3\xa9");
  EXPECT_NE(text(record()).find("\"shape\":\"a\\\"b\\\\c\\td\xc3\xa9\","), std::string::npos);
}

TEST_F(EffectiveConfigTest, PerCallFractionsClamp) {
  struct Case {
    const char* value;
    double fraction;
  };
  // Too large a number is clamped to 1.0, but a negative one is not raised to 0: like unreadable
  // or infinite text it gives the default 0.4.
  for (const Case& c : {Case{"1.5", 1.0}, Case{"-0.2", 0.4}, Case{"abc", 0.4}, Case{"inf", 0.4}, Case{"0.7", 0.7}}) {
    ScopedEnv fraction("TAVOLIN_OP_SELECTION_CORE_BUDGET_FRACTION", c.value);
    EXPECT_EQ(record().selection.core_budget_fraction, c.fraction) << c.value;
  }
  ScopedEnv rescue("TAVOLIN_OP_RESCUE_MIN_SCORE_PERCENTILE", "0.5");
  // A count of 0 is raised to 1, so at least one bisection step remains.
  ScopedEnv iters("TAVOLIN_OP_BOLTZMANN_BISECT_ITERS", "0");
  const EffectiveConfig config = record();
  EXPECT_EQ(config.rescue.min_score_percentile, 0.5);
  EXPECT_EQ(config.boltzmann.bisect_iters, 1u);
}

// The record's value of each selection and rescue knob is the one the stages
// read, by default and when set.
TEST_F(EffectiveConfigTest, TheRecordReportsTheSelectionKnobsTheStagesRead) {
  const types::FragmentId lone = types::fragment_id(make_shared_text("a.py"), 1, 2);
  // The first pass leaves the variables unset and checks the defaults, the second sets each knob
  // to 0.3.
  for (const char* value : {static_cast<const char*>(nullptr), "0.3"}) {
    // Holding the guards in a vector keeps the variables set until the end of the pass. A guard
    // local to the inner loop would be gone before the record is read.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const env::UnitKnob& knob : {env::kSelectionCoreBudgetFraction, env::kSelectionPerFileBudgetFraction,
                                      env::kSelectionRCapMin, env::kRescueBudgetFraction,
                                      env::kRescueMinScorePercentile})
      if (value) set.push_back(std::make_unique<ScopedEnv>(knob.name, value));
    const EffectiveConfig config = record();
    const interval::CoreBudgets budgets = interval::core_budgets(1000);
    // The stage turns its fraction into whole tokens by cutting off the remainder, so the test has
    // to cast in the same way. With 0.3 and a budget of 1000 both sides give 300.
    EXPECT_EQ(budgets.core_budget, static_cast<uint32_t>(config.selection.core_budget_fraction * 1000));
    EXPECT_EQ(budgets.per_file_cap, static_cast<uint32_t>(config.selection.per_file_budget_fraction * 1000));
    // A lone score of 1e-6 is so small that the result is the lower bound itself, which makes the
    // value used by the stage visible.
    EXPECT_EQ(interval::r_cap_of({}, {{lone, 1e-6}}), config.selection.r_cap_min);
    EXPECT_EQ(config.rescue.budget_fraction, env::kRescueBudgetFraction.read());
    EXPECT_EQ(config.rescue.min_score_percentile, env::kRescueMinScorePercentile.read());
    // Agreement alone would also hold if both sides ignored the environment, so one knob is
    // checked against the value that was set.
    if (value) {
      EXPECT_EQ(config.selection.r_cap_min, 0.3);
    }
  }
}

TEST_F(EffectiveConfigTest, OverridesListOperatingPointNamesInByteOrder) {
  ScopedEnv needs("TAVOLIN_MAX_NEEDS", "10");
  ScopedEnv contributions("TAVOLIN_MAX_EDGE_CONTRIBUTIONS", "99");
  ScopedEnv per_node("TAVOLIN_MAX_EDGES_PER_NODE", "8");
  // Set but empty still counts as an override and is listed with an empty value.
  ScopedEnv shape("TAVOLIN_PIT_SHAPE", "");
  // This variable and the three after it must not appear in the list: two are not operating point
  // names, one differs in letter case, and one has a value that is not valid UTF-8.
  ScopedEnv trace("TAVOLIN_TRACE_BUILDERS", "1");
  ScopedEnv provenance("TAVOLIN_PROVENANCE", "full");
  ScopedEnv lower("TAVOLIN_rrf_k", "3");
  ScopedEnv broken("TAVOLIN_OP_UTILITY_ETA", "\xff");
  const EffectiveConfig config = record();
  // The table lists ..._EDGE_CONTRIBUTIONS before ..._EDGES_PER_NODE; byte order puts "S" before "_".
  const std::map<std::string, std::string> expected = {{"TAVOLIN_MAX_EDGES_PER_NODE", "8"},
                                                       {"TAVOLIN_MAX_EDGE_CONTRIBUTIONS", "99"},
                                                       {"TAVOLIN_MAX_NEEDS", "10"},
                                                       {"TAVOLIN_PIT_SHAPE", ""}};
  EXPECT_EQ(config.overrides, expected);
  EXPECT_EQ(config.resources.max_needs, 10u);
  EXPECT_NE(text(config).find("\"overrides\":{\"TAVOLIN_MAX_EDGES_PER_NODE\":\"8\","
                              "\"TAVOLIN_MAX_EDGE_CONTRIBUTIONS\":\"99\",\"TAVOLIN_MAX_NEEDS\":\"10\","
                              "\"TAVOLIN_PIT_SHAPE\":\"\"}}"),
            std::string::npos);
}

TEST_F(EffectiveConfigTest, ProcessValuesStayWhileOverridesFollowTheEnvironment) {
  const double rrf_k = record().rrf_k;
  // The first record has fixed rrf_k for the process, perhaps from a value set earlier. Picking 8
  // when it is already 7 makes sure that the new text differs, so an unchanged rrf_k cannot be a
  // coincidence.
  ScopedEnv later("TAVOLIN_RRF_K", rrf_k == 7.0 ? "8" : "7");
  const EffectiveConfig config = record();
  EXPECT_EQ(config.rrf_k, rrf_k);
  // The overrides show the environment as it is now, so they can name a value that the process
  // does not use.
  EXPECT_EQ(config.overrides.at("TAVOLIN_RRF_K"), rrf_k == 7.0 ? "8" : "7");
}

TEST_F(EffectiveConfigTest, OneOverrideChangesOnlyTheOverridesObject) {
  const std::string before = text(record());
  ScopedEnv rrf("TAVOLIN_RRF_K", "60");
  const std::string after = text(record());
  // Cuts the last three characters, the empty object and the closing brace of the document. The
  // assertion below confirms that the text really ends that way.
  const std::string prefix = before.substr(0, before.size() - 3);  // up to "overrides":
  ASSERT_TRUE(before.ends_with(":{}}"));
  EXPECT_TRUE(after.starts_with(prefix));
  EXPECT_EQ(after.substr(prefix.size()), "{\"TAVOLIN_RRF_K\":\"60\"}}");
  EXPECT_EQ(text(record()), after);
}

TEST(DeclaredSettings, OperatingPointNamesLeadTheDeclaredList) {
  EXPECT_EQ(DECLARED_SETTINGS.size(), 66u);
  // The three-iterator form reads as many declared names as there are operating point names, so
  // the declared list must be at least as long, with those names first and in the same order.
  EXPECT_TRUE(std::equal(OPERATING_POINT_SETTINGS.begin(), OPERATING_POINT_SETTINGS.end(), DECLARED_SETTINGS.begin()));
  EXPECT_EQ(OPERATING_POINT_SETTINGS.back(), "TAVOLIN_TOKEN_SAFETY_FACTOR");
  EXPECT_EQ(DECLARED_SETTINGS[40], "TAVOLIN_ALLOWED_PATHS");
  EXPECT_EQ(DECLARED_SETTINGS.back(), "TAVOLIN_YAML_MIN_SCORE");
  // The set drops repeats, so an equal size proves that no name is declared twice.
  const std::set<std::string_view> unique(DECLARED_SETTINGS.begin(), DECLARED_SETTINGS.end());
  EXPECT_EQ(unique.size(), DECLARED_SETTINGS.size());
  for (std::string_view name : DECLARED_SETTINGS) EXPECT_TRUE(name.starts_with("TAVOLIN_")) << name;
}

// The TAVOLIN_* names written as string literals anywhere in src/, but for
// the declared list itself.
std::set<std::string> names_in_the_sources() {
  // The source tree is found from the test data directory, two levels up, so moving either of them
  // breaks the scan.
  const std::filesystem::path src = std::filesystem::path(TAVOLIN_TEST_DATA) / ".." / ".." / "src";
  // Only a whole quoted name in capitals is matched. A name put together from pieces at run time
  // would go unnoticed.
  const std::regex literal("\"(TAVOLIN_[A-Z0-9_]+)\"");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    if (entry.path().filename() == "declared_settings.hpp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The match iterators point into this string, so it has to be a named object that lives
    // through the loop, not a temporary.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

// Every name the engine reads is declared, so a strict run accepts it and the
// operating point can record it; the only others are the poll watch's test
// switch and the two names the engine sets for its git children (never read).
TEST(DeclaredSettings, EveryNameTheSourcesReadIsDeclared) {
  const std::set<std::string_view> undeclared_switches = {"TAVOLIN_TEST_POLL_GAPS", "TAVOLIN_GIT_EMPTY_VALUE",
                                                          "TAVOLIN_GIT_FALSE_VALUE"};
  const std::set<std::string> names = names_in_the_sources();
  ASSERT_TRUE(names.contains("TAVOLIN_OP_RESCUE_BUDGET_FRACTION"));  // the scan found the sources
  for (const std::string& name : names) {
    const bool declared = std::find(DECLARED_SETTINGS.begin(), DECLARED_SETTINGS.end(), name) != DECLARED_SETTINGS.end();
    EXPECT_TRUE(declared || undeclared_switches.contains(name)) << name;
  }
  // The exceptions are checked in the other direction too: one that no source mentions any longer
  // fails here and has to be removed.
  for (std::string_view name : undeclared_switches) EXPECT_TRUE(names.contains(std::string(name))) << name;
}

TEST(DeclaredSettings, StrictModeAcceptsEveryDeclaredName) {
  // This test does not use the fixture, so it clears the variables itself. A stray one from the
  // shell would otherwise fail the first check.
  test_support::clear_tavolin_variables();
  ScopedEnv strict("TAVOLIN_EVAL_STRICT", "1");
  ScopedEnv knob("TAVOLIN_RRF_K", "5");
  // A declared name from outside the operating point list, which strict mode must accept as well.
  ScopedEnv dump("TAVOLIN_YAML_MIN_SCORE", "5");
  EXPECT_FALSE(strict_mode_failure());
  // One letter more than a declared name: names are compared whole, so the prefix does not help,
  // and the message names only this variable.
  ScopedEnv stray("TAVOLIN_RRF_KK", "5");
  EXPECT_EQ(strict_mode_failure(),
            "TAVOLIN_EVAL_STRICT=1: undeclared TAVOLIN_* overrides in the environment: TAVOLIN_RRF_KK. A strict run "
            "records every parameter it consumes; unset these or declare them in effective_config");
}

}  // namespace
}  // namespace tavolin::effective_config
