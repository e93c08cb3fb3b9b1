/*
 * Infers the Kotlin type that a name, call or member path has at a byte position, using parsed
 * facts alone. A reference enters through type_of_receiver, which types the head of the expression
 * and then walks any further members one by one. Names, members and properties call each other in
 * a circle: a name may lead to a property, whose initialising call has a receiver name to type in
 * turn. The resolver's inference_depth is the shared state that ends this circle. A step that
 * finds nothing returns an empty optional, which callers pass on or answer with their next
 * candidate.
 */
#include "kotlin_bindings/receivers.hpp"

#include <algorithm>

#include "kotlin_bindings/declarations.hpp"

namespace tavolin::kotlin_bindings {

using facts::kotlin::KotlinDeclaration;
using facts::kotlin::KotlinFacts;
using facts::kotlin::KotlinReceiverKind;
using facts::kotlin::SharedKotlinFacts;

namespace {

// The span is half-open: a declaration from 10 to 20 holds positions 10 to 19.
bool holds(const KotlinDeclaration& d, uint64_t position) { return d.start_byte <= position && d.end_byte > position; }

bool encloses_receivers(std::string_view kind) {
  return kind == "class" || kind == "object" || kind == "interface" || kind == "companion";
}

// The lengths are unsigned, so a span whose end is not past its start counts as 0 instead of
// wrapping to a huge value.
uint64_t span_length(const KotlinDeclaration& d) { return d.end_byte > d.start_byte ? d.end_byte - d.start_byte : 0; }

// Takes the first match in declaration order. The pointer refers into `facts`, which must outlive
// its use.
const KotlinDeclaration* top_level(const KotlinFacts& facts, std::string_view kind, std::string_view name) {
  for (const KotlinDeclaration& d : facts.declarations) {
    if (d.kind == kind && d.owners.empty() && d.name == name) return &d;
  }
  return nullptr;
}

// The declared return type of a function hit, resolved in the function's file.
std::optional<KotlinTypeRef> return_type(KotlinResolver& resolver, const std::string& path,
                                         const KotlinDeclaration& function) {
  // Only a written return type counts; a function body is not examined, so `fun f() = g()` yields
  // nothing.
  if (function.kind != "fun" || !function.type_name) return std::nullopt;
  SharedKotlinFacts facts = facts_for_path(resolver, path);
  if (!facts) return std::nullopt;
  return type_from_text(resolver, path, *facts, *function.type_name);
}

// Increments the resolver's inference depth for the scope.
class InferenceLevel {
 public:
  explicit InferenceLevel(KotlinResolver& resolver) : resolver_(resolver) { ++resolver_.inference_depth; }
  ~InferenceLevel() { --resolver_.inference_depth; }
  // A copy would lower the counter a second time when destroyed.
  InferenceLevel(const InferenceLevel&) = delete;
  InferenceLevel& operator=(const InferenceLevel&) = delete;

