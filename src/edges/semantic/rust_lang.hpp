// Rust edges: fragments of Rust files linked by module declarations (mod x;
// to x.rs), use lines, re-exports and qualified paths (to the modules and
// items they name), type references and trait impls (to the definitions),
// calls (to the functions), and a crate root or mod.rs to the other files of
// its directory; and the discover step that follows module ties between
// files for two hops. Text and patterns only: nothing is parsed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::rust_lang {

// A module declared at line start (file or inline); group 1 its name.
extern const util::Lazy<util::Regex> MOD_PATTERN;
// A use line's path (not pub use); a grouped use ends with the "::" before its brace.
extern const util::Lazy<util::Regex> USE_PATTERN;
// A pub use line's path, up to the first character that is not a word character or ":".
extern const util::Lazy<util::Regex> PUB_USE_PATTERN;
// A capitalised struct, enum, trait, type alias or union defined at line start.
extern const util::Lazy<util::Regex> TYPE_DEF_PATTERN;
// A function defined at line start, after optional pub(...) and async.
extern const util::Lazy<util::Regex> FN_DEF_PATTERN;
// Every capitalised identifier.
extern const util::Lazy<util::Regex> TYPE_NAME_PATTERN;
// A name of two or more characters before "(" or "<".
extern const util::Lazy<util::Regex> CALL_PATTERN;
// a::b::c, no group: the whole match is the path.
extern const util::Lazy<util::Regex> PATH_PATTERN;
// impl Trait for Type; group 1 the trait, group 2 the type.
extern const util::Lazy<util::Regex> IMPL_FOR_PATTERN;
// The 61 words dropped from type and call names, case-sensitive.
extern const util::Lazy<std::unordered_set<std::string_view>> RUST_KEYWORDS;

// Group 1 of every match, left to right, repeats kept; stops at the first
// match whose group 1 took no part.
std::vector<std::string> collect_capture_texts(const util::Regex& pattern, std::string_view text);

// The declared module names, as written.
std::unordered_set<std::string> extract_mod_declarations(std::string_view text);
// The use paths, as written.
std::unordered_set<std::string> extract_use_paths(std::string_view text);
// The re-exported paths in text order, repeats kept.
std::vector<std::string> extract_pub_uses(std::string_view text);
// The lower-cased name a file is known by as a module: its stem, or for
// mod.rs and lib.rs the name of the directory holding it below the root
// (when it has one), so the checkout's own folder never names a module.
std::string module_name_of(std::string_view path, Root root);

class RustEdgeBuilder : public EdgeBuilder {
 public:
  // Polls the run budget every 256 Rust fragments of its reference pass; a
  // stop returns the edges made so far.
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Rust candidates within two hops of module ties from a changed Rust file,
  // changed files excluded; sorted by path.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "rust"; }
};

}  // namespace tavolin::edges::semantic::rust_lang
