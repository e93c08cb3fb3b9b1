// R edges: a fragment to the files it reads with source(...), and to the
// fragments of R files defining the functions, S4 classes and S4 generics it
// calls.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::r_lang {

// Group 1 of each: the quoted path of a source call; a function assigned at a
// line start; an S4 class; the generic of an S4 method; a called name.
extern const util::Lazy<util::Regex> SOURCE_RE;
extern const util::Lazy<util::Regex> FUNCTION_ASSIGN_RE;
extern const util::Lazy<util::Regex> SET_CLASS_RE;
extern const util::Lazy<util::Regex> SET_METHOD_RE;
extern const util::Lazy<util::Regex> CALL_RE;

// Called names that never link: control words, constants and common base functions.
extern const util::Lazy<std::unordered_set<std::string_view>> R_KEYWORDS;

// A ".r" or ".rmd" path, in any letter case.
bool is_r_file(std::string_view path);
// Functions assigned at a line start, S4 classes and S4 generics, case kept.
NameSet extract_definitions(std::string_view text);
// The paths of the source calls, as written.
NameSet extract_source_paths(std::string_view text);

class RLangEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates named like the files the changed R files source.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "rlang"; }
};

}  // namespace tavolin::edges::semantic::r_lang