 private:
  KotlinResolver& resolver_;
};

}  // namespace

std::vector<KotlinTypeRef> implicit_receivers(const std::string& path, std::span<const KotlinDeclaration> declarations,
                                              uint64_t position) {
  // The first type declaration in list order that holds the position starts the search, so the
  // list has to name an enclosing type before the types nested in it.
  auto outermost = std::find_if(declarations.begin(), declarations.end(), [&](const KotlinDeclaration& d) {
    return facts::kotlin::is_type_declaration_kind(d.kind) && d.kind != "typealias" && holds(d, position);
  });
  if (outermost == declarations.end()) return {};
  std::vector<const KotlinDeclaration*> enclosing = {&*outermost};
  for (auto it = outermost + 1; it != declarations.end(); ++it) {
    if (encloses_receivers(it->kind) && holds(*it, position)) enclosing.push_back(&*it);
  }
  // A smaller span lies deeper, so ascending length puts the innermost type first. Equal lengths
  // keep their declaration order.
  std::stable_sort(enclosing.begin(), enclosing.end(), [](const KotlinDeclaration* a, const KotlinDeclaration* b) {
    return span_length(*a) < span_length(*b);
  });
  std::vector<KotlinTypeRef> receivers;
  for (const KotlinDeclaration* d : enclosing) {
    receivers.push_back({path, d->name, d->owners});
    // A type that is not inner has no instance of its surrounding type, so it is the last receiver
    // added. With Outer at 0-100 and `inner class Inner` at 20-60, position 30 gives Inner, Outer;
    // without `inner` it gives Inner alone.
    if (!d->is_inner) break;
  }
  return receivers;
}

std::optional<KotlinTypeRef> first_implicit_receiver(const std::string& path,
                                                     std::span<const KotlinDeclaration> declarations,
                                                     uint64_t position) {
  std::vector<KotlinTypeRef> receivers = implicit_receivers(path, declarations, position);
  if (receivers.empty()) return std::nullopt;
  return std::move(receivers.front());
}

std::optional<KotlinTypeRef> type_of_receiver(KotlinResolver& resolver, const std::string& path,
                                              const KotlinFacts& facts, uint64_t position,
                                              const facts::kotlin::KotlinReference& reference) {
  const auto& receiver = reference.receiver;
  switch (receiver.kind) {
    case KotlinReceiverKind::Name:
      return type_of_name(resolver, path, facts, receiver.text, position);
    case KotlinReceiverKind::This:
      return first_implicit_receiver(path, facts.declarations, position);
    case KotlinReceiverKind::Path: {
      if (receiver.path.empty()) return std::nullopt;
      std::optional<KotlinTypeRef> type = receiver.path.front() == "this"
                                              ? first_implicit_receiver(path, facts.declarations, position)
                                              : type_of_name(resolver, path, facts, receiver.path.front(), position);
      // Each step replaces the type with that of the next member, so `this.a.b` takes the
      // enclosing type, then the type of a, then of b. The loop stops at the first member that
      // cannot be typed.
      for (size_t i = 1; type && i < receiver.path.size(); ++i)
        type = type_of_member(resolver, *type, receiver.path[i]);
      return type;
    }
    case KotlinReceiverKind::CallResult:
      return type_of_call(resolver, path, facts, receiver.text, position);
    case KotlinReceiverKind::Other:
    case KotlinReceiverKind::None:
      break;
  }
  return std::nullopt;
}

std::optional<KotlinTypeRef> type_of_name(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                                          const std::string& name, uint64_t position) {
  // A local hides members and top-level properties of the same name, so its answer is final even
  // when its type cannot be inferred.
  if (const auto* local = facts::kotlin::innermost_scope(facts.locals, name, position)) {
    // The initialiser is looked up from just before the local becomes visible, so that in `val x =
    // x.copy()` the right-hand x means an outer one. A visible_from of 120 gives 119, and 0 stays
    // 0 instead of wrapping.
    const uint64_t before = local->visible_from > 0 ? local->visible_from - 1 : 0;
    return type_of_property(resolver, path, facts, local->type_name, local->initializer, before);
  }
  // A receiver whose member is absent or cannot be typed is passed over, and the next one outwards
  // is tried.
  for (const KotlinTypeRef& receiver : implicit_receivers(path, facts.declarations, position)) {
    if (auto member = type_of_member(resolver, receiver, name)) return member;
  }
  if (const KotlinDeclaration* property = top_level(facts, "property", name))
    return type_of_property(resolver, path, facts, property->type_name, property->initializer, position);
  // Tried last, so that a capitalised local or property wins over a type of the same name.
  if (begins_with_uppercase(name)) return resolve_type_name(resolver, path, facts, name);
  return std::nullopt;
}

std::optional<KotlinTypeRef> type_of_call(KotlinResolver& resolver, const std::string& path, const KotlinFacts& facts,
                                          const std::string& name, uint64_t position) {
  if (begins_with_uppercase(name)) return resolve_type_name(resolver, path, facts, name);
  for (const KotlinTypeRef& receiver : implicit_receivers(path, facts.declarations, position)) {
    auto hit = resolve_member_in_supertypes(resolver, receiver, name);
    // The nearest function ends the search even if it declares no return type; a hit of another
    // kind, such as a property, does not.
    if (hit && hit->declaration.kind == "fun") return return_type(resolver, hit->path, hit->declaration);
  }
  if (const KotlinDeclaration* function = top_level(facts, "fun", name)) return return_type(resolver, path, *function);
  return std::nullopt;
}

std::optional<KotlinTypeRef> type_of_property(KotlinResolver& resolver, const std::string& path,
                                              const KotlinFacts& facts, const std::optional<std::string>& declared_type,
                                              const std::optional<facts::kotlin::KotlinInitCall>& initializer,
                                              uint64_t position) {
  if (declared_type) return type_from_text(resolver, path, facts, *declared_type);
  if (!initializer) return std::nullopt;
  if (!initializer->receiver) return type_of_call(resolver, path, facts, initializer->name, position);
  // Bounds chains such as `val e = d.x()`, `val d = c.x()` and so on, including those that lead
  // back to themselves. Four nested receivers are followed at depths 0 to 3; a fifth finds depth 4
  // and the whole chain stays untyped.
  if (resolver.inference_depth >= kMaxInferenceDepth) return std::nullopt;
  std::optional<KotlinTypeRef> receiver_type;
  {
    // The level covers only the typing of the receiver name. The lookups after this block run at
    // the caller's depth again.
    InferenceLevel level(resolver);
    receiver_type = type_of_name(resolver, path, facts, *initializer->receiver, position);
  }
  if (!receiver_type) return std::nullopt;
  auto hit = resolve_member_in_supertypes(resolver, *receiver_type, initializer->name);
  if (!hit) return std::nullopt;
  return return_type(resolver, hit->path, hit->declaration);
}

std::optional<KotlinTypeRef> type_of_member(KotlinResolver& resolver, const KotlinTypeRef& owner,
                                            const std::string& name) {
  auto hit = resolve_member_in_supertypes(resolver, owner, name);
  if (!hit || hit->declaration.kind != "property") return std::nullopt;
  // The member may come from a supertype in another file, so its type text and initialiser are
  // read against the facts of the file where it was found.
  SharedKotlinFacts facts = facts_for_path(resolver, hit->path);
  if (!facts) return std::nullopt;
  // Names in the initialiser are looked up from the property's own position, not from where it is
  // used.
  return type_of_property(resolver, hit->path, *facts, hit->declaration.type_name, hit->declaration.initializer,
                          hit->declaration.start_byte);
}

}  // namespace tavolin::kotlin_bindings
