// SQL edges: a fragment that uses a table or other schema object to the
// fragments that create it; a foreign-key reference weighs more than any
// other use.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::sql {

extern const util::Lazy<util::Regex> CREATE_RE;
extern const util::Lazy<util::Regex> TABLE_REF_RE;
extern const util::Lazy<util::Regex> REFERENCES_RE;
// Words a pattern can capture that never name an object.
extern const util::Lazy<std::unordered_set<std::string_view>> SQL_KEYWORDS;

// ".sql" in any letter case.
bool is_sql_file(std::string_view path);
// The lower-cased names the text's CREATE statements create.
NameSet extract_definitions(std::string_view text);
// The lower-cased names the text reads, writes or references.
NameSet extract_references(std::string_view text);

class SqlEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "sql"; }
};

}  // namespace tavolin::edges::semantic::sql
