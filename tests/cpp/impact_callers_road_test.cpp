// Callers of changed definitions end to end: a fixture repository, the
// impact road over it, and the report's callers, notes and untested lists.
#include <gtest/gtest.h>

#include <iostream>

#include "git_fixture.hpp"
#include "impact/report_json.hpp"
#include "impact/text_report.hpp"
#include "pipeline/impact_road.hpp"

namespace tavolin::impact {
namespace {

using testing::GitRepo;

ImpactReport impact_of(const GitRepo& repo, const std::optional<std::string>& range) {
  auto report = pipeline::impact_scored_state(repo.path(), range, {}, scoring::ScoringMode::Ego, 0.5, 60);
  EXPECT_TRUE(report.ok());
  return report.ok() ? std::move(report).value() : ImpactReport{};
}

TEST(ImpactCallersRoad, ImportedFunctionHasOneResolvedCaller) {
  GitRepo repo;
  repo.write("a.py", "def compute_total(items):\n    return sum(items)\n");
  repo.write("b.py", "from a import compute_total\n\n\ndef use(values):\n    return compute_total(values)\n");
  repo.commit("base");
  repo.write("a.py", "def compute_total(items):\n    return sum(items) + 0\n");
  ImpactReport report = impact_of(repo, std::nullopt);
  std::string json = write_json(report);
  ASSERT_EQ(report.changed.size(), 1u) << json;
  const ChangedDefinition& changed = report.changed[0];
  ASSERT_EQ(changed.callers.size(), 1u) << json;
  const ImpactCaller& caller = changed.callers[0];
  EXPECT_EQ(caller.path, "b.py");
  EXPECT_EQ(caller.symbol, "use");
  EXPECT_EQ(caller.evidence, "resolved");
  EXPECT_EQ(caller.relation, "call");
  EXPECT_EQ(caller.sites, std::vector<uint32_t>{5});
  EXPECT_NE(json.find(R"("path":"b.py","symbol":"use")"), std::string::npos) << json;
  EXPECT_EQ(json.find(R"("relation")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("sites":[5])"), std::string::npos) << json;
}

TEST(ImpactCallersRoad, Debug) {
  GitRepo repo;
  repo.write("a.py", "def compute_total(items):\n    return sum(items)\n");
  repo.write("b.py", "from a import compute_total\n\n\ndef use(values):\n    return compute_total(values)\n");
  repo.write("test_b.py", "from b import use\n\n\ndef test_use():\n    assert use([1]) == 1\n");
  repo.commit("base");
  repo.write("a.py", "def compute_total(items):\n    return sum(items) + 0\n");
  ImpactReport report = impact_of(repo, std::nullopt);
  std::cout << write_json(report) << "\n" << render_text(report, TextForm::CommandLine) << "\n";
}

}  // namespace
}  // namespace tavolin::impact
