/*
 * Checks how Kubernetes manifests are recognised, cut into documents, and linked by the objects,
 * labels and images they mention. Fragments of one file are first merged into its text, which is
 * then split at separator lines. A match inside a document is a byte range, and that range is
 * mapped back to a fragment, which becomes the source of the edge. Many tests therefore pair a
 * fragment holding the whole text with a smaller one that has only a line range, to see which of
 * them receives the edge. The discovery tests work on paths, with contents served from a map
 * instead of the disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edges/config_edges/kubernetes.hpp"
#include "edges/config_edges/kubernetes_links.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::config_edges::kubernetes {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;

uint32_t line_count(const std::string& text) {
  return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n') + (text.ends_with('\n') ? 0 : 1));
}

// One fragment holding the whole file.
Fragment manifest(const std::string& path, const std::string& text, uint32_t tokens = 10) {
  return code(path, 1, line_count(text), text, tokens);
}

EdgeMap build(const std::vector<Fragment>& fs) { return KubernetesEdgeBuilder().build(fs, std::nullopt); }

const std::string kConfigMap = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: app-config\ndata:\n  a: b\n";

// --- recognition and documents ------------------------------------------------

TEST(KubernetesManifests, Recognition) {
  EXPECT_TRUE(has_manifest_extension("/r/a.YAML"));
  EXPECT_TRUE(has_manifest_extension("/r/a.yml"));
  EXPECT_FALSE(has_manifest_extension("/r/a.json"));
  EXPECT_FALSE(has_manifest_extension("/r/yaml"));
  EXPECT_TRUE(is_manifest("/r/a.yaml", "apiVersion: v1\nkind: Service\n"));
  EXPECT_FALSE(is_manifest("/r/a.json", "apiVersion: v1\nkind: Service\n"));
  // A Kustomization is refused even though a line with an accepted kind follows.
  EXPECT_FALSE(is_manifest("/r/a.yaml", "apiVersion: kustomize.config.k8s.io/v1\nkind: Kustomization\nkind: Service\n"));
  // Both keys must stand at the start of a line; an indented kind belongs to some nested block.
  EXPECT_FALSE(is_manifest("/r/a.yaml", "apiVersion: v1\n  kind: Service\n"));
  EXPECT_FALSE(is_manifest("/r/a.yaml", "kind: Service\n"));
  // A comment after the colon is not a value, so this apiVersion counts as empty.
  EXPECT_FALSE(is_manifest("/r/a.yaml", "apiVersion: #v1\nkind: Service\n"));
  EXPECT_FALSE(is_manifest("/r/a.yaml", "apiVersion: v1\nkind: service\n"));
  // Pins the size of the kind set, so adding or removing a kind means changing this number too.
  EXPECT_EQ(MANIFEST_KINDS->size(), 21u);
}

TEST(KubernetesDocuments, SeparatorsCutAFileIntoDocuments) {
  std::string three =
      "apiVersion: v1\nkind: Pod\nmetadata: {}\n---\napiVersion: v1\nkind: Service\nx: 1\n---   \n"
      "apiVersion: v1\nkind: ConfigMap\ny: 2\n";
  std::vector<ManifestDoc> docs = manifest_documents(std::vector<Fragment>{manifest("/r/all.yaml", three)});
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].first_line, 1u);
  EXPECT_EQ(docs[1].first_line, 5u);
  EXPECT_EQ(docs[2].first_line, 9u);
  EXPECT_EQ(docs[1].text, "apiVersion: v1\nkind: Service\nx: 1\n");
  // Offsets count from the start of the document, not of the file: the first line takes 15 bytes
  // and the second 14, giving 15 and 29. The final line feed opens no further line.
  EXPECT_EQ(docs[1].line_starts, (std::vector<size_t>{0, 15, 29}));

  std::vector<ManifestDoc> leading = manifest_documents(
      std::vector<Fragment>{manifest("/r/a.yaml", "---\napiVersion: v1\nkind: Pod\n---\n---\n")});
  ASSERT_EQ(leading.size(), 1u);
  EXPECT_EQ(leading[0].first_line, 2u);

  // A separator must start in the first column. An indented one stays in the text as an ordinary
  // line.
  std::vector<ManifestDoc> indented = manifest_documents(
      std::vector<Fragment>{manifest("/r/a.yaml", "apiVersion: v1\nkind: Pod\n ---\nkind: Service\n")});
  ASSERT_EQ(indented.size(), 1u);
  EXPECT_EQ(indented[0].text, "apiVersion: v1\nkind: Pod\n ---\nkind: Service\n");

  // A document that fails the manifest test is left out; files come in path byte order.
  std::vector<ManifestDoc> mixed = manifest_documents(std::vector<Fragment>{
      manifest("/r/b.yaml", "apiVersion: v1\nkind: Service\n"), manifest("/r/a.yml", "kind: Kustomization\n---\n" + kConfigMap),
      manifest("/r/c.json", "apiVersion: v1\nkind: Service\n")});
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].first_line, 3u);
  EXPECT_EQ(mixed[1].representative.path_view(), "/r/b.yaml");
}

TEST(KubernetesDocuments, LinesComeFromTheFragmentsEarlierOnesFirst) {
  Fragment shorter = code("/r/a.yaml", 1, 2, "apiVersion: v1\nkind: Pod", 3);
  Fragment longer = code("/r/a.yaml", 1, 3, "XXX\nYYY\nmetadata: {}\r\n", 9);
  Fragment later = code("/r/a.yaml", 6, 6, "spec: {}", 1);
  // The fragments are passed in reverse, so the expected text also shows that input order does not
  // matter.
  std::vector<ManifestDoc> docs = manifest_documents(std::vector<Fragment>{later, longer, shorter});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].text, "apiVersion: v1\nkind: Pod\nmetadata: {}\n\n\nspec: {}\n");
  EXPECT_EQ(docs[0].representative, longer.id);
  ASSERT_EQ(docs[0].spans.size(), 3u);
  EXPECT_EQ(docs[0].spans[0].id, shorter.id);
}

TEST(KubernetesDocuments, TheRepresentativeHasTheMostTokensThenTheSmallerIdentity) {
  std::string text = "apiVersion: v1\nkind: Pod\nmetadata: {}\n";
  Fragment small = code("/r/a.yaml", 1, 2, text, 40);
  Fragment large = code("/r/a.yaml", 2, 3, text, 90);
  EXPECT_EQ(manifest_documents(std::vector<Fragment>{large, small})[0].representative, large.id);
  Fragment tie = code("/r/a.yaml", 1, 3, text, 90);
  EXPECT_EQ(manifest_documents(std::vector<Fragment>{large, tie})[0].representative, tie.id);
}

TEST(KubernetesDocuments, AByteRangeMapsToTheSmallestCoveringFragment) {
  std::string text = "apiVersion: v1\nkind: Pod\na: 1\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\n";
  Fragment outer = code("/r/a.yaml", 1, 5, text, 50);
  Fragment inner = code("/r/a.yaml", 3, 4, "a: 1\nb: 2", 5);
  Fragment tail = code("/r/a.yaml", 6, 8, "d: 4\ne: 5\nf: 6", 5);
  ManifestDoc doc = manifest_documents(std::vector<Fragment>{outer, inner, tail})[0];
  size_t line4 = doc.line_starts[3];
  EXPECT_EQ(fragment_at(doc, line4, line4 + 2), inner.id);
  EXPECT_EQ(fragment_at(doc, line4, line4 + 4), inner.id);  // the line feed ends line 4
  EXPECT_EQ(fragment_at(doc, 0, line4), outer.id);
  EXPECT_EQ(fragment_at(doc, doc.line_starts[6], doc.line_starts[7]), tail.id);
  EXPECT_EQ(fragment_at(doc, line4, doc.line_starts[6]), outer.id);  // nothing covers 4..7: the representative
}

TEST(KubernetesDiscover, ManifestDirectories) {
  struct Case {
    std::string path;
    std::unordered_set<std::string> expected;
  };
  // A directory called "base" or "manifests" also brings in its parent, where sibling overlays may
  // sit, while "prod" brings in just itself. For a relative path the parent of the top directory
  // is the empty string.
  std::vector<Case> cases = {
      {"k8s/base/deploy.yaml", {"k8s/base", "k8s"}},
      {"overlays/prod/patch.yaml", {"overlays/prod"}},
      {"base/deploy.yaml", {"base", ""}},
      {"deploy.yaml", {""}},
      {"/r/manifests/a.yaml", {"/r/manifests", "/r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest_dirs(std::vector<std::string>{c.path}), c.expected) << c.path;
  // The overlay names are judged below the root: a checkout named "base" is no overlay base.
  EXPECT_EQ(manifest_dirs(std::vector<std::string>{"/w/base/deploy.yaml"}, std::string_view("/w/base")),
            (std::unordered_set<std::string>{"/w/base"}));
  // With the root one level higher, "base" lies below it and counts as an overlay name again, so
  // the parent is added.
  EXPECT_EQ(manifest_dirs(std::vector<std::string>{"/w/base/deploy.yaml"}, std::string_view("/w")),
            (std::unordered_set<std::string>{"/w/base", "/w"}));
}

TEST(KubernetesDiscover, TheManifestsInTheChangedManifestsDirectories) {
  std::string service = "apiVersion: v1\nkind: Service\n";
  MapCache cache{{"/r/deploy/app.yaml", service}, {"/r/deploy/svc.yaml", service}, {"/r/deploy/sub/x.yml", service},
                 {"/r/other/x.yaml", service},    {"/r/deploy/plain.yaml", "a: 1\n"}, {"/r/deploy/notes.md", service}};
  std::vector<std::string> candidates = {"/r/deploy/svc.yaml", "/r/other/x.yaml", "/r/deploy/app.yaml",
                                         "/r/deploy/notes.md", "/r/deploy/sub/x.yml", "/r/deploy/plain.yaml"};
  KubernetesEdgeBuilder b;
  // Subdirectories of the changed file's directory count as well, and the candidate order is kept.
  // Left out are the changed file itself, the file in another directory, the one with the wrong
  // extension and the YAML file that is no manifest.
  EXPECT_EQ(paths_of(b.discover(entries({"/r/deploy/app.yaml"}), entries(candidates), std::nullopt, cache)),
            (std::vector<std::string>{"/r/deploy/svc.yaml", "/r/deploy/sub/x.yml"}));
  // The first discovery already read through this cache, so the counter must restart before the
  // next check.
  cache.lookups = 0;
  EXPECT_TRUE(b.discover(entries({"/r/deploy/plain.yaml", "/r/a.py"}), entries(candidates), std::nullopt, cache).empty());
  EXPECT_EQ(cache.lookups, 1u);  // only the changed manifest-looking file was read
}

// --- object links -------------------------------------------------------------

TEST(KubernetesObjects, KindAndName) {
  KindAndName plain = kind_and_name(kConfigMap);
  EXPECT_EQ(plain.kind, "ConfigMap");
  EXPECT_EQ(plain.name, "app-config");
  KindAndName labels_first = kind_and_name(
      "kind: Deployment\nspec:\n  template:\n    metadata:\n      name: inner\nmetadata:\n  labels:\n    app: web\n"
      "  name: api\n");
  EXPECT_EQ(labels_first.name, "inner");  // the first indented name line, whichever block it is in
  // The name is found past a blank line, and its quotes and trailing comment are stripped. A
  // missing kind leaves the field unset and does not prevent the name from being read.
  KindAndName quoted = kind_and_name("metadata:\n\n    name: \"db\" # main\n");
  EXPECT_EQ(quoted.kind, std::nullopt);
  EXPECT_EQ(quoted.name, "db");
  EXPECT_EQ(kind_and_name("kind: Pod\n").name, std::nullopt);
}

TEST(KubernetesObjects, IndentedBlocksAndLabelPairs) {
  EXPECT_EQ(indented_block_len(""), 0u);
  // Blank lines count towards the length: one byte for the first and three for the second.
  EXPECT_EQ(indented_block_len("\n  \n"), 4u);
  // The first filled line sets the indentation, here four. The block takes 1 + 9 + 1 + 11 = 22
  // bytes and ends before "c", which is indented by only two.
  EXPECT_EQ(indented_block_len("\n    a: 1\n\n      b: 2\n  c: 3\n"), 22u);
  EXPECT_EQ(indented_block_len("    a: 1\n    b: 2"), 17u);
  // The pair whose value contains a space is dropped, which leaves three. The two numbers are the
  // bounds of the block and are copied into each pair unchanged.
  std::vector<LabelPair> pairs = parse_label_pairs("  app: web\n  tier: 'back'\n  name: my web\n  v: \"1.2\"  \n", 7, 9);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].key, "app");
  EXPECT_EQ(pairs[1].value, "back");
  EXPECT_EQ(pairs[2].key, "v");
  EXPECT_EQ(pairs[2].value, "1.2");
  EXPECT_EQ(pairs[2].block_start, 7u);
  EXPECT_EQ(pairs[2].block_end, 9u);
}

TEST(KubernetesObjects, LabelsOfEveryBlockWithTheLaterValueWinning) {
  std::string text = "metadata:\n  labels:\n    app: web\n    tier: backend\nspec:\n  template:\n    metadata:\n"
                     "      labels:\n        app: api\n";
  LabelMap labels = collect_labels(text, *LABELS_RE);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels["app"].value, "api");
  EXPECT_EQ(labels["tier"].value, "backend");
  size_t first_block = text.find("    app: web");
  EXPECT_EQ(labels["tier"].block_start, first_block);
  // The block ends before its last line feed, so the range does not spill onto the "spec:" line
  // when it is mapped to a fragment.
  EXPECT_EQ(labels["tier"].block_end, text.find("spec:") - 1);
  // The later pair replaces the earlier one as a whole, so "app" now points at the second block,
  // while "tier" still points at the first.
  EXPECT_EQ(labels["app"].block_start, text.find("        app: api"));
}

const std::string kDeployment =
    "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\nspec:\n  template:\n    spec:\n"
    "      containers:\n        - name: web\n          image: nginx:1.25\n          envFrom:\n"
    "            - configMapRef:\n                name: app-config\n";

TEST(KubernetesLinks, AConfigMapReferenceLinksTheCoveringFragmentToTheConfigMap) {
  Fragment whole = code("/r/deploy.yaml", 1, 13, kDeployment, 50);
  Fragment env_from = code("/r/deploy.yaml", 11, 13, "", 5);
  Fragment config_map = manifest("/r/cm.yaml", kConfigMap);
  EdgeMap map = build({whole, env_from, config_map});
  EXPECT_EQ(weight_of(map, env_from.id, config_map.id), 0.7);
  EXPECT_EQ(weight_of(map, config_map.id, env_from.id), 0.7 * 0.45);
  EXPECT_EQ(weight_of(map, config_map.id, env_from.id), 0.315);
  // One link in both directions. The fragment with the whole file gets no edge, although it covers
  // the reference too.
  EXPECT_EQ(map.size(), 2u);
}

TEST(KubernetesLinks, ReferenceShapes) {
  std::string cm2 = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: app-config\n  namespace: b\n";
  std::string secret = "apiVersion: v1\nkind: Secret\nmetadata:\n  name: tls\n";
  std::string service = "apiVersion: v1\nkind: Service\nmetadata:\n  name: backend\n";
  std::string claim = "apiVersion: v1\nkind: PersistentVolumeClaim\nmetadata:\n  name: data\n";
  std::string user =
      "apiVersion: apps/v1\nkind: StatefulSet\nmetadata:\n  name: db\nspec:\n  serviceName: backend\n"
      "  volumes:\n    - configMap:\n        name: 'app-config' # shared\n    - secret:\n        secretName: tls\n"
      "    - persistentVolumeClaim:\n        claimName: data\n";
  Fragment a = manifest("/r/a.yaml", kConfigMap), b = manifest("/r/b.yaml", cm2), s = manifest("/r/s.yaml", secret),
           v = manifest("/r/v.yaml", service), c = manifest("/r/c.yaml", claim), u = manifest("/r/u.yaml", user);
  // The StatefulSet makes four references by name, and each kind of reference has its own target
  // kind and weight.
  EdgeMap map = build({a, b, s, v, c, u});
  EXPECT_EQ(weight_of(map, u.id, a.id), 0.7);
  // The second ConfigMap declares a namespace, but the match goes by kind and name alone.
  EXPECT_EQ(weight_of(map, u.id, b.id), 0.7);  // both ConfigMaps of that name
  EXPECT_EQ(weight_of(map, u.id, s.id), 0.7);
  EXPECT_EQ(weight_of(map, u.id, v.id), 0.6);
  EXPECT_EQ(weight_of(map, u.id, c.id), 0.65);
  EXPECT_EQ(weight_of(map, c.id, u.id), 0.65 * 0.45);
  // Five links, counting the ConfigMap name twice, each in both directions.
  EXPECT_EQ(map.size(), 10u);
}

TEST(KubernetesLinks, ADocumentNamingItselfLinksOnlyAnotherFragmentOfItself) {
  std::string secret = "apiVersion: v1\nkind: Secret\nmetadata:\n  name: tls\n  annotations:\n    secretName: tls\n";
  // The reference and the object it names fall in the same fragment, and a fragment gets no edge
  // to itself.
  EXPECT_TRUE(build({manifest("/r/s.yaml", secret)}).empty());
  Fragment whole = code("/r/s.yaml", 1, 6, secret, 50);
  Fragment note = code("/r/s.yaml", 5, 6, "", 2);
  EdgeMap map = build({whole, note});
  EXPECT_EQ(weight_of(map, note.id, whole.id), 0.7);
  EXPECT_EQ(map.size(), 2u);
}

// The labels must be complete lines, each indented by four spaces and ending in a line feed,
// because they are pasted straight between "labels:" and "spec:".
std::string workload(const std::string& kind, const std::string& name, const std::string& labels) {
  return "apiVersion: apps/v1\nkind: " + kind + "\nmetadata:\n  name: " + name + "\n  labels:\n" + labels +
         "spec:\n  replicas: 1\n";
}

TEST(KubernetesLinks, AServiceSelectorSelectsTheWorkloadsWhoseLabelsMatch) {
  std::string service = "apiVersion: v1\nkind: Service\nmetadata:\n  name: web\nspec:\n  selector:\n    app: web\n"
                        "  ports:\n    - port: 80\n";
  Fragment svc_whole = code("/r/svc.yaml", 1, 9, service, 30);
  // Covers exactly the selector lines, so the edges must start here and not at the whole-file
  // fragment.
  Fragment svc_selector = code("/r/svc.yaml", 6, 7, "", 3);
  Fragment web = manifest("/r/web.yaml", workload("Deployment", "web", "    app: web\n    tier: backend\n"));
  Fragment api = manifest("/r/api.yaml", workload("Deployment", "api", "    app: api\n"));
  Fragment unlabelled = manifest("/r/other.yaml", workload("Deployment", "other", "    tier: web\n"));
  Fragment spaced = manifest("/r/spaced.yaml", workload("Deployment", "spaced", "    app: my web\n"));
  Fragment job = manifest("/r/job.yaml", workload("Job", "once", "    app: \"web\"\n"));
  Fragment config = manifest("/r/cfg.yaml", workload("ConfigMap", "cfg", "    app: web\n"));
  EdgeMap map = build({svc_whole, svc_selector, web, api, unlabelled, spaced, job, config});
  // The workload carries an extra "tier" label, which does no harm: it is enough that the
  // selector's own pairs are present.
  EXPECT_EQ(weight_of(map, svc_selector.id, web.id), 0.55);
  EXPECT_EQ(weight_of(map, web.id, svc_selector.id), 0.55 * 0.45);
  EXPECT_EQ(weight_of(map, svc_selector.id, job.id), 0.55);
  // These fail for different reasons: another value, the value under another key, a label dropped
  // for its space, and a matching label on a kind that is no workload.
  for (const Fragment* f : {&api, &unlabelled, &spaced, &config}) EXPECT_FALSE(weight_of(map, svc_selector.id, f->id));
  EXPECT_EQ(map.size(), 4u);
}

TEST(KubernetesLinks, MatchLabelsComeBeforeThePlainSelector) {
  std::string service = "apiVersion: v1\nkind: Service\nmetadata:\n  name: s\nspec:\n  selector:\n    matchLabels:\n"
                        "      app: api\n";
  Fragment svc = manifest("/r/svc.yaml", service);
  Fragment api = manifest("/r/api.yaml", workload("Deployment", "api", "    app: api\n"));
  // The pairs are taken from the nested matchLabels block, one level below "selector:".
  EXPECT_EQ(weight_of(build({svc, api}), svc.id, api.id), 0.55);
  std::string not_a_service = "apiVersion: v1\nkind: Ingress\nmetadata:\n  name: s\nselector:\n  app: api\n";
  // The labels match, but an Ingress is not a Service, so its selector creates no link.
  EXPECT_TRUE(build({manifest("/r/ing.yaml", not_a_service), api}).empty());
}

// The number only makes the object names distinct. The image text is inserted as given, so callers
// can add quotes or a comment, and the text ends inside the container list, so another container
// can be appended.
std::string pod(size_t n, const std::string& image) {
  return "apiVersion: v1\nkind: Pod\nmetadata:\n  name: p" + std::to_string(n) + "\nspec:\n  containers:\n"
         "    - name: c\n      image: " + image + "\n";
}

TEST(KubernetesLinks, DocumentsSharingAnImageLinkEachOtherUpToEightDocuments) {
  // Eight is the largest group that still links; with nine the image is ignored altogether instead
  // of linking just some of the documents.
  for (size_t docs : {8u, 9u}) {
    std::vector<Fragment> fs;
    for (size_t i = 0; i < docs; ++i) fs.push_back(manifest("/r/p" + std::to_string(i) + ".yaml", pod(i, "nginx:1.25")));
    EdgeMap map = build(fs);
    if (docs == 9) {
      EXPECT_TRUE(map.empty());
      continue;
    }
    // Each of the 8 documents links to the 7 others. Both directions carry the full 0.4, without
    // the 0.45 factor of the reference links.
    EXPECT_EQ(map.size(), 8u * 7u);
    EXPECT_EQ(weight_of(map, fs[0].id, fs[7].id), 0.4);
    EXPECT_EQ(weight_of(map, fs[7].id, fs[0].id), 0.4);
  }
  std::string twice = pod(0, "redis") + "    - name: d\n      image: redis\n";
  EXPECT_TRUE(build({code("/r/a.yaml", 1, 8, twice, 9), code("/r/a.yaml", 9, 10, "", 1)}).empty());
  // A variable is no concrete image, so two documents with the same placeholder are not linked.
  EXPECT_TRUE(build({manifest("/r/a.yaml", pod(0, "$IMAGE")), manifest("/r/b.yaml", pod(1, "$IMAGE"))}).empty());
  // The separator makes two documents of these pods, but a single fragment holds both, so an edge
  // would join it to itself.
  std::string two_docs = pod(0, "'busybox' # pinned") + "---\n" + pod(1, "busybox");
  Fragment both = manifest("/r/two.yaml", two_docs);
  EXPECT_TRUE(build({both}).empty());  // both uses map to the one fragment
}

}  // namespace
}  // namespace tavolin::edges::config_edges::kubernetes
