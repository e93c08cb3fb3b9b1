/*
 * Builds three independent sets of edges between document fragments: neighbours within a file,
 * links to headings, and shared citation keys. Anchor links rest on heading_slug, which is applied
 * to the section headings when the table is filled and to the link targets when it is searched, so
 * both sides meet in the same form. The builders poll a StopCheck as they go; when stopped, the
 * structure and anchor builders return what they have, while the citation builder returns an empty
 * map.
 */
#include "edges/document/document.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::document {
namespace {

using types::FragmentKind;

// Alphabetic, or a number of category Nd, Nl or No (ASCII letters and digits included).
bool is_alphabetic_or_numeric(char32_t c) {
  UChar32 cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  // Decimal digits lack the Alphabetic property, so numbers are let in by their category.
  int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first line of a section: before the first line feed, without a
// carriage return right before it.
std::string_view first_line(std::string_view content) {
  std::string_view line = content.substr(0, content.find('\n'));
  // A line shorter than the content means that a line feed was found. Without one, a final
  // carriage return is not part of a line ending and stays.
  if (line.size() < content.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string heading_of(std::string_view content) {
  std::string line(first_line(content));
  // A first line without hashes is kept whole, so "## Setup" and "Setup" give the same heading.
  if (std::optional<util::RegexMatch> m = HEADING_PREFIX_RE->find(line)) line.erase(m->start, m->end - m->start);
  return std::string(util::trim_white(line));
}

void chain_file(std::vector<const types::Fragment*> file, const edge_weights::EdgeWeight& kind, EdgeMap& map) {
  // The sort is stable, so fragments with equal starts keep the order in which they were given.
  std::stable_sort(file.begin(), file.end(),
                   [](const types::Fragment* a, const types::Fragment* b) { return a->id.start < b->id.start; });
  // Each fragment is linked only to the one before it, so five fragments make four links.
  for (size_t i = 1; i < file.size(); ++i)
    base::add_edge(map, file[i - 1]->id, file[i]->id, kind.forward, kind.reverse_factor);
}

// Between the quiet polls: fragments filed or searched for a marker, files chained.
constexpr uint64_t kFragmentsPerCheck = 256;

// Slug -> the first section whose heading makes it, over every file of the
// call; cut short by a stopped run.
std::unordered_map<std::string, types::FragmentId> slug_table(std::span<const types::Fragment> fragments,
                                                              const base::StopCheck& stop) {
  std::unordered_map<std::string, types::FragmentId> table;
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck)) {
    if (f.kind != FragmentKind::Section) continue;
    std::string slug = heading_slug(heading_of(f.content_view()));
    // A heading of punctuation alone has an empty slug and is left out, so an anchor that reduces
    // to nothing finds no section. try_emplace leaves an existing entry alone, which is what lets
    // the first heading win.
    if (!slug.empty()) table.try_emplace(std::move(slug), f.id);
  }
  return table;
}

}  // namespace

// The white space is optional, so "#Setup" loses its hash too.
constinit const util::Lazy<util::Regex> HEADING_PREFIX_RE([] { return util::Regex("^#+\\s*"); });
// The anchor needs at least one character, so "[top](#)" is not a link.
constinit const util::Lazy<util::Regex> ANCHOR_LINK_RE([] { return util::Regex("\\[.*?\\]\\(#([^)]+)\\)"); });
// The key is the whole text up to the closing bracket, so two fragments share a key only when that
// text is equal.
constinit const util::Lazy<util::Regex> CITATION_RE([] { return util::Regex("\\[@([^\\]]+)\\]"); });

// Other punctuation is dropped and runs of dashes are not merged: "A & B" becomes "a--b", one dash
// for each space. Lowercasing comes first, so the case of a link does not matter.
std::string heading_slug(std::string_view text) {
  std::string lower = util::unicode_lower(text);
  std::string slug;
  for (size_t i = 0; i < lower.size();) {
    size_t start = i;
    char32_t c = util::next_code_point(lower, i);
    if (c == '-' || is_alphabetic_or_numeric(c))
      slug.append(lower, start, i - start);
    else if (c == '_' || util::is_white_space(c))
      slug.push_back('-');
  }
  // Dashes at both ends are cut, so "_x_" gives "x". A text that leaves nothing but dashes, or
  // nothing at all, gives an empty slug.
  size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('-') + 1 - first);
}

EdgeMap DocumentStructureEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  const edge_weights::EdgeWeight& kind = edge_weights::EDGE_WEIGHTS->at("doc_structure");
  // A stopped run keeps the files chained so far.
  const base::StopCheck stop;
  // The keys are views of the fragments' paths and the values point at the fragments, so both hold
  // only as long as the caller's span does.
  std::unordered_map<std::string_view, std::vector<const types::Fragment*>> files;
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck))
    if (f.kind == FragmentKind::Section || f.kind == FragmentKind::Chunk) files[f.id.path_view()].push_back(&f);
  EdgeMap map;
  uint64_t chained = 0;
  // The map's order is arbitrary. It decides only which files a stopped run has reached, as no
  // chain crosses from one file to another.
  for (auto& [path, file] : files) {
    if (!stop.keep_going(chained++)) break;
    if (file.size() >= 2) chain_file(std::move(file), kind, map);
  }
  return map;
}

EdgeMap AnchorLinkEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  const edge_weights::EdgeWeight& kind = edge_weights::EDGE_WEIGHTS->at("anchor_link");
  const base::StopCheck stop;
  std::unordered_map<std::string, types::FragmentId> sections = slug_table(fragments, stop);
  EdgeMap map;
  if (sections.empty()) return map;
  // A stopped run keeps the links made so far (none when the table was cut).
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck)) {
    std::string_view content = f.content_view();
    if (content.find("](#") == std::string_view::npos) continue;  // in every match
    ANCHOR_LINK_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      // "#Getting_Started" finds the heading "Getting Started", because both reduce to
      // "getting-started".
      auto section = sections.find(heading_slug(base::capture_text(m, content)));
      // A link to the heading of its own section makes no edge.
      if (section != sections.end() && section->second != f.id)
        base::add_edge(map, f.id, section->second, kind.forward, kind.reverse_factor);
    });
  }
  return map;
}

EdgeMap CitationEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  double weight = edge_weights::EDGE_WEIGHTS->at("citation").forward;
  // A stopped run links no citation.
  const base::StopCheck stop;
  // Lists the citing fragments of each key in input order, so the front of a list is the first one
  // met.
  std::unordered_map<std::string, std::vector<const types::FragmentId*>> citing;
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck)) {
    std::string_view content = f.content_view();
    if (content.find("[@") == std::string_view::npos) continue;  // in every match
    CITATION_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      citing[base::capture_text(m, content)].push_back(&f.id);
    });
  }
  EdgeMap map;
  // The loop above may have ended early and left the lists incomplete, so the stop is asked for
  // once more before linking.
  if (!stop.keep_going(0)) return map;
  // The first fragment of a list is linked to each later one: four entries make three links, where
  // linking all pairs would make six. A key with one entry makes none.
  for (const auto& [key, ids] : citing)
    for (size_t i = 1; i < ids.size(); ++i) base::add_edge(map, *ids.front(), *ids[i], weight, 1.0);
  return map;
}

}  // namespace tavolin::edges::document
