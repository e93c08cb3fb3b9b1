/*
 * Turns simple Kotlin type names into the files that declare them, and walks declared supertypes
 * from there. One text search fills an index from name to candidate paths; the index only narrows
 * the choice, and a candidate counts once its parsed facts show the right package, name and
 * enclosing types. The type name lookup serves both the subtype test and the member lookup, which
 * run it again on a supertype in the file where that supertype is written. The index lives in the
 * resolver and is built by the first lookup that needs it, so callers have no set-up call to make.
 */
#include "kotlin_bindings/declarations.hpp"

#include <algorithm>

#include "sanitize/grep.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::kotlin_bindings {

using facts::kotlin::KotlinDeclaration;
using facts::kotlin::KotlinFacts;
using facts::kotlin::KotlinImport;
using facts::kotlin::SharedKotlinFacts;

namespace {

// Only a coarse filter for lines: it has no word boundary, so "subclass Foo" matches too, and
// declared_names then drops it because it compares whole words.
constexpr std::string_view kDeclarationLinePattern = "(class|interface|object|typealias)[[:space:]]+[A-Za-z_]";

bool is_word_character(char32_t cp) { return cp == '_' || cp == '`' || util::is_alphabetic_or_numeric(cp); }

// The words are views into `line`, which must outlive them.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < line.size();) {
    // next_code_point moves `i` past the character, so its first byte is kept here as the place
    // where a word starts or ends.
    const size_t at = i;
    const char32_t cp = util::next_code_point(line, i);
    if (is_word_character(cp)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      words.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

bool is_declaring_keyword(std::string_view word) {
  return word == "class" || word == "object" || word == "interface" || word == "typealias";
}

std::string_view without_backticks(std::string_view word) {
  while (!word.empty() && word.front() == '`') word.remove_prefix(1);
  while (!word.empty() && word.back() == '`') word.remove_suffix(1);
  return word;
}

// Comparing with the last path alone is enough to drop repeats, because the search reports the
// hits of one file in a row. Paths beyond the limit are dropped, so the earliest hits win.
void add_candidate(std::vector<std::string>& paths, const std::string& path) {
  if (paths.size() >= kMaxDeclarationCandidates || (!paths.empty() && paths.back() == path)) return;
  paths.push_back(path);
}

// The index entry of a name, building the index first when it is still empty.
std::vector<std::string> candidates_for(KotlinResolver& resolver, const std::string& name) {
  // An empty index means "not built yet"; a finished search leaves at least the entry of the empty
  // name, so it is not run again for a tree without matches.
  if (resolver.declaration_index.empty()) index_shared_declarations(resolver);
  auto found = resolver.declaration_index.find(name);
  return found == resolver.declaration_index.end() ? std::vector<std::string>() : found->second;
}

// Gives at least one segment, an empty one for empty text; resolve_through_import relies on that
// when it takes the last segment.
std::vector<std::string> split_dots(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    segments.emplace_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return segments;
    start = dot + 1;
  }
}

// An explicit import decides alone: package up to the first capitalised
// segment, owners from there up to the last segment, which is the type.
std::optional<KotlinTypeRef> resolve_through_import(KotlinResolver& resolver, const KotlinImport& import) {
  const std::vector<std::string> segments = split_dots(import.path);
  // With "app.ui.Outer.Inner" the first capitalised segment is number 2, giving package "app.ui",
  // owners {Outer} and type Inner. Without a capitalised segment the last one is the type and all
  // before it the package.
  size_t first_type = segments.size() - 1;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (begins_with_uppercase(segments[i])) {
      first_type = i;
      break;
    }
  }
  const std::string& type_name = segments.back();
  const std::vector<std::string> owners(segments.begin() + static_cast<ptrdiff_t>(first_type), segments.end() - 1);
  // Candidates are looked up by the declared name, not the alias: for "app.ui.Button as B" the
  // index is asked for "Button".
  return find_declaring_file(resolver, candidates_for(resolver, type_name), dotted(std::span(segments).first(first_type)),
                             type_name, owners);
}

