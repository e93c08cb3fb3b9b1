// Clojure edges: a fragment to the fragments whose (ns ...) form declares a
// namespace it requires, uses or imports (else the files such a name
// resolves to), and to the fragments that define the functions it calls.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::semantic::clojure {

// ".clj", ".cljs", ".cljc" or ".edn", in any letter case.
bool is_clojure_file(std::string_view path);
// The namespaces named by the first vector after :require, :use and :import
// (with the last dot segment of every :require entry).
NameSet extract_namespace_refs(std::string_view text);
// The names the text's definition forms define.
NameSet extract_defs(std::string_view text);

// Forms and core functions that never link.
extern const util::Lazy<std::unordered_set<std::string_view>> SPECIAL_FORMS;

class ClojureEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "clojure"; }
};

}  // namespace tavolin::edges::semantic::clojure
