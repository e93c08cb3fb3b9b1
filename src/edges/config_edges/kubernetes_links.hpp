// Object links between Kubernetes manifest documents: a registration pass
// records which documents define named ConfigMaps, Secrets, Services and
// volume claims, which workloads carry which labels and where each container
// image is named; a linking pass then links every reference to the defining
// documents, every Service selector to the workloads it picks, and every
// image use to the other documents that run the same image. Names are plain
// text: namespaces and API versions play no part.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edges/config_edges/kubernetes.hpp"

namespace tavolin::edges::config_edges::kubernetes {

// Group 1: the key-and-value lines after a "labels:" line.
extern const util::Lazy<util::Regex> LABELS_RE;
// Group 1: the key-and-value lines under "selector:" then "matchLabels:".
extern const util::Lazy<util::Regex> MATCH_LABELS_RE;
// Group 1: the key-and-value lines directly under "selector:".
extern const util::Lazy<util::Regex> SELECTOR_RE;

struct KindAndName {
  std::optional<std::string> kind;
  std::optional<std::string> name;
};

struct LabelPair {
  std::string key;
  std::string value;
  size_t block_start = 0;
  size_t block_end = 0;
};

struct LabelEntry {
  std::string value;
  size_t block_start = 0;
  size_t block_end = 0;
};

// Label key -> its value and the byte span of the block it stands in.
using LabelMap = std::map<std::string, LabelEntry>;
// Object name -> the representatives of the documents defining it, in order.
using NameRegistry = std::unordered_map<std::string, std::vector<types::FragmentId>>;

// The first "kind:" line's kind and the metadata name (else the first indented "name:").
KindAndName kind_and_name(std::string_view text);
// The bytes of the leading lines indented at least as deeply as the first non-blank one.
size_t indented_block_len(std::string_view text);
// Every key and value line of a block, each with the block's offsets.
std::vector<LabelPair> parse_label_pairs(std::string_view block, size_t block_start, size_t block_end);
// The pairs of every block the pattern finds; a later key replaces an earlier one.
LabelMap collect_labels(std::string_view text, const util::Regex& block_pattern);
// Links the fragment of each reference a pattern finds to the registered definers of its name.
void link_references(const ManifestDoc& doc, std::span<const util::Regex* const> patterns,
                     const NameRegistry& registry, EdgeMap& map, double weight);

// Both passes over the document list, registration first.
EdgeMap link_documents(std::span<const ManifestDoc> docs);

}  // namespace tavolin::edges::config_edges::kubernetes
