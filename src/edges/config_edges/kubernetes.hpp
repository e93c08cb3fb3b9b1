// Kubernetes edges: manifests are recognised by extension, apiVersion line
// and kind, each document of a manifest is rebuilt from the request's
// fragments together with the fragments that cover it, and a byte range of a
// document maps back to the smallest fragment covering its lines. The object
// links made from the documents live in kubernetes_links. Discover names the
// manifests in the directories of the changed manifests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::config_edges::kubernetes {

// The kinds a manifest's first "kind:" line must name (case-sensitive).
extern const util::Lazy<std::unordered_set<std::string_view>> MANIFEST_KINDS;

// Group 1 of the first match: a document's kind.
extern const util::Lazy<util::Regex> KIND_RE;

// One fragment of a manifest file, by its own lines.
struct FragmentSpan {
  uint32_t start = 0;
  uint32_t end = 0;
  types::FragmentId id;
};

// One document of a manifest file as the fragments give it back.
struct ManifestDoc {
  std::string text;                 // every line followed by one line feed
  std::vector<size_t> line_starts;  // byte offset of each line in `text`
  std::vector<FragmentSpan> spans;  // the file's fragments that overlap the document, in line order
  types::FragmentId representative;
  uint32_t first_line = 1;          // within the file, 1-based
};

bool has_manifest_extension(std::string_view path);
// A manifest extension, an apiVersion line and a first "kind:" line of a known kind.
bool is_manifest(std::string_view path, std::string_view text);

// The documents of every manifest file among the fragments: files in path
// byte order, documents in file order; those that fail the manifest test or
// that no fragment overlaps are left out.
std::vector<ManifestDoc> manifest_documents(std::span<const types::Fragment> fragments);

// The smallest span covering the lines of bytes a..b of the document's text,
// else the document's representative.
types::FragmentId fragment_at(const ManifestDoc& doc, size_t a, size_t b);

// The directories of the changed manifests (and the parent of a base,
// overlays, templates or manifests directory below the root), as comparison keys.
std::unordered_set<std::string> manifest_dirs(std::span<const std::string> changed_manifest_paths,
                                              Root root = std::nullopt);

class KubernetesEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "kubernetes"; }
};

}  // namespace tavolin::edges::config_edges::kubernetes
