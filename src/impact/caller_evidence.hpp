// Whether a fragment that reaches or names a changed definition counts as
// its caller, and on what evidence: a binding a resolver confirmed or made
// plausible, or a plain name match in code that refers to the definition's
// module. Also the path and text predicates the decision is made of, which
// the test reach and the language links reuse.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "bindings/reference.hpp"
#include "impact/analysis_context.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

// What is known of one changed definition while its callers are judged.
struct CallerContext {
  const types::Fragment& definition;
  std::optional<std::string> name;  // the definition's symbol
  bool binding_capable = false;
  bool has_receiver = false;
  std::string stem;  // file stem of the definition's path; "" when not UTF-8
  const AnalysisContext& analysis;
  bindings::BindContext& bindings;
};

// How a caller relates to the definition, as the report writes it.
enum class CallerRelation : uint8_t { Call = 0, Reference = 1, Implementation = 2 };

// The answer of binding_evidence; `evidence` is set for Bound only.
struct EvidenceOutcome {
  enum class Kind : uint8_t { Bound, NameOnly, Rejected };
  Kind kind = Kind::Rejected;
  bindings::BindingEvidence evidence;
};

// Whether a resolver's evidence says anything: resolved or candidate.
bool has_answer(const bindings::BindingEvidence& evidence);

// Call, reference or implementation of an answered evidence record.
CallerRelation relation_of(const bindings::BindingEvidence& evidence);

// "call", "reference" or "implementation".
std::string_view relation_text(CallerRelation relation);

// Evidence made by the analysis itself (fixtures, overriding members): resolved at `site`.
bindings::BindingEvidence resolved_at(uint32_t site, CallerRelation relation);

// The caller decision for `candidate`: excerpts, other runtimes, import blocks,
// let-shadowed names and non-code files are rejected; a binding-capable
// definition is judged by its resolver; any other needs a mention in code
// and a reference to the definition's module.
EvidenceOutcome binding_evidence(const CallerContext& context, const types::Fragment& candidate);

// "native", "jvm", "js", "python", "dotnet", the language name itself, or "" without a language.
std::string runtime_family(std::string_view path);

// False only when both families are known and differ.
bool same_runtime_family(std::string_view a, std::string_view b);

// A ".go" file (any letter case).
bool is_go_path(std::string_view path);

// Both Python, both JavaScript/TypeScript, both Kotlin or both Go.
bool same_binding_model(std::string_view a, std::string_view b);

// Whether binding a use at `site` to a definition at `definition` reads the
// site's masked text: both files of one module family (not Kotlin or Go).
bool generic_binding_reads(std::string_view site, std::string_view definition);

// The file's lower-cased extension (dot included) is a code extension.
bool is_code_extension(std::string_view path);

// The name up to its first "[".
std::string_view name_before_bracket(std::string_view name);

// Whether the candidate's code (comments and strings blanked) uses the name
// as a whole word: unqualified, or qualified by `qualifiers` (the stem in any
// ASCII case, or one of the aliases). No name: true.
bool mentions_in_code(const types::Fragment& candidate, const std::optional<std::string>& name,
                      const std::optional<std::pair<std::string, std::vector<std::string>>>& qualifiers);

// The names the file's lines import the stem's module under ("as" plus the
// alias on a line naming the stem), sorted, without repeats.
std::vector<std::string> module_aliases(std::string_view stem, std::span<const types::Fragment* const> fragments);

// Whether the candidate file refers to the definition file's module: the same
// file, a same-directory file of a language that sees its directory, the
// stem (or a generic stem's directory) among its identifiers, or an import
// line naming the directory and the name.
bool module_referenced(std::string_view candidate_path, const AnalysisContext& analysis,
                       const std::optional<std::string>& name, std::string_view definition_path);

// The line names both the directory and the name as whole words.
bool import_line_names(std::string_view directory, std::string_view name, std::string_view line);

// Some maximal run of identifier characters of the text equals the word.
bool has_word(std::string_view text, std::string_view word);

}  // namespace tavolin::impact
