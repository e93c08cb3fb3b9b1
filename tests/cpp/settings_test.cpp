/*
 * Checks how environment variables become settings, and how strict mode reports overrides that
 * nobody declared. Most tests set a variable through `ScopedEnv` for one scope and call
 * `from_env`, which reads the environment anew; one shows that `get` keeps its first record
 * instead. The recurring question is whether a bad value is clamped to a limit or replaced by the
 * default. The strict-mode tests first step through a made-up environment, then through the real
 * one of the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "effective_config/strict_mode.hpp"
#include "env/settings.hpp"
#include "scoped_env.hpp"

namespace tavolin {
namespace {

using test_support::ScopedEnv;

struct FloatCase {
  const char* value;
  double expected;
};

// A value is first accepted or refused, and only an accepted one is clamped. So "1" is pulled to
// 0.9999, while "-0.3", "nan" and "inf" fall back to the default 0.6 and not to the lower limit.
TEST(Settings, PprAlphaClampsOnlyAcceptedValues) {
  for (const FloatCase& c : {FloatCase{"1", 0.9999}, FloatCase{"0", 0.0001}, FloatCase{"-0.3", 0.6},
                             FloatCase{"nan", 0.6}, FloatCase{"inf", 0.6}, FloatCase{"0.25", 0.25}}) {
    ScopedEnv env("TAVOLIN_OP_PPR_ALPHA", c.value);
    EXPECT_EQ(env::PprSettings::from_env().alpha, c.expected) << c.value;
  }
  ScopedEnv blend("TAVOLIN_OP_PPR_FORWARD_BLEND", "3");
  env::PprSettings ppr = env::PprSettings::from_env();
  EXPECT_EQ(ppr.forward_blend, 1.0);
  EXPECT_EQ(ppr.max_pushes, 2000000u);
}

// The whole text must be a number, so a leading space gives the default 0.2. No upper limit
// applies: 7.5 stays 7.5.
TEST(Settings, UtilityFloatsAreParsedWholeAndUnclamped) {
  for (const FloatCase& c : {FloatCase{" 0.5", 0.2}, FloatCase{"5.", 5.0}, FloatCase{".5", 0.5},
                             FloatCase{"7.5", 7.5}, FloatCase{"\xff", 0.2}}) {
    ScopedEnv env("TAVOLIN_OP_UTILITY_ETA", c.value);
    EXPECT_EQ(env::UtilitySettings::from_env().eta, c.expected) << c.value;
  }
}

TEST(Settings, PitTopKAndRrfKAreAtLeastOne) {
  struct CountCase {
    const char* value;
    uint64_t expected;
  };
  // Fractions are cut off, then raised to at least 1: 3.9 gives 3 and 0.3 gives 1. A negative
  // value gives the default 20. A huge one ends at the type's maximum, as converting an
  // out-of-range double to an integer is undefined in C++.
  for (const CountCase& c : {CountCase{"0.3", 1}, CountCase{"3.9", 3}, CountCase{"-4", 20}, CountCase{"1e300", UINT64_MAX}}) {
    ScopedEnv env("TAVOLIN_PIT_AGREEMENT_TOP_K", c.value);
    EXPECT_EQ(env::PitSettings::from_env().agreement_top_k, c.expected) << c.value;
  }
  for (const FloatCase& c : {FloatCase{"0.5", 1.0}, FloatCase{"2.5", 2.5}, FloatCase{"x", 60.0}}) {
    ScopedEnv env("TAVOLIN_RRF_K", c.value);
    EXPECT_EQ(env::RrfSettings::from_env().k, c.expected) << c.value;
  }
  ScopedEnv blend("TAVOLIN_PIT_BLEND", "1.5");
  EXPECT_EQ(env::PitSettings::from_env().blend, 1.0);
}

TEST(Settings, BoltzmannIsReadOnEveryCall) {
  struct IterCase {
    const char* value;
    uint32_t expected;
  };
  // Unlike the top-k count above, a value too large for 32 bits is refused and gives the default
  // 24, while 4294967295 still fits. Zero is raised to 1.
  for (const IterCase& c : {IterCase{"0", 1}, IterCase{"4294967296", 24}, IterCase{"4294967295", UINT32_MAX},
                            IterCase{"+7", 7}, IterCase{"-7", 24}, IterCase{"", 24}}) {
    ScopedEnv env("TAVOLIN_OP_BOLTZMANN_BISECT_ITERS", c.value);
    EXPECT_EQ(env::BoltzmannCalibration::from_env().bisect_iters, c.expected) << c.value;
  }
  {
    ScopedEnv env("TAVOLIN_OP_BOLTZMANN_CALIBRATION_TOLERANCE", "0.2");
    EXPECT_EQ(env::BoltzmannCalibration::from_env().calibration_tolerance, 0.2);
  }
  // The inner scope has ended, so the variable is gone and the default is back.
  EXPECT_EQ(env::BoltzmannCalibration::from_env().calibration_tolerance, 0.05);
}

TEST(Settings, ProcessRecordsIgnoreLaterChanges) {
  // Both records must be fetched before the variables change, since the first `get` fixes them for
  // the process.
  const double eta = env::UtilitySettings::get().eta;
  const double bonus = env::RelatednessBonusSettings::get().relatedness_bonus;
  // The new value is chosen to differ from the recorded one, so a second read of the environment
  // could not go unnoticed.
  ScopedEnv a("TAVOLIN_OP_UTILITY_ETA", eta == 0.75 ? "0.5" : "0.75");
  ScopedEnv b("TAVOLIN_RELATEDNESS_BONUS", bonus == 0.75 ? "0.5" : "0.75");
  EXPECT_EQ(env::UtilitySettings::get().eta, eta);
  EXPECT_EQ(env::RelatednessBonusSettings::get().relatedness_bonus, bonus);
  EXPECT_EQ(&env::UtilitySettings::get(), &env::UtilitySettings::get());
}

// Too high is clamped, 2 to 1.0, but a negative bonus is refused and gives 0.25, not 0.
TEST(Settings, NeedsBonusesClamp) {
  ScopedEnv a("TAVOLIN_MIN_REL_FOR_BONUS", "2");
  ScopedEnv b("TAVOLIN_RELATEDNESS_BONUS", "-1");
  env::RelatednessBonusSettings needs = env::RelatednessBonusSettings::from_env();
  EXPECT_EQ(needs.min_rel_for_bonus, 1.0);
  EXPECT_EQ(needs.relatedness_bonus, 0.25);
}

// The strict switch must be listed itself, or turning it on would count as an undeclared override.
const std::vector<std::string_view> kDeclared = {"TAVOLIN_MAX_NEEDS", "TAVOLIN_EVAL_STRICT"};

TEST(StrictMode, ScanStepsThroughUndeclaredPrefixedNames) {
  const platform::Environment environment = {
      {"PATH", "/bin"},          {"TAVOLIN_ZZ", "1"},        {"TAVOLIN_MAX_NEEDS", "5"}, {"tavolin_lower", "1"},
      {"TAVOLIN_BAD", "\xff"},   {"TAVOLIN", "1"},           {"TAVOLIN_AA", ""},         {"TAVOLIN_max_needs", "1"}};
  std::vector<std::string> found;
  size_t position = 0;
  // Each call moves `position` past its find, so names come in environment order. The prefix and
  // the declared names are matched by case: "tavolin_lower" is passed over, but
  // "TAVOLIN_max_needs" is reported.
  while (auto name = effective_config::find_undeclared_override(environment, position, kDeclared))
    found.push_back(*name);
  EXPECT_EQ(found, (std::vector<std::string>{"TAVOLIN_ZZ", "TAVOLIN_AA", "TAVOLIN_max_needs"}));
  EXPECT_FALSE(effective_config::find_undeclared_override(environment, position, kDeclared));
}

TEST(StrictMode, FailureListsNamesInByteOrder) {
  // Everything already set in this process counts as declared.
  std::vector<std::string> outside;
  // `declared` will hold views into these strings, so `outside` must be complete before they are
  // taken and must outlive them.
  for (const auto& [name, value] : platform::environment()) outside.push_back(name);
  std::vector<std::string_view> declared(kDeclared);
  declared.insert(declared.end(), outside.begin(), outside.end());
  {
    ScopedEnv strict("TAVOLIN_EVAL_STRICT", "1");
    EXPECT_FALSE(effective_config::strict_mode_failure(declared));
  }

  // Set in reverse order, to show that the message sorts the names. The lowercase one never
  // appears in it.
  ScopedEnv a("TAVOLIN_ZETA_KNOB", "1");
  ScopedEnv b("TAVOLIN_ALPHA_KNOB", "2");
  ScopedEnv lower("tavolin_lower_knob", "3");
  EXPECT_FALSE(effective_config::strict_mode_failure(declared));
  {
    ScopedEnv strict("TAVOLIN_EVAL_STRICT", "1");
    EXPECT_EQ(effective_config::strict_mode_failure(declared),
              "TAVOLIN_EVAL_STRICT=1: undeclared TAVOLIN_* overrides in the environment: TAVOLIN_ALPHA_KNOB, "
              "TAVOLIN_ZETA_KNOB. A strict run records every parameter it consumes; unset these or declare them in "
              "effective_config");
  }
  // The trailing space keeps strict mode off, although undeclared names are still set.
  ScopedEnv loose("TAVOLIN_EVAL_STRICT", "1 ");
  EXPECT_FALSE(effective_config::strict_mode_failure(declared));
}

}  // namespace
}  // namespace tavolin
