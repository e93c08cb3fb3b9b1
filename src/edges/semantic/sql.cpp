/*
 * Links SQL fragments through the names of schema objects. build makes two passes over the .sql
 * fragments: the first indexes each created name under its fragments, the second looks up the
 * names a fragment uses. The first must end before the second starts, as a table may be created
 * later than it is used. Both sides take names through the same lower-casing and keyword filter,
 * so they meet whatever the letter case.
 */
#include "edges/semantic/sql.hpp"

#include "edges/base.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::sql {

namespace {

constexpr std::string_view kExtensions[] = {".sql"};

// Group 1 of every match, lower-cased, keywords dropped.
void add_names(const util::Regex& pattern, std::string_view text, NameSet& names) {
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    std::string name = util::unicode_lower(*m.group(text, 1));
    if (!SQL_KEYWORDS->contains(name)) names.insert(std::move(name));
  });
}

}  // namespace

// The optional prefix runs to the last dot, so "CREATE TABLE IF NOT EXISTS app.Users" captures
// Users alone.
const util::Lazy<util::Regex> CREATE_RE([] {
  return util::Regex(
      R"((?mi)^\s*CREATE\s+(?:OR\s+REPLACE\s+)?(?:TABLE|VIEW|FUNCTION|PROCEDURE|TYPE|INDEX|TRIGGER|SEQUENCE|SCHEMA)\s+(?:IF\s+NOT\s+EXISTS\s+)?(?:[\w.]+\.)?(\w+))");
});
// Not tied to the line start, so one line can give several names. "ON UPDATE SET NULL" captures
// SET, which the keyword filter drops.
const util::Lazy<util::Regex> TABLE_REF_RE([] {
  return util::Regex(
      R"((?mi)(?:FROM|JOIN|INTO|UPDATE|DELETE\s+FROM|ALTER\s+TABLE|DROP\s+TABLE|TRUNCATE\s+TABLE|INSERT\s+INTO)\s+(?:[\w.]+\.)?(\w+))");
});
const util::Lazy<util::Regex> REFERENCES_RE([] { return util::Regex(R"((?mi)REFERENCES\s+(?:[\w.]+\.)?(\w+))"); });

// The views point into the string literal, which outlives the temporary vector.
const util::Lazy<std::unordered_set<std::string_view>> SQL_KEYWORDS([] {
  const std::vector<std::string_view> words = util::split_white(
      "select from where and or not in exists null true false set values as on using left right inner outer cross "
      "group order by having limit offset union all distinct case when then else end if begin declare returns return");
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

bool is_sql_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_definitions(std::string_view text) {
  NameSet names;
  add_names(*CREATE_RE, text, names);
  return names;
}

NameSet extract_references(std::string_view text) {
  NameSet names;
  add_names(*TABLE_REF_RE, text, names);
  add_names(*REFERENCES_RE, text, names);
  return names;
}

EdgeMap SqlEdgeBuilder::build(std::span<const types::Fragment> fragments, Root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_sql_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const double fk_weight = edge_weights::EDGE_WEIGHTS->at("sql_fk").forward;
  const double ref_weight = edge_weights::EDGE_WEIGHTS->at("sql_table_ref").forward;
  const double reverse = edge_weights::EDGE_WEIGHTS->at("sql_fk").reverse_factor;

  base::NameIndex created;
  for (const types::Fragment* f : stop.each(selected)) {
    for (const std::string& name : extract_definitions(f->content_view())) created[name].push_back(f->id);
  }
  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_definitions(content);
    // Lower-cased as extract_references does, so the two sets can be compared; keywords need no
    // filter, since only names that passed it are looked up here.
    NameSet foreign_keys;
    REFERENCES_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      foreign_keys.insert(util::unicode_lower(*m.group(content, 1)));
    });
    for (const std::string& name : extract_references(content)) {
      // A name the fragment creates itself is not linked, even when other fragments create it too.
      if (own.contains(name)) continue;
      // Each name is linked once: for a table both joined and named after REFERENCES, the
      // foreign-key weight is used. The reverse factor is the foreign-key one either way.
      link_indexed(map, f->id, created, name, foreign_keys.contains(name) ? fk_weight : ref_weight, reverse);
    }
  }
  return map;
}

std::vector<CandidateEntry> SqlEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_sql_file, root, cache)) names.merge(extract_references(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::sql