// Supertypes are compared before the walk goes deeper, so a target exactly kMaxSupertypeDepth
// steps away is still found. No visited set is kept; the depth limit is what ends a cycle of
// supertypes.
bool is_subtype_at(KotlinResolver& resolver, const KotlinTypeRef& type, const KotlinTypeRef& target, int depth) {
  if (depth >= kMaxSupertypeDepth || type.path.empty()) return false;
  SharedKotlinFacts facts = facts_for_path(resolver, type.path);
  if (!facts) return false;
  for (const std::string& supertype : supertypes_of(*facts, type.name)) {
    std::optional<KotlinTypeRef> resolved = resolve_type_name(resolver, type.path, *facts, supertype);
    if (!resolved) {
      // A supertype that resolves to no file can match only by its text, and only a target that is
      // itself known by text alone.
      if (target.path.empty() && supertype == target.name) return true;
      continue;
    }
    if (*resolved == target || is_subtype_at(resolver, *resolved, target, depth + 1)) return true;
  }
  return false;
}

// Goes depth first in the order the supertypes are declared: everything above the first supertype
// is searched before the second one is looked at.
std::optional<MemberHit> member_at(KotlinResolver& resolver, const KotlinTypeRef& owner, const std::string& name,
                                   int depth) {
  if (depth >= kMaxSupertypeDepth || owner.path.empty()) return std::nullopt;
  SharedKotlinFacts facts = facts_for_path(resolver, owner.path);
  if (!facts) return std::nullopt;
  // Members carry the full chain of enclosing types, so for Inner in Outer the chain must equal
  // {Outer, Inner}; this keeps out members of other types in the same file. Among overloads the
  // first declared is returned.
  std::vector<std::string> member_owners = owner.owners;
  member_owners.push_back(owner.name);
  for (const KotlinDeclaration& d : facts->declarations) {
    if (d.name == name && d.owners == member_owners && !facts::kotlin::is_type_declaration_kind(d.kind))
      return MemberHit{owner.path, d};
  }
  for (const std::string& supertype : supertypes_of(*facts, owner.name)) {
    std::optional<KotlinTypeRef> resolved = resolve_type_name(resolver, owner.path, *facts, supertype);
    if (!resolved) continue;
    if (auto hit = member_at(resolver, *resolved, name, depth + 1)) return hit;
  }
  return std::nullopt;
}

}  // namespace

// A keyword that ends the line names nothing, hence the bound of one less than the word count.
// "data class Point(val x: Int)" gives just "Point".
std::vector<std::string> declared_names(std::string_view line) {
  const std::vector<std::string_view> words = words_of(line);
  std::vector<std::string> names;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!is_declaring_keyword(words[i])) continue;
    const std::string_view name = without_backticks(words[i + 1]);
    if (!name.empty()) names.emplace_back(name);
    ++i;  // the scan goes on after the name
  }
  return names;
}

void grep_declarations(KotlinResolver& resolver) {
  std::optional<std::string> revision;
  if (resolver.source) revision = resolver.source->revision;
  std::vector<std::string> args = {"grep", "-n", "-z", "-I", "-E", "-e", std::string(kDeclarationLinePattern)};
  // The revision has to stand before "--", since git reads whatever follows that as paths.
  if (revision) args.push_back(*revision);
  args.insert(args.end(), {"--", "*.kt", "*.kts"});

  std::unordered_map<std::string, std::vector<std::string>> index;
  if (auto searched = sanitize::run_grep(resolver.root, args, revision); searched.ok()) {
    for (const sanitize::GrepHit& hit : searched.value().hits) {
      for (const std::string& name : declared_names(hit.text)) add_candidate(index[name], hit.path);
    }
  }
  // Marks the index as built even when the search failed or found nothing. It hides no real entry,
  // because declared_names never gives an empty name.
  index[std::string()] = {};
  resolver.declaration_index = std::move(index);
}

void index_shared_declarations(KotlinResolver& resolver) {
  if (!resolver.shared) return grep_declarations(resolver);
  // Held through the whole search, so that a second resolver finds the result instead of starting
  // its own. Each resolver then works on its own copy and needs no lock for lookups; the result of
  // a failed search is shared in the same way.
  std::lock_guard lock(resolver.shared->index_mutex);
  std::optional<DeclarationIndex>& shared = resolver.shared->declaration_index;
  if (shared) {
    resolver.declaration_index = *shared;
    return;
  }
  grep_declarations(resolver);
  shared = resolver.declaration_index;
}

