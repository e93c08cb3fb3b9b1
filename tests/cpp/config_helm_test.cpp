/*
 * Checks how Helm files are recognised, how a file finds its chart, and which weighted edges join
 * templates to values files, named templates and chart files. The fixture puts just the two chart
 * files on disk, because the chart lookup searches there, while values and templates are handed
 * over as in-memory fragments. The build tests pass such fragments through the builder and read
 * the resulting weights back by fragment id. The discovery test instead starts from a changed path
 * and expects the related paths among the candidates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edges/config_edges/helm.hpp"
#include "git_fixture.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::config_edges::helm {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using tavolin::testing::TempDir;
using types::Fragment;

// A repository with two charts on disk; fragments name its files.
class HelmRepo : public TempDir {
 public:
  HelmRepo() {
    write("charts/app/Chart.yaml", "name: app\n");
    write("charts/other/chart.yaml", "name: other\n");
  }
  Root root() const { return std::string_view(path()); }
  // The line range is 1-based and inclusive, and the caller supplies the text, so the named file
  // need not exist on disk.
  Fragment at(const std::string& relative, uint32_t start, uint32_t end, const std::string& content) const {
    return code(*this / relative, start, end, content);
  }
  EdgeMap build(const std::vector<Fragment>& fs) const { return HelmEdgeBuilder().build(fs, root()); }
};

// Chart and values file names and the template extension match in either case, but the "templates"
// directory is case-sensitive and may be part of a longer name, as in "mytemplatesx". A values
// file must start with "values", which rules out "my-values.yaml".
TEST(HelmFiles, Kinds) {
  EXPECT_TRUE(is_chart_file("/r/c/Chart.yaml"));
  EXPECT_TRUE(is_chart_file("/r/c/CHART.yml"));
  for (const char* path : {"/r/values.yaml", "/r/Values.yml", "/r/values-prod.yaml", "/r/values_dev.json"})
    EXPECT_TRUE(is_values_file(path)) << path;
  EXPECT_FALSE(is_values_file("/r/my-values.yaml"));
  for (const char* path : {"/r/charts/app/templates/deploy.yaml", "/r/templates/_helpers.tpl", "/r/mytemplatesx/a.YML"})
    EXPECT_TRUE(is_template_file(path)) << path;
  for (const char* path : {"/r/charts/app/Templates/deploy.yaml", "/r/charts/app/templates/NOTES.txt"})
    EXPECT_FALSE(is_template_file(path)) << path;
}

TEST(HelmCharts, TheNearestChartFileBelowTheRootMarksTheChart) {
  HelmRepo repo;
  EXPECT_EQ(find_chart_root(repo / "charts/app/templates/deploy.yaml", repo.root()), repo / "charts/app");
  EXPECT_EQ(find_chart_root(repo / "charts/other/values.yaml", repo.root()), repo / "charts/other");
  // The directories tried here are d, c, b, a and app, so the chart is found on the fifth and last
  // try. One level deeper, e takes the first try and app would be the sixth.
  EXPECT_EQ(find_chart_root(repo / "charts/app/a/b/c/d/values.yaml", repo.root()), repo / "charts/app");
  EXPECT_EQ(find_chart_root(repo / "charts/app/a/b/c/d/e/values.yaml", repo.root()), std::nullopt);  // five tried
  EXPECT_EQ(find_chart_root(repo / "elsewhere/values.yaml", repo.root()), std::nullopt);
  EXPECT_EQ(find_chart_root(repo / "charts/app/values.yaml", std::nullopt), std::nullopt);  // no root, no reader

  // A chart file above the repository root is never read.
  TempDir outer;
  outer.write("Chart.yaml", "name: outside\n");
  outer.write("repo/templates/x.yaml", "");
  EXPECT_EQ(find_chart_root(outer / "repo/templates/x.yaml", std::string_view(outer / "repo")), std::nullopt);
  // The same path now finds the outer chart, because the root has moved up to it. The root
  // directory itself is therefore still searched.
  EXPECT_EQ(find_chart_root(outer / "repo/templates/x.yaml", std::string_view(outer.path())), outer.path());
}

TEST(HelmBuild, AValuesReferenceLinksTheFirstDefinerAndEveryDefinerOfItsTopKey) {
  HelmRepo repo;
  Fragment values = repo.at("charts/app/values.yaml", 1, 3, "image:\n  repository: x\n  tag: y\n");
  Fragment prod = repo.at("charts/app/values-prod.yaml", 1, 2, "image:\n  tag: z\n");
  Fragment other_chart = repo.at("charts/other/values.yaml", 1, 2, "image:\n  tag: w\n");
  Fragment deploy = repo.at("charts/app/templates/deploy.yaml", 1, 1, "image: {{ .Values.image.tag }}");
  EdgeMap map = repo.build({values, prod, other_chart, deploy});
  // Both values files of the chart define image.tag, but the full weight goes to the one passed
  // first. It also defines the top key "image", yet keeps 0.7 rather than dropping to the weaker
  // weight.
  EXPECT_EQ(weight_of(map, deploy.id, values.id), 0.7);
  EXPECT_EQ(weight_of(map, values.id, deploy.id), 0.7 * 0.45);
  // The comparison is exact, so the literal is the double that 0.7 * 0.8 really yields, not 0.56.
  EXPECT_EQ(weight_of(map, deploy.id, prod.id), 0.5599999999999999);
  EXPECT_EQ(weight_of(map, deploy.id, prod.id), 0.7 * 0.8);
  EXPECT_FALSE(weight_of(map, deploy.id, other_chart.id));
  // Two links, each stored in both directions. The two values files get no edge between them.
  EXPECT_EQ(map.size(), 4u);
}

TEST(HelmBuild, KeyPathsFollowIndentationUpToFourDeep) {
  HelmRepo repo;
  Fragment blank_line = repo.at("charts/app/values.yaml", 1, 4, "a:\n  b: 1\n\n  c: 2\n");
  Fragment flat = repo.at("charts/app/values-flat.yaml", 1, 2, "a:\n  c: 3\n");
  Fragment deep = repo.at("charts/app/values-deep.yaml", 1, 5, "p:\n q:\n  r:\n   s:\n    t: 1\n");
  auto refs = [&](const std::string& text) {
    return repo.build({blank_line, flat, deep, repo.at("charts/app/templates/t.yaml", 1, 1, text)});
  };
  // Gives the lookups an id: it has the same path and line range as the template built inside
  // refs, and those match although the text differs.
  Fragment t = repo.at("charts/app/templates/t.yaml", 1, 1, "");
  EdgeMap ac = refs("{{ .Values.a.c }}");  // "c" after a blank line is a.b.c, not a.c
  // Only the flat file defines a.c in full. The other one shares just the top key "a" and gets the
  // reduced weight.
  EXPECT_EQ(weight_of(ac, t.id, flat.id), 0.7);
  EXPECT_EQ(weight_of(ac, t.id, blank_line.id), 0.5599999999999999);
  EdgeMap abc = refs("{{- .Values.a.b.c }}");
  EXPECT_EQ(weight_of(abc, t.id, blank_line.id), 0.7);
  // Four keys deep is still recorded, so this is a full match at 0.7.
  EXPECT_EQ(weight_of(refs("{{ .Values.p.q.r.s }}"), t.id, deep.id), 0.7);
  EXPECT_TRUE(refs("{{ .Values.t }}").empty());           // five deep: not recorded
  EXPECT_TRUE(refs("{{ .Values.missing.key }}").empty());
  // The key "a" exists in two files, but a function or keyword stands between the braces and
  // .Values, so neither form counts as a reference.
  EXPECT_TRUE(refs("{{ toYaml .Values.a }}{{ if .Values.a }}").empty());
}

TEST(HelmBuild, TemplateCallsAndChartFiles) {
  HelmRepo repo;
  Fragment helpers = repo.at("charts/app/templates/_helpers.tpl", 1, 3,
                             "{{- define \"x.labels\" -}}\napp: x\n{{- end }}\n{{ include \"x.labels\" . }}");
  Fragment shared = repo.at("charts/other/templates/_shared.tpl", 1, 1, "{{ define \"x.labels\" }}{{ end }}");
  Fragment deploy = repo.at("charts/app/templates/deploy.yaml", 1, 2, "{{ template \"x.labels\" . }}\n");
  Fragment chart = repo.at("charts/app/Chart.yaml", 1, 1, "name: app");
  Fragment other_chart = repo.at("charts/other/chart.yaml", 1, 1, "name: other");
  EdgeMap map = repo.build({helpers, shared, deploy, chart, other_chart});
  // This file both defines and includes "x.labels". It gets no edge to itself, but still links to
  // the other definer, even though that one lives in a different chart.
  EXPECT_FALSE(weight_of(map, helpers.id, helpers.id));
  EXPECT_EQ(weight_of(map, helpers.id, shared.id), 0.63);
  EXPECT_EQ(weight_of(map, deploy.id, helpers.id), 0.63);
  EXPECT_EQ(weight_of(map, deploy.id, shared.id), 0.63);
  // A template links to the chart file of its own chart only, found through the chart files that
  // the fixture wrote to disk.
  EXPECT_EQ(weight_of(map, deploy.id, chart.id), 0.35);
  EXPECT_EQ(weight_of(map, chart.id, deploy.id), 0.35 * 0.45);
  EXPECT_FALSE(weight_of(map, deploy.id, other_chart.id));
  EXPECT_EQ(weight_of(map, shared.id, other_chart.id), 0.35);
  // Chart files alone produce nothing, since their edges start from templates.
  EXPECT_TRUE(repo.build({chart, other_chart}).empty());
}

// No chart file exists under "loose", so the chart lookup finds nothing there. The link has to
// come from the layout alone: a values file beside the templates directory.
TEST(HelmBuild, WithoutAChartFileTheUsualDirectoriesStandIn) {
  HelmRepo repo;
  Fragment values = repo.at("loose/values.yaml", 1, 1, "port: 80\n");
  Fragment t = repo.at("loose/templates/svc.yaml", 1, 1, "{{ .Values.port }}");
  EXPECT_EQ(weight_of(repo.build({values, t}), t.id, values.id), 0.7);
}

TEST(HelmDiscover, TheOtherChartFilesOfTheChangedFilesCharts) {
  HelmRepo repo;
  MapCache cache;
  std::vector<std::string> candidates = {repo / "charts/app/templates/svc.yaml", repo / "charts/app/values.yaml",
                                         repo / "charts/app/Chart.yaml",         repo / "charts/app/README.md",
                                         repo / "charts/other/values.yaml",      repo / "charts/app/templates/deploy.yaml"};
  // The result keeps the candidate order. It leaves out the changed file itself, the README, which
  // is no Helm file, and the values file of the other chart.
  std::vector<std::string> found = paths_of(HelmEdgeBuilder().discover(
      entries({repo / "charts/app/templates/deploy.yaml"}), entries(candidates), repo.root(), cache));
  EXPECT_EQ(found, (std::vector<std::string>{repo / "charts/app/templates/svc.yaml", repo / "charts/app/values.yaml",
                                             repo / "charts/app/Chart.yaml"}));
  EXPECT_TRUE(HelmEdgeBuilder().discover(entries({repo / "loose/values.yaml"}), entries(candidates), repo.root(), cache).empty());
  // A changed chart file on its own brings in nothing, even though its chart has other files among
  // the candidates.
  EXPECT_TRUE(HelmEdgeBuilder().discover(entries({repo / "charts/app/Chart.yaml"}), entries(candidates), repo.root(), cache).empty());
  // Discovery decides by path and by the chart files on disk, without asking the cache for any
  // content.
  EXPECT_EQ(cache.lookups, 0u);
}

}  // namespace
}  // namespace tavolin::edges::config_edges::helm
