/*
 * Collects the quoted specifiers of a style sheet's rules and resolves them as file names.
 * Building and discovery share the same extraction: building links against an index of the
 * fragments' files, while discovery passes the merged specifiers on to be matched against the
 * candidates.
 */
#include "edges/semantic/css.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::css {

namespace {

constexpr std::string_view kExtensions[] = {".css", ".scss", ".less", ".sass"};

// The quote must follow the keyword directly, so "@use 'theme' as t" gives theme while an import
// written with url(...) gives nothing.
const util::Lazy<util::Regex> IMPORT_PATTERN(
    [] { return util::Regex(R"((?m)^\s*@(?:import|use|forward)\s+['"]([^'"]+)['"])"); });

}  // namespace

bool is_css_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_css_imports(std::string_view text) { return base::capture_set(*IMPORT_PATTERN, text); }

EdgeMap CssEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_css_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& row = edge_weights::EDGE_WEIGHTS->at("css_import");
  // Indexed from all fragments, not only the selected style sheets, and built after the early
  // return so that a run without style sheets skips the work.
  const base::FileIndex files = base::build_file_index(fragments, root);
  for (const types::Fragment* f : stop.each(selected))
    for (const std::string& specifier : extract_css_imports(f->content_view()))
      base::link_by_name(f->id, specifier, files, map, row.forward, row.reverse_factor);
  return map;
}

std::vector<CandidateEntry> CssEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_css_file, root, cache))
    names.merge(extract_css_imports(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::css
