/*
 * Links Nix fragments to the files whose paths they write, using three regexes and no evaluation
 * of the language. The collected paths go to the relative-path linker in a build and to the
 * relative discovery step for changed files, both with the same suffix list. No definitions are
 * indexed, so one pass over the fragments is enough.
 */
#include "edges/semantic/nix.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/semantic/relative_discovery.hpp"
#include "graph/edge_weights.hpp"

namespace tavolin::edges::semantic::nix {
namespace {

constexpr std::string_view kExtensions[] = {".nix"};

}  // namespace

// The operand must begin with "." or "/", so "import <nixpkgs>" and an import of a variable do not
// match.
const util::Lazy<util::Regex> IMPORT_RE([] { return util::Regex(R"(import\s+([\./][\w./-]+))"); });
const util::Lazy<util::Regex> CALL_PACKAGE_RE([] { return util::Regex(R"(callPackage\s+([\./][\w./-]+))"); });
const util::Lazy<util::Regex> DOT_SLASH_RE([] { return util::Regex(R"(\./[\w./-]+)"); });

bool is_nix_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet collect_import_paths(std::string_view text) {
  // The patterns overlap on purpose of coverage: "import ./a.nix" matches twice but the set keeps
  // "./a.nix" once, while "imports = [ ./b.nix ]" is found by DOT_SLASH_RE alone.
  NameSet paths = base::capture_set(*IMPORT_RE, text);
  paths.merge(base::capture_set(*CALL_PACKAGE_RE, text));
  DOT_SLASH_RE->for_each_match(text, [&](const util::RegexMatch& m) { paths.emplace(m.text(text)); });
  return paths;
}

EdgeMap NixEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto sources = base::fragments_of(fragments, is_nix_file);
  if (sources.empty()) return map;
  const base::StopCheck stop;
  const edge_weights::EdgeWeight& kind = edge_weights::EDGE_WEIGHTS->at("nix_import");
  // The index takes in all fragments, not just the Nix ones, because a path may name another kind
  // of file, such as "./builder.sh".
  const base::FileIndex files = base::build_file_index(fragments, root);
  for (const types::Fragment* f : stop.each(sources)) {
    for (const std::string& path : collect_import_paths(f->content_view()))
      base::link_relative_path(f->id, path, NIX_SUFFIXES, files, map, kind.forward, kind.reverse_factor);
  }
  return map;
}

std::vector<CandidateEntry> NixEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  return discover_relative_imports(changed, candidates, root, cache, is_nix_file, collect_import_paths, NIX_SUFFIXES);
}

}  // namespace tavolin::edges::semantic::nix
