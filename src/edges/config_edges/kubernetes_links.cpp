/*
 * Turns a list of manifest documents into weighted edges by matching patterns against their text,
 * without parsing YAML. A first pass fills one Registrations value with object names, workload
 * labels and image uses; a second reads it while resolving one document at a time. The order
 * matters, because a document may refer to one that comes later in the list. Patterns yield byte
 * offsets, which fragment_at turns into the fragment at an edge's end, while a named object stands
 * in as its document's representative. Registrations stores indices into the document list, so
 * both passes must see the same list.
 */
#include "edges/config_edges/kubernetes_links.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "edges/base.hpp"
#include "util/text.hpp"

namespace tavolin::edges::config_edges::kubernetes {
namespace {

// References by name weigh 0.6 to 0.7, a match by labels 0.55 and a shared image 0.4: the less
// directly the text states a link, the weaker it is.
constexpr double kObjectWeight = 0.7;
constexpr double kServiceWeight = 0.6;
constexpr double kClaimWeight = 0.65;
constexpr double kSelectorWeight = 0.55;
constexpr double kImageWeight = 0.4;
constexpr double kReverseFactor = 0.45;
// An image named in more documents than this (a common base image) links nothing.
constexpr size_t kMaxImageDocuments = 8;

// Matches only when the name is the first key under a top-level metadata line. With labels or a
// namespace in front of it, kind_and_name falls back to INDENTED_NAME_RE.
constinit const util::Lazy<util::Regex> METADATA_NAME_RE(
    [] { return util::Regex(R"((?m)^metadata:\s*\n\s{2,4}name:\s?['"]?([^'"#\n]{1,200}))"); });
// Only white space may stand before the key, so a list item such as "- name: app" is not taken for
// the object's name.
constinit const util::Lazy<util::Regex> INDENTED_NAME_RE(
    [] { return util::Regex(R"((?m)^\s{1,20}name:\s?['"]?([^'"#\n]{1,200}))"); });

// "<keyword>:" with "name:" (or the given key) on the next line.
util::Regex next_line_reference(std::string_view keyword, std::string_view key = "name") {
  // The key has to open the line after the keyword. The keyword itself is not tied to the line
  // start, which lets it follow a list dash as in "- configMapRef:", and the colon right behind it
  // keeps "configMap" from matching "configMapRef:".
  return util::Regex("(?m)" + std::string(keyword) + R"(:\s?\n\s{1,20})" + std::string(key) +
                     R"(:\s?['"]?([^'"#\n]{1,200}))");
}
// "<keyword>:" with the name on the same line.
util::Regex same_line_reference(std::string_view keyword) {
  // The name ends at a quote, a "#" or the line end: in "secretName: db # main" the group is "db "
  // with its space, which the user of the match trims.
  return util::Regex("(?m)" + std::string(keyword) + R"(:\s?['"]?([^'"#\n]{1,200}))");
}

constinit const util::Lazy<util::Regex> CONFIG_MAP_KEY_REF_RE([] { return next_line_reference("configMapKeyRef"); });
constinit const util::Lazy<util::Regex> CONFIG_MAP_REF_RE([] { return next_line_reference("configMapRef"); });
constinit const util::Lazy<util::Regex> CONFIG_MAP_NAME_RE([] { return same_line_reference("configMapName"); });
constinit const util::Lazy<util::Regex> CONFIG_MAP_VOLUME_RE([] { return next_line_reference("configMap"); });
constinit const util::Lazy<util::Regex> SECRET_KEY_REF_RE([] { return next_line_reference("secretKeyRef"); });
constinit const util::Lazy<util::Regex> SECRET_REF_RE([] { return next_line_reference("secretRef"); });
constinit const util::Lazy<util::Regex> SECRET_NAME_RE([] { return same_line_reference("secretName"); });
// A secret volume names its object with secretName, where a configMap volume uses name.
constinit const util::Lazy<util::Regex> SECRET_VOLUME_RE([] { return next_line_reference("secret", "secretName"); });
constinit const util::Lazy<util::Regex> SERVICE_NAME_RE([] { return same_line_reference("serviceName"); });
constinit const util::Lazy<util::Regex> SERVICE_REF_RE([] { return next_line_reference("service"); });
constinit const util::Lazy<util::Regex> CLAIM_NAME_RE(
    [] { return next_line_reference("persistentVolumeClaim", "claimName"); });

// The value must be a single word, bare or quoted, up to the line end. A value with a space inside
// or a comment after it gives no pair.
constinit const util::Lazy<util::Regex> LABEL_PAIR_RE([] {
  return util::Regex(R"((?m)^\s{0,20}([a-zA-Z0-9_./-]{1,100}):\s?['"]?([a-zA-Z0-9_./-]{1,100})['"]?\s{0,10}$)");
});
constinit const util::Lazy<util::Regex> IMAGE_RE([] { return util::Regex(R"((?m)^\s{1,20}image:\s?['"]?([^'"#\n]{1,300}))"); });

// The views point into the string literal, which lives as long as the program, so the set may keep
// them.
constinit const util::Lazy<std::unordered_set<std::string_view>> WORKLOAD_KINDS([] {
  std::vector<std::string_view> kinds = util::split_white("Pod Deployment StatefulSet DaemonSet ReplicaSet Job CronJob");
  return std::unordered_set<std::string_view>(kinds.begin(), kinds.end());
});

// Indexes both kRegisteredKinds and Registrations::names, so a new kind needs the same position in
// the enum and in the array. kRegistryCount stays last because it sizes both.
enum Registry : size_t { kConfigMap, kSecret, kService, kClaim, kRegistryCount };
constexpr std::array<std::string_view, kRegistryCount> kRegisteredKinds = {"ConfigMap", "Secret", "Service",
                                                                           "PersistentVolumeClaim"};

// One place that names an image: the document's index in the list and the byte range of the name
// within that document's text.
struct ImageUse {
  size_t doc;
  size_t start;
  size_t end;
};

// Filled by register_documents and only read while linking. A workload without labels has no entry
// in workload_labels, so the document index is stored beside the labels.
struct Registrations {
  std::array<NameRegistry, kRegistryCount> names;
  std::vector<std::pair<size_t, LabelMap>> workload_labels;
  std::unordered_map<std::string, std::vector<ImageUse>> image_uses;
  std::unordered_map<std::string, size_t> image_documents;  // distinct documents naming each image
};

// Only the first match counts. No match gives an empty optional, which kind_and_name takes as the
// sign to try its fallback.
std::optional<std::string> trimmed_group(const util::Regex& pattern, std::string_view text) {
  std::optional<util::RegexMatch> m = pattern.find(text);
  if (!m) return std::nullopt;
  return std::string(util::trim_white(*m->group(text, 1)));
}

// Every image use: group 1 trimmed, neither empty nor a "$" variable.
template <class OnImage>
void for_each_image(std::string_view text, OnImage&& on_image) {
  // Both passes go through this filter, which is why link_images can call at() for an image
  // without checking that it was registered.
  IMAGE_RE->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view image = util::trim_white(*m.group(text, 1));
    // Equal variable names do not show that two documents run the same image.
    if (image.empty() || image.starts_with('$')) return;
    // The offsets are those of the group before trimming, which is enough because fragment_at
    // works by lines.
    on_image(std::string(image), m.groups[1]->first, m.groups[1]->second);
  });
}

// The block of one label-block match: its offsets and its length.
struct Block {
  size_t start;
  size_t end;
  size_t length;
};

Block block_of(std::string_view text, const util::RegexMatch& m) {
  auto [s, t] = *m.groups[1];
  // The pattern checks the shape of the lines, not their depth, so the group can run on into the
  // parent's keys. Those lines are cut off here.
  size_t n = indented_block_len(text.substr(s, t - s));
  // The end is the block's last byte, not one past it, so it stays on the last line: a block of 13
  // bytes at offset 100 ends at 112, its line feed. With n at 0 the end stays at the start instead
  // of falling before it.
  return {s, n == 0 ? s : s + n - 1, n};
}

// Adds to the caller's map. A repeated key has its value and its offsets replaced together, so
// they always describe the same block.
void add_pairs(std::string_view text, const Block& block, LabelMap& labels) {
  for (LabelPair& pair : parse_label_pairs(text.substr(block.start, block.length), block.start, block.end))
    labels[pair.key] = {std::move(pair.value), pair.block_start, pair.block_end};
}

// Several containers of one document with the same image count once, so the limit in link_images
// measures how widely an image is spread, not how often it is written.
size_t distinct_documents(const std::vector<ImageUse>& uses) {
  std::unordered_set<size_t> docs;
  for (const ImageUse& use : uses) docs.insert(use.doc);
  return docs.size();
}

Registrations register_documents(std::span<const ManifestDoc> docs) {
  Registrations r;
  for (size_t i = 0; i < docs.size(); ++i) {
    const ManifestDoc& d = docs[i];
    KindAndName kn = kind_and_name(d.text);
    if (kn.kind && kn.name) {
      auto registry = std::find(kRegisteredKinds.begin(), kRegisteredKinds.end(), *kn.kind);
      // Definers of one name are appended, not replaced, so a reference to it is linked to each of
      // them.
      if (registry != kRegisteredKinds.end())
        r.names[static_cast<size_t>(registry - kRegisteredKinds.begin())][*kn.name].push_back(d.representative);
    }
    if (kn.kind && WORKLOAD_KINDS->contains(*kn.kind)) {
      // The labels of the workload's own metadata and of its pod template land in one map, so a
      // selector can match either.
      LabelMap labels = collect_labels(d.text, *LABELS_RE);
      if (!labels.empty()) r.workload_labels.emplace_back(i, std::move(labels));
    }
    // Images are recorded for a document of any kind, not just for the workload kinds.
    for_each_image(d.text, [&](std::string image, size_t s, size_t t) { r.image_uses[std::move(image)].push_back({i, s, t}); });
  }
  // Counted after the loop, when the list of uses of each image is complete.
  for (const auto& [image, uses] : r.image_uses) r.image_documents.emplace(image, distinct_documents(uses));
  return r;
}

// The selector's labels: its matchLabels blocks, else its first plain block.
LabelMap selector_labels(std::string_view text) {
  LabelMap labels = collect_labels(text, *MATCH_LABELS_RE);
  if (!labels.empty()) return labels;
  if (std::optional<util::RegexMatch> m = SELECTOR_RE->find(text)) add_pairs(text, block_of(text, *m), labels);
  return labels;
}

// Needs at least one entry, as none would give SIZE_MAX and 0. link_selector returns early on an
// empty selector, and selected_entries gives one entry for each selector key.
template <class Entries>
std::pair<size_t, size_t> span_of(const Entries& entries) {
  size_t a = SIZE_MAX, b = 0;
  for (const LabelEntry* e : entries) {
    a = std::min(a, e->block_start);
    b = std::max(b, e->block_end);
  }
  return {a, b};
}

// The workload's entries for every selector key, when all values agree.
std::optional<std::vector<const LabelEntry*>> selected_entries(const LabelMap& selector, const LabelMap& labels) {
  std::vector<const LabelEntry*> matched;
  // Extra labels on the workload do not matter: the selector app=web picks a workload with app=web
  // and tier=front, but the selector app=web, tier=back does not.
  for (const auto& [key, wanted] : selector) {
    auto it = labels.find(key);
    if (it == labels.end() || it->second.value != wanted.value) return std::nullopt;
    matched.push_back(&it->second);
  }
  return matched;
}

void link_selector(std::span<const ManifestDoc> docs, const ManifestDoc& service, const Registrations& r,
                   EdgeMap& map) {
  LabelMap selector = selector_labels(service.text);
  // An empty selector would pick each labelled workload, since selected_entries would have no key
  // to refuse it on.
  if (selector.empty()) return;
  std::vector<const LabelEntry*> own;
  for (const auto& [key, entry] : selector) own.push_back(&entry);
  auto [a, b] = span_of(own);
  types::FragmentId source = fragment_at(service, a, b);
  for (const auto& [k, labels] : r.workload_labels) {
    std::optional<std::vector<const LabelEntry*>> matched = selected_entries(selector, labels);
    if (!matched) continue;
    // When the matched labels stand in different blocks, the range runs from the first block to
    // the end of the last, so the fragment looked for has to cover them all.
    auto [ta, tb] = span_of(*matched);
    types::FragmentId target = fragment_at(docs[k], ta, tb);
    // The Service and the workload can lie in one fragment, which is not linked to itself.
    if (target != source) base::add_edge(map, source, target, kSelectorWeight, kReverseFactor);
  }
}

void link_images(std::span<const ManifestDoc> docs, size_t i, const Registrations& r, EdgeMap& map) {
  const ManifestDoc& d = docs[i];
  for_each_image(d.text, [&](const std::string& image, size_t s, size_t t) {
    // Eight documents still link, nine do not. At eight, each document links to the seven others,
    // which makes 56 ordered pairs for one image.
    if (r.image_documents.at(image) > kMaxImageDocuments) return;
    const std::vector<ImageUse>& uses = r.image_uses.at(image);
    types::FragmentId source = fragment_at(d, s, t);
    for (const ImageUse& use : uses) {
      // The other document gets its own turn as the source, so a pair of documents is visited from
      // both sides.
      if (use.doc == i) continue;
      types::FragmentId target = fragment_at(docs[use.doc], use.start, use.end);
      if (target != source) base::add_edge(map, source, target, kImageWeight, kReverseFactor);
    }
  });
}

void link_document(std::span<const ManifestDoc> docs, size_t i, const Registrations& r, EdgeMap& map) {
  const ManifestDoc& d = docs[i];
  const util::Regex* config_maps[] = {&*CONFIG_MAP_KEY_REF_RE, &*CONFIG_MAP_REF_RE, &*CONFIG_MAP_NAME_RE,
                                      &*CONFIG_MAP_VOLUME_RE};
  const util::Regex* secrets[] = {&*SECRET_KEY_REF_RE, &*SECRET_REF_RE, &*SECRET_NAME_RE, &*SECRET_VOLUME_RE};
  const util::Regex* services[] = {&*SERVICE_NAME_RE, &*SERVICE_REF_RE};
  const util::Regex* claims[] = {&*CLAIM_NAME_RE};
  link_references(d, config_maps, r.names[kConfigMap], map, kObjectWeight);
  link_references(d, secrets, r.names[kSecret], map, kObjectWeight);
  link_references(d, services, r.names[kService], map, kServiceWeight);
  link_references(d, claims, r.names[kClaim], map, kClaimWeight);
  // A missing kind compares unequal to the string, so such a document is passed over. Selectors in
  // other kinds of object are not followed.
  if (kind_and_name(d.text).kind == "Service") link_selector(docs, d, r, map);
  link_images(docs, i, r, map);
}

}  // namespace

// A line must carry a value without a colon and end in a line feed. ManifestDoc's text closes its
// last line too, so a block at the end of a document is matched whole. The match is
// case-sensitive, which keeps "matchLabels:" out.
constinit const util::Lazy<util::Regex> LABELS_RE([] {
  return util::Regex(R"((?m)labels:\s?\n((?:\s{1,20}[a-zA-Z0-9_./-]{1,100}:\s?[^\n:]+\n){1,50}))");
});
constinit const util::Lazy<util::Regex> MATCH_LABELS_RE([] {
  return util::Regex(
      R"((?m)selector:\s?\n\s{1,20}matchLabels:\s?\n((?:\s{1,20}[a-zA-Z0-9_./-]{1,100}:\s?[^\n:]+\n){1,50}))");
});
// A "matchLabels:" line with pairs below it has no value of its own, so that form of selector does
// not match here.
constinit const util::Lazy<util::Regex> SELECTOR_RE([] {
  return util::Regex(R"((?m)selector:\s?\n((?:\s{1,20}[a-zA-Z0-9_./-]{1,100}:\s?[^\n:]+\n){1,50}))");
});

KindAndName kind_and_name(std::string_view text) {
  KindAndName out;
  out.kind = trimmed_group(*KIND_RE, text);
  out.name = trimmed_group(*METADATA_NAME_RE, text);
  if (!out.name) out.name = trimmed_group(*INDENTED_NAME_RE, text);
  return out;
}

size_t indented_block_len(std::string_view text) {
  size_t taken = 0;
  std::optional<size_t> indent;
  while (taken < text.size()) {
    size_t feed = text.find('\n', taken);
    size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    std::string_view piece = text.substr(taken, end - taken);
    // Blank lines are taken without setting or testing the indent, so a gap does not end the
    // block.
    if (!util::trim_white(piece).empty()) {
      size_t own = piece.size() - util::trim_white_start(piece).size();
      // For "    app: web" followed by "  name: x" the indent is 4, the second line has only 2,
      // and the 13 bytes of the first line are returned. Deeper lines stay in the block.
      if (!indent) indent = own;
      else if (own < *indent) break;
    }
    taken = end;
  }
  return taken;
}

// Each pair carries the offsets of its whole block, not of its line, so a later lookup finds the
// fragment that holds the block. Lines that do not match LABEL_PAIR_RE are skipped.
std::vector<LabelPair> parse_label_pairs(std::string_view block, size_t block_start, size_t block_end) {
  std::vector<LabelPair> pairs;
  LABEL_PAIR_RE->for_each_match(block, [&](const util::RegexMatch& m) {
    pairs.push_back({std::string(util::trim_white(*m.group(block, 1))), std::string(util::trim_white(*m.group(block, 2))),
                     block_start, block_end});
  });
  return pairs;
}

LabelMap collect_labels(std::string_view text, const util::Regex& block_pattern) {
  LabelMap labels;
  block_pattern.for_each_match(text, [&](const util::RegexMatch& m) { add_pairs(text, block_of(text, m), labels); });
  return labels;
}

void link_references(const ManifestDoc& doc, std::span<const util::Regex* const> patterns,
                     const NameRegistry& registry, EdgeMap& map, double weight) {
  // With no definer registered no reference can resolve, so the patterns are not run.
  if (registry.empty()) return;
  std::string_view text = doc.text;
  for (const util::Regex* pattern : patterns)
    pattern->for_each_match(text, [&](const util::RegexMatch& m) {
      // Trimmed like the registered names, so that the two compare equal.
      auto it = registry.find(std::string(util::trim_white(*m.group(text, 1))));
      if (it == registry.end()) return;
      // The edge leaves from the fragment around the reference itself but arrives at the
      // representative of the defining document.
      types::FragmentId source = fragment_at(doc, m.groups[1]->first, m.groups[1]->second);
      for (const types::FragmentId& target : it->second)
        if (target != source) base::add_edge(map, source, target, weight, kReverseFactor);
    });
}

EdgeMap link_documents(std::span<const ManifestDoc> docs) {
  Registrations r = register_documents(docs);
  EdgeMap map;
  // A stopped run keeps the documents linked so far.
  const base::StopCheck stop;
  // The stop is asked for between documents, so a document's links are made as a whole or not at
  // all.
  for (size_t i = 0; i < docs.size() && stop.keep_going(i); ++i) link_document(docs, i, r, map);
  return map;
}

}  // namespace tavolin::edges::config_edges::kubernetes
