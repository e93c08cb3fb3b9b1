/*
 * Decides whether uses of a name in a Kotlin file mean one given declaration, and gathers the
 * evidence. A range of lines is scanned for references with a fitting name and kind; each is
 * checked for local shadowing and visibility, then handed to the rule for the target's shape: type
 * or constructor, member, extension, or top-level. A rule answers bound, unresolved with a reason,
 * or rejected, and a bound function is finally checked for overloads. Rejected uses leave no trace
 * in the evidence.
 */
#include "kotlin_bindings/binding.hpp"

#include <algorithm>
#include <optional>

#include "pathutil/pathutil.hpp"
#include "kotlin_bindings/declarations.hpp"
#include "kotlin_bindings/gradle.hpp"
#include "kotlin_bindings/receivers.hpp"

namespace tavolin::kotlin_bindings {

using bindings::BindingVerdict;
using facts::kotlin::KotlinDeclaration;
using facts::kotlin::KotlinFacts;
using facts::kotlin::KotlinImport;
using facts::kotlin::KotlinReceiverKind;
using facts::kotlin::KotlinReference;
using facts::kotlin::KotlinReferenceKind;
using facts::kotlin::KotlinVisibility;
using facts::kotlin::SharedKotlinFacts;

namespace {

bool is_type_kind(std::string_view kind) { return facts::kotlin::is_type_declaration_kind(kind); }

// Whether a use of this kind can mean a target of that kind, and with which
// reference-only flag; none when it cannot.
std::optional<bool> reference_only_flag(KotlinReferenceKind use, std::string_view target_kind) {
  // The result has three states: no value turns the pair away, false marks a full use and true a
  // mere reference. Callers must test for a value before reading the flag.
  switch (use) {
    case KotlinReferenceKind::Call:
      // Calling a type's name constructs it, and a property can be called when its value is
      // invocable, so both count as full uses next to functions and constructors.
      if (target_kind == "fun" || target_kind == "constructor" || target_kind == "property" ||
          is_type_kind(target_kind))
        return false;
      return std::nullopt;
    case KotlinReferenceKind::Value:
      if (target_kind == "property") return false;
      if (is_type_kind(target_kind)) return true;
      return std::nullopt;
    case KotlinReferenceKind::Type:
      if (is_type_kind(target_kind) || target_kind == "constructor") return true;
      return std::nullopt;
    // A callable reference can name a function, a constructor or a property, so no target kind is
    // turned away here.
    case KotlinReferenceKind::CallableReference:
      return true;
  }
  return std::nullopt;
}

// Two files that both lack a package compare as equal and so share one.
bool same_package(const KotlinFacts& facts, const KotlinSymbol& target) { return facts.package == target.package; }

bool imports_name_explicitly(const KotlinFacts& facts, std::string_view name) {
  return std::any_of(facts.imports.begin(), facts.imports.end(),
                     [&](const KotlinImport& i) { return !i.wildcard && visible_name(i) == name; });
}

// Private and internal targets are seen only from their file or their module.
bool passes_visibility(KotlinResolver& resolver, const std::string& path, const KotlinSymbol& target) {
  switch (target.declaration.effective_visibility) {
    case KotlinVisibility::Private:
      return path == target.path;
    case KotlinVisibility::Internal: {
      const auto from = module_root(resolver, path);
      const auto to = module_root(resolver, target.path);
      // If just one of the two files has a known module root they cannot be in the same module. If
      // neither has one, the next line lets the use pass.
      if (from.has_value() != to.has_value()) return false;
      return !from || pathutil::comparison_key(*from) == pathutil::comparison_key(*to);
    }
    // The remaining visibilities are not narrowed here; the binding rules decide on them.
    default:
      return true;
  }
}

// Compares the type the use refers to with the type the target stands for. For a constructor that
// is its owner, since the source names the class and not the constructor.
BindingVerdict bind_type(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                         const KotlinReference& use, const KotlinSymbol& target) {
  std::optional<KotlinTypeRef> expected;
  if (target.declaration.kind == "constructor") {
    expected = owner_of(target);
    if (!expected) return BindingVerdict::rejected();
  } else {
    expected = KotlinTypeRef{target.path, target.declaration.name, target.declaration.owners};
  }
  std::optional<KotlinTypeRef> referred;
  switch (use.receiver.kind) {
    case KotlinReceiverKind::Path: {
      std::vector<std::string> segments = use.receiver.path;
      segments.push_back(use.name);
      const bool qualified = dotted(segments) == qualified_name(target);
      // Accepts a nested type written through its direct owner: for Inner declared in Outer,
      // "Outer.Inner" passes because the last receiver segment equals the last owner. Earlier
      // segments are not compared.
      const bool through_owner = !use.receiver.path.empty() && !expected->owners.empty() &&
                                 use.receiver.path.back() == expected->owners.back();
      if (!qualified && !through_owner) return BindingVerdict::rejected();
      // The written path has already identified the target, so no name lookup is made and the
      // comparison below holds by construction.
      referred = expected;
      break;
    }
    case KotlinReceiverKind::None:
      referred = resolve_type_name(resolver, path, facts, use.name);
      if (!referred) return BindingVerdict::rejected();
      break;
    default:
      return BindingVerdict::rejected();
  }
  if (*referred != *expected) return BindingVerdict::rejected();
  // A type in the same file or imported by name is settled without asking about module
  // dependencies.
  if (expected->path == path || imports_name_explicitly(facts, use.name)) return BindingVerdict::bound();
  // Kotlin needs no import inside a package, but the package may be spread over several modules,
  // so the Gradle dependencies between the two files give the verdict.
  if (same_package(facts, target)) return gradle_project_dependencies(resolver, path, target.path);
  return BindingVerdict::bound();
}

// A call whose receiver type is unknown may still mean the member where the
// file could see its owner: same package, the owner's file, or a mention of
// the owner or one of its supertypes.
BindingVerdict unknown_receiver(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                                const KotlinReference& use, const KotlinSymbol& target, const KotlinTypeRef& owner) {
  // Value and type uses are turned away at once; the doubt is kept for kinds such as calls and
  // callable references.
  if (use.kind == KotlinReferenceKind::Value || use.kind == KotlinReferenceKind::Type)
    return BindingVerdict::rejected();
  const auto unresolved = BindingVerdict::unresolved(kReceiverUnresolved);
  if (same_package(facts, target) || path == target.path) return unresolved;
  std::vector<std::string> names = {owner.name};
  // When the target's facts cannot be had, the owner's name alone is searched for. The shared
  // pointer keeps the supertypes list alive while it is copied.
  if (SharedKotlinFacts target_facts = facts_for_path(resolver, target.path)) {
    const auto& supertypes = supertypes_of(*target_facts, owner.name);
    names.insert(names.end(), supertypes.begin(), supertypes.end());
  }
  auto named = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  // Names are compared by their simple form, in references as well as in the last segment of each
  // import path.
  const bool mentioned = std::any_of(facts.references.begin(), facts.references.end(),
                                     [&](const KotlinReference& r) { return named(r.name); }) ||
                         std::any_of(facts.imports.begin(), facts.imports.end(),
                                     [&](const KotlinImport& i) { return named(last_dotted_segment(i.path)); });
  return mentioned ? unresolved : BindingVerdict::rejected();
}

// The class holding the companion object that owns the target, when it is one.
std::optional<KotlinTypeRef> companion_holder(KotlinResolver& resolver, const KotlinSymbol& target) {
  const auto& owners = target.declaration.owners;
  // A companion needs an enclosing class, so its members have at least two owners.
  if (owners.size() < 2) return std::nullopt;
  SharedKotlinFacts facts = facts_for_path(resolver, target.path);
  if (!facts) return std::nullopt;
  // For owners A, B, Companion this is A, B. The holder returned below is then type B with the
  // single owner A.
  const std::vector<std::string> companion_owners(owners.begin(), owners.end() - 1);
  const bool declared =
      std::any_of(facts->declarations.begin(), facts->declarations.end(), [&](const KotlinDeclaration& d) {
        // The declaration's kind is checked rather than the name "Companion", because a companion
        // object may be given a name of its own.
        return d.kind == "companion" && d.name == owners.back() && d.owners == companion_owners;
      });
  if (!declared) return std::nullopt;
  return KotlinTypeRef{target.path, owners[owners.size() - 2],
                       std::vector<std::string>(owners.begin(), owners.end() - 2)};
}

BindingVerdict bind_member(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                           const KotlinReference& use, const KotlinSymbol& target) {
  // Relies on the target having owners, which resolve_reference checks before it picks this rule.
  const KotlinTypeRef owner = *owner_of(target);
  auto reaches = [&](const KotlinTypeRef& type, const KotlinTypeRef& goal) {
    return type == goal || is_subtype(resolver, type, goal);
  };
  std::optional<KotlinTypeRef> receiver_type;
  switch (use.receiver.kind) {
    // An explicit "this" means one receiver, so the outer ones are not tried.
    case KotlinReceiverKind::This:
      receiver_type = first_implicit_receiver(path, facts.declarations, use.start_byte);
      break;
    case KotlinReceiverKind::None: {
      auto receivers = implicit_receivers(path, facts.declarations, use.start_byte);
      if (receivers.empty()) return BindingVerdict::rejected();
      auto fitting =
          std::find_if(receivers.begin(), receivers.end(), [&](const KotlinTypeRef& r) { return reaches(r, owner); });
      // Takes the first implicit receiver in the list that reaches the owner. If none fits, the
      // first one is kept instead of giving up, so that the override check below can still find a
      // possible dispatch.
      receiver_type = fitting != receivers.end() ? *fitting : receivers.front();
      break;
    }
    default:
      receiver_type = type_of_receiver(resolver, path, facts, use.start_byte, use);
  }
  // An unknown type is not a mismatch: the use may still be kept as unresolved if the file could
  // know the owner.
  if (!receiver_type) return unknown_receiver(resolver, path, facts, use, target, owner);
  if (reaches(*receiver_type, owner)) return BindingVerdict::bound();
  // Kotlin lets companion members be used through the class that holds them, so a receiver that
  // reaches the holder counts as well.
  if (auto holder = companion_holder(resolver, target); holder && reaches(*receiver_type, *holder))
    return BindingVerdict::bound();
  // The receiver's type lies above the owner, so the override may or may not run. With Circle
  // overriding area() of Shape, a call on a Shape value may reach Circle's version, which only the
  // runtime type can tell.
  if (target.declaration.is_override && is_subtype(resolver, owner, *receiver_type))
    return BindingVerdict::unresolved(kDispatch);
  return BindingVerdict::rejected();
}

BindingVerdict bind_extension(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                              const KotlinReference& use, const KotlinSymbol& target) {
  // Checked first because an extension has to be in scope whatever its receiver is. An unresolved
  // answer is carried along and returned at the end if the receiver matches.
  const BindingVerdict visibility = name_visibility(resolver, path, facts, use.name, target);
  if (visibility.verdict == bindings::Verdict::Rejected) return visibility;
  // Reads the declared receiver without a test; resolve_reference picks this rule only for targets
  // that have one.
  const KotlinTypeRef extended = type_from_text(resolver, path, facts, *target.declaration.receiver);
  const std::optional<KotlinTypeRef> receiver_type =
      use.receiver.kind == KotlinReceiverKind::None
          ? first_implicit_receiver(path, facts.declarations, use.start_byte)
          : type_of_receiver(resolver, path, facts, use.start_byte, use);
  if (!receiver_type) return BindingVerdict::unresolved(kReceiverUnresolved);
  // Without a path the extended type cannot be compared by file, so its simple name has to be
  // enough. Otherwise the receiver must be that very type or a subtype of it.
  const bool matches = (extended.path.empty() && receiver_type->name == extended.name) || *receiver_type == extended ||
                       is_subtype(resolver, *receiver_type, extended);
  if (!matches) return BindingVerdict::rejected();
  // A member of the receiver's type wins over an extension of the same name.
  if (resolve_member_in_supertypes(resolver, *receiver_type, target.declaration.name))
    return BindingVerdict::rejected();
  return visibility;
}

BindingVerdict bind_top_level(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                              const KotlinReference& use, const KotlinSymbol& target) {
  switch (use.receiver.kind) {
    case KotlinReceiverKind::Path:
      // The receiver must spell the whole package: a function in package a.b is reached by
      // "a.b.f()" but not by "b.f()". A target without a package cannot be reached this way.
      return target.package && dotted(use.receiver.path) == *target.package ? BindingVerdict::bound()
                                                                              : BindingVerdict::rejected();
    case KotlinReceiverKind::None:
      return name_visibility(resolver, path, facts, use.name, target);
    default:
      return BindingVerdict::rejected();
  }
}

// Overloads of a function with the same owners and extension receiver cannot
// be told apart by name.
BindingVerdict check_overloads(KotlinResolver& resolver, BindingVerdict verdict, const KotlinSymbol& target) {
  // This step can only weaken a bound function to unresolved; rejected and unresolved verdicts
  // pass through unchanged.
  if (verdict.verdict != bindings::Verdict::Bound || target.declaration.kind != "fun") return verdict;
  SharedKotlinFacts facts = facts_for_path(resolver, target.path);
  if (!facts) return verdict;
  const auto& t = target.declaration;
  const auto count =
      std::count_if(facts->declarations.begin(), facts->declarations.end(), [&](const KotlinDeclaration& d) {
        // Extensions of different receiver types are not overloads of each other here, since the
        // receiver has already told them apart.
        return d.kind == "fun" && d.name == t.name && d.owners == t.owners && d.receiver == t.receiver;
      });
  // The count includes the target itself, so 2 means one rival: with f(a: Int) and f(a: String) in
  // the file, a call to f stays unresolved.
  return count >= 2 ? BindingVerdict::unresolved(kOverloaded) : verdict;
}

}  // namespace

// Lists the names under which a file may write the target. For a constructor the class name is
// added, and "import a.b.Foo as Bar" adds Bar when a.b.Foo is the target. The original name stays
// in the list beside an alias.
std::vector<std::string> reference_names(std::span<const KotlinImport> imports, const KotlinSymbol& target) {
  std::vector<std::string> names = {target.declaration.name};
  if (target.declaration.kind == "constructor" && !target.declaration.owners.empty())
    names.push_back(target.declaration.owners.back());
  const std::string qualified = qualified_name(target);
  for (const KotlinImport& import : imports) {
    if (import.path == qualified && import.alias) names.push_back(*import.alias);
  }
  return names;
}

bindings::BindingEvidence bind_references(KotlinResolver& resolver, const std::string& path, uint32_t first_line,
                                          uint32_t last_line, const KotlinSymbol& target) {
  bindings::BindingEvidence evidence;
  SharedKotlinFacts facts = facts_for_path(resolver, path);
  // Without facts for the file the evidence stays empty, the same result as for a file with no
  // matching use.
  if (!facts) return evidence;
  const std::vector<std::string> names = reference_names(facts->imports, target);
  const auto& references = facts->references;
  // The binary search needs the references sorted by line. Both first_line and last_line belong to
  // the range.
  auto it = std::partition_point(references.begin(), references.end(),
                                 [&](const KotlinReference& r) { return r.line < first_line; });
  for (; it != references.end() && it->line <= last_line; ++it) {
    const KotlinReference& use = *it;
    // This cheap name test comes first, so that the costlier resolution runs only for references
    // that could mean the target.
    if (std::find(names.begin(), names.end(), use.name) == names.end()) continue;
    // A declaration does not use itself.
    if (path == target.path && use.start_byte >= target.declaration.start_byte &&
        use.start_byte < target.declaration.end_byte)
      continue;
    const std::optional<bool> reference_only = reference_only_flag(use.kind, target.declaration.kind);
    if (!reference_only) continue;
    const BindingVerdict verdict = resolve_reference(resolver, path, *facts, use, target);
    if (verdict.verdict != bindings::Verdict::Rejected)
      bindings::merge_verdict(evidence, verdict, *reference_only, use.line);
  }
  return evidence;
}

BindingVerdict resolve_reference(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                                 const KotlinReference& use, const KotlinSymbol& target) {
  // A local of the same name in scope hides the declaration, but only for a bare name: in "this.x"
  // or "a.x" the receiver decides, so locals are not looked at.
  if (use.receiver.kind == KotlinReceiverKind::None &&
      facts::kotlin::innermost_scope(facts.locals, use.name, use.start_byte) != nullptr)
    return BindingVerdict::rejected();
  if (!passes_visibility(resolver, path, target)) return BindingVerdict::rejected();

  const KotlinDeclaration& declaration = target.declaration;
  BindingVerdict verdict;
  // The order of these tests matters. Nested types and constructors have owners too and must not
  // be taken for plain members, and an extension declared inside a class has both owners and a
  // receiver and goes by the member rule.
  if (is_type_kind(declaration.kind) || declaration.kind == "constructor") {
    verdict = bind_type(resolver, path, facts, use, target);
  } else if (!declaration.owners.empty()) {
    verdict = bind_member(resolver, path, facts, use, target);
  } else if (declaration.receiver) {
    verdict = bind_extension(resolver, path, facts, use, target);
  } else {
    verdict = bind_top_level(resolver, path, facts, use, target);
  }
  return check_overloads(resolver, verdict, target);
}

BindingVerdict name_visibility(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                               const std::string& name, const KotlinSymbol& target) {
  // The first explicit import that brings in the name settles the question, for or against, before
  // the file's own declarations and the package are considered.
  for (const KotlinImport& import : facts.imports) {
    if (import.wildcard || visible_name(import) != name) continue;
    return import.path == qualified_name(target) ? BindingVerdict::bound() : BindingVerdict::rejected();
  }
  if (path == target.path) return BindingVerdict::bound();
  // The target lies in another file at this point, so a top-level declaration of the same name and
  // kind here takes its place. Members have owners and do not hide it.
  const bool hidden =
      std::any_of(facts.declarations.begin(), facts.declarations.end(), [&](const KotlinDeclaration& d) {
        return d.owners.empty() && d.name == name && d.kind == target.declaration.kind;
      });
  if (hidden) return BindingVerdict::rejected();
  if (same_package(facts, target)) return gradle_project_dependencies(resolver, path, target.path);
  // A declaration without a package cannot be imported, so a file that has a package cannot see
  // it.
  if (facts.package && !target.package) return BindingVerdict::rejected();
  // All wildcards are counted, not just the fitting one, because any other might supply the same
  // name.
  size_t wildcards = 0;
  bool through_wildcard = false;
  for (const KotlinImport& import : facts.imports) {
    if (!import.wildcard) continue;
    ++wildcards;
    if (target.package && import.path == *target.package) through_wildcard = true;
  }
  if (!through_wildcard) return BindingVerdict::rejected();
  // For a target in package a, "import a.*" alone binds. With "import b.*" beside it the name
  // could come from b, so the use stays unresolved.
  return wildcards == 1 ? BindingVerdict::bound() : BindingVerdict::unresolved(kWildcardImport);
}

}  // namespace tavolin::kotlin_bindings
