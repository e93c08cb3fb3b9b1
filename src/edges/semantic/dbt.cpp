/*
 * Links templated SQL fragments by the expressions in their double braces. Selection comes first
 * and needs both the file extension and a marker in the text; the macros defined in the selected
 * fragments are then indexed before any call is looked up. Model and table names resolve to files,
 * macro names to the defining fragments. Discovery applies the same marker test to the changed
 * texts and pools all three sorts of name for matching against the candidates.
 */
#include "edges/semantic/dbt.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::dbt {

namespace {

constexpr std::string_view kExtensions[] = {".sql"};
// Compared byte for byte: one space after the braces, none before the parenthesis.
constexpr std::string_view kMarkers[] = {"{{ ref(", "{{ source(", "{{ config("};

// Takes a single quoted argument and nothing between the parenthesis and the closing braces: "{{
// ref('orders') }}" gives orders, while a call with two arguments does not match.
const util::Lazy<util::Regex> REF_PATTERN([] { return util::Regex(R"(\{\{\s*ref\s*\(\s*['"](\w+)['"]\s*\)\s*\}\})"); });
const util::Lazy<util::Regex> SOURCE_PATTERN([] {
  return util::Regex(R"(\{\{\s*source\s*\(\s*['"](\w+)['"]\s*,\s*['"](\w+)['"]\s*\)\s*\}\})");
});
// Matches whatever word opens the braces and is followed by a parenthesis, so ref, source and
// config come through as well and have to be removed by the caller.
const util::Lazy<util::Regex> MACRO_CALL_PATTERN([] { return util::Regex(R"(\{\{\s*(\w+)\s*\()"); });
const util::Lazy<util::Regex> MACRO_DEF_PATTERN([] { return util::Regex(R"(\{%-?\s*macro\s+(\w+))"); });

bool is_sql_file(std::string_view path) { return has_extension(path, kExtensions); }

// Stricter than the patterns above: "{{ref('orders')}}" fits the ref pattern but is no marker, so
// it is read only if the text also holds a marker.
bool has_marker(std::string_view text) {
  for (std::string_view marker : kMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

const util::Lazy<std::unordered_set<std::string_view>> JINJA_KEYWORDS([] {
  return std::unordered_set<std::string_view>{"ref",   "source", "config",   "set",      "if",   "for",
                                              "endif", "endfor", "else",     "elif",     "block", "endblock",
                                              "macro", "endmacro", "do",     "call",     "filter"};
});

bool is_dbt_fragment(const types::Fragment& fragment) {
  return is_sql_file(fragment.id.path_view()) && has_marker(fragment.content_view());
}

NameSet extract_refs(std::string_view text) { return base::capture_set(*REF_PATTERN, text); }

// Group 2 is the table, and the source name is dropped: "{{ source('raw', 'orders') }}" gives
// orders.
NameSet extract_sources(std::string_view text) { return base::capture_set(*SOURCE_PATTERN, text, 2); }

NameSet extract_macro_calls(std::string_view text) {
  NameSet calls = base::capture_set(*MACRO_CALL_PATTERN, text);
  std::erase_if(calls, [](const std::string& name) { return JINJA_KEYWORDS->contains(name); });
  return calls;
}

EdgeMap DbtEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const base::StopCheck stop;
  std::vector<const types::Fragment*> selected;
  for (const types::Fragment& f : stop.each(fragments)) {
    if (is_dbt_fragment(f)) selected.push_back(&f);
  }
  if (selected.empty()) return map;
  const auto& ref_kind = edge_weights::EDGE_WEIGHTS->at("dbt_ref");
  const auto& source_kind = edge_weights::EDGE_WEIGHTS->at("dbt_source");
  const auto& macro_kind = edge_weights::EDGE_WEIGHTS->at("dbt_macro");
  // Built from all fragments, so a ref can resolve to a file whose own text holds no marker.
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex macros;
  // Only selected fragments are indexed; a macro defined in a fragment without a marker gets no
  // link.
  for (const types::Fragment* f : stop.each(selected)) base::index_names(macros, base::capture_set(*MACRO_DEF_PATTERN, f->content_view()), f->id);

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    for (const std::string& model : extract_refs(content)) {
      base::link_by_name(f->id, model, files, map, ref_kind.forward, ref_kind.reverse_factor);
    }
    for (const std::string& table : extract_sources(content)) {
      base::link_by_name(f->id, table, files, map, source_kind.forward, source_kind.reverse_factor);
    }
    for (const std::string& macro : extract_macro_calls(content)) {
      link_indexed(map, f->id, macros, macro, macro_kind.forward, macro_kind.reverse_factor);
    }
  }
  return map;
}

std::vector<CandidateEntry> DbtEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_sql_file, root, cache)) {
    // The texts were chosen by path alone, so the marker test is repeated here to leave out plain
    // SQL.
    if (!has_marker(text)) continue;
    names.merge(extract_refs(text));
    names.merge(extract_sources(text));
    // Macro names are matched like model and table names here, whereas building looks them up
    // among macro definitions.
    names.merge(extract_macro_calls(text));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::dbt