// Candidates are tried in index order and the first match wins; one without facts is passed over.
std::optional<KotlinTypeRef> find_declaring_file(KotlinResolver& resolver, const std::vector<std::string>& candidates,
                                                 const std::string& package, const std::string& name,
                                                 const std::vector<std::string>& owners) {
  for (const std::string& candidate : candidates) {
    SharedKotlinFacts facts = facts_for_path(resolver, candidate);
    if (!facts || facts->package.value_or(std::string()) != package) continue;
    for (const KotlinDeclaration& d : facts->declarations) {
      if (facts::kotlin::is_type_declaration_kind(d.kind) && d.name == name && d.owners == owners)
        return KotlinTypeRef{candidate, d.name, d.owners};
    }
  }
  return std::nullopt;
}

std::optional<KotlinTypeRef> resolve_type_name(KotlinResolver& resolver, const std::string& path,
                                               const KotlinFacts& facts, const std::string& name) {
  const KotlinDeclaration* own = nullptr;
  for (const KotlinDeclaration& d : facts.declarations) {
    if (!facts::kotlin::is_type_declaration_kind(d.kind) || d.name != name) continue;
    // The least nested type wins, and the first one on a tie: with both Outer.State and a
    // top-level State in the file, "State" means the top-level one.
    if (own == nullptr || d.owners.size() < own->owners.size()) own = &d;
  }
  if (own != nullptr) return KotlinTypeRef{path, name, own->owners};

  for (const KotlinImport& import : facts.imports) {
    // Returns even when the import leads to no known file: falling through could bind the name to
    // a type of the same name in the package, which the import hides.
    if (!import.wildcard && visible_name(import) == name) return resolve_through_import(resolver, import);
  }

  const std::vector<std::string> candidates = candidates_for(resolver, name);
  // The empty owners list limits the package and wildcard steps to top-level types. The package
  // comes first, so it wins over a wildcard import offering the same name.
  if (auto same_package = find_declaring_file(resolver, candidates, facts.package.value_or(std::string()), name, {}))
    return same_package;
  for (const KotlinImport& import : facts.imports) {
    if (!import.wildcard) continue;
    if (auto found = find_declaring_file(resolver, candidates, import.path, name, {})) return found;
  }
  return std::nullopt;
}

KotlinTypeRef type_from_text(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                             const std::string& text) {
  if (auto resolved = resolve_type_name(resolver, path, facts, text)) return std::move(*resolved);
  // With an empty path this type has no supertypes or members to walk, but it can still be the
  // target of is_subtype by name.
  return KotlinTypeRef{std::string(), text, {}};
}

bool is_subtype(KotlinResolver& resolver, const KotlinTypeRef& type, const KotlinTypeRef& target) {
  return is_subtype_at(resolver, type, target, 0);
}

std::optional<MemberHit> resolve_member_in_supertypes(KotlinResolver& resolver, const KotlinTypeRef& owner,
                                                      const std::string& name) {
  return member_at(resolver, owner, name, 0);
}

// The result refers into `facts`, or to a static empty list, so `facts` must stay alive while it
// is used.
const std::vector<std::string>& supertypes_of(const KotlinFacts& facts, std::string_view name) {
  static const std::vector<std::string> kNone;
  for (const auto& type : facts.types) {
    if (type.name == name) return type.supertypes;
  }
  return kNone;
}

bool begins_with_uppercase(std::string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  return util::is_uppercase(util::next_code_point(name, i));
}

// No segments give the empty string, which stands for a file without a package in
// find_declaring_file.
std::string dotted(std::span<const std::string> segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) out.append(i > 0 ? "." : "").append(segments[i]);
  return out;
}

std::string_view last_dotted_segment(std::string_view path) {
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// Returns a view into the import, which must outlive it.
std::string_view visible_name(const KotlinImport& import) {
  return import.alias ? std::string_view(*import.alias) : last_dotted_segment(import.path);
}

}  // namespace tavolin::kotlin_bindings
