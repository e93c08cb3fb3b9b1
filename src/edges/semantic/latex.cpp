/*
 * Turns the file arguments of LaTeX commands into weighted edges and into names to discover by.
 * Both build and discover read texts through each_reference, so they agree on which names count.
 * In build the kind of command picks the weight of the edge; discover ignores the kind and pools
 * the names from all changed LaTeX texts in one set before a single lookup.
 */
#include "edges/semantic/latex.hpp"

#include <functional>
#include <string>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::latex {

namespace {

constexpr std::string_view kExtensions[] = {".tex", ".sty", ".cls", ".bib"};

// The brace must follow the command name at once, so \includegraphics{x} is not taken for
// \include.
const util::Lazy<util::Regex> INPUT_PATTERN([] { return util::Regex(R"(\\(?:input|include)\{([^}]+)\})"); });
// For \subimport{parts/}{ch1} group 1 is "ch1"; the first pair of braces is matched but not
// captured.
const util::Lazy<util::Regex> SUBFILE_PATTERN(
    [] { return util::Regex(R"(\\(?:subfile|subimport\{[^}]*\})\{([^}]+)\})"); });
const util::Lazy<util::Regex> USEPACKAGE_PATTERN([] { return util::Regex(R"(\\usepackage(?:\[.*?\])?\{([^}]+)\})"); });
const util::Lazy<util::Regex> BIBLIOGRAPHY_PATTERN(
    [] { return util::Regex(R"(\\(?:bibliography|addbibresource)\{([^}]+)\})"); });

enum class Reference { Input, Package, Bibliography };
using OnReference = std::function<void(Reference kind, std::string_view name)>;

// Group 1 of every match, or its trimmed, non-empty comma-separated pieces.
void each_argument(const util::Regex& pattern, std::string_view text, bool is_list, Reference kind,
                   const OnReference& on_reference) {
  // Group 1 is dereferenced untested, so a pattern passed here must have it take part in every
  // match, as the four above do.
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view argument = *m.group(text, 1);
    if (!is_list) return on_reference(kind, argument);
    // The last piece has no comma after it: substr then takes the whole rest and the loop ends.
    // "amsmath, ,tikz" gives "amsmath" and "tikz", the blank middle piece being dropped.
    while (true) {
      const size_t comma = argument.find(',');
      const std::string_view piece = util::trim_white(argument.substr(0, comma));
      if (!piece.empty()) on_reference(kind, piece);
      if (comma == std::string_view::npos) break;
      argument.remove_prefix(comma + 1);
    }
  });
}

// Every file name a text names, in pattern order.
void each_reference(std::string_view text, const OnReference& on_reference) {
  each_argument(*INPUT_PATTERN, text, false, Reference::Input, on_reference);
  each_argument(*SUBFILE_PATTERN, text, false, Reference::Input, on_reference);
  each_argument(*USEPACKAGE_PATTERN, text, true, Reference::Package, on_reference);
  each_argument(*BIBLIOGRAPHY_PATTERN, text, true, Reference::Bibliography, on_reference);
}

}  // namespace

bool is_latex_file(std::string_view path) { return has_extension(path, kExtensions); }

EdgeMap LatexEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_latex_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double input_weight = table.at("latex_input").forward;
  const double package_weight = table.at("latex_package").forward;
  const double bib_weight = table.at("latex_bib").forward;
  // The reverse factor of latex_input serves all three kinds; only the forward weights differ.
  const double reverse = table.at("latex_input").reverse_factor;
  // Built from all fragments rather than the selected ones, so the index is not limited to the
  // LaTeX extensions.
  const base::FileIndex files = base::build_file_index(fragments, root);
  for (const types::Fragment* f : stop.each(selected)) {
    each_reference(f->content_view(), [&](Reference kind, std::string_view name) {
      const double weight = kind == Reference::Input     ? input_weight
                            : kind == Reference::Package ? package_weight
                                                         : bib_weight;
      base::link_by_name(f->id, name, files, map, weight, reverse);
    });
  }
  return map;
}

std::vector<CandidateEntry> LatexEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_latex_file, root, cache))
    each_reference(text, [&](Reference, std::string_view name) { names.emplace(name); });
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::latex
