/*
 * Turns one syntax node into the name uses it carries. The entry point at the end picks a helper
 * by the node's type; the helper finds the node of the used name, works out what stands before it,
 * and hands both to push_reference with a kind. No state is kept between calls, so the rules have
 * to agree on who reports a name: the callee of `foo()` comes from the call, the member of `a.foo`
 * from the navigation, and the bare-name rule declines both.
 */
#include "facts/kotlin/use_sites.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "facts/kotlin/node_ops.hpp"
#include "parsers/ts_node.hpp"

namespace tavolin::facts::kotlin {

namespace {

namespace ts = parsers::ts;

using Kind = KotlinReferenceKind;

// Copies the text so that a reference can own it. A missing text stays missing instead of turning
// into an empty name.
std::optional<std::string> text_of(TSNode node, std::string_view source) {
  auto text = node_text(node, source);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Leaves the path field empty; path_receiver and add_user_type are the ones that fill it.
KotlinReceiver receiver_of(KotlinReceiverKind kind, std::string text = {}) { return {kind, std::move(text), {}}; }

// Compares nodes, not texts, so in `f(a = a)` the label and the value are told apart.
bool is_first_named_child(TSNode node, TSNode parent) {
  TSNode first = ts_node_named_child(parent, 0);
  return !ts_node_is_null(first) && ts_node_eq(first, node);
}

// The member of a navigation: `.name` after the receiver.
std::optional<TSNode> navigation_member(TSNode navigation) {
  auto suffix = child_of_kind(navigation, "navigation_suffix");
  return suffix ? child_of_kind(*suffix, "simple_identifier") : std::nullopt;
}

// `a.b.foo` gives the path a, b for the receiver `a.b`.
KotlinReceiver path_receiver(TSNode receiver, std::string_view source) {
  // Names are gathered from right to left. For `a.b.foo` the receiver node is `a.b`: b is pushed
  // first, then a, and the final reverse gives a, b.
  std::vector<std::string> reversed;
  TSNode x = receiver;
  while (true) {
    auto member = navigation_member(x);
    auto member_text = member ? text_of(*member, source) : std::nullopt;
    // One step without a readable name gives up the whole path, since a path with a gap would name
    // something else.
    if (!member_text) return receiver_of(KotlinReceiverKind::Other);
    reversed.push_back(std::move(*member_text));
    TSNode y = ts_node_named_child(x, 0);
    if (ts_node_is_null(y)) return receiver_of(KotlinReceiverKind::Other);
    const std::string_view type = ts::type_of(y);
    // A longer chain nests in its first child, so each turn goes one level down and the loop ends
    // at the chain's head.
    if (type == "navigation_expression") {
      x = y;
      continue;
    }
    if (type == "simple_identifier") {
      auto head = text_of(y, source);
      if (!head) return receiver_of(KotlinReceiverKind::Other);
      reversed.push_back(std::move(*head));
    } else if (type == "this_expression") {
      // `this.a.foo` gives the path this, a. A plain `this.foo` does not come here, as
      // navigation_receiver answers it with This.
      reversed.push_back("this");
    } else {
      // A chain that starts with something else, as in `f().a.foo`, drops the members gathered so
      // far.
      return receiver_of(KotlinReceiverKind::Other);
    }
    std::reverse(reversed.begin(), reversed.end());
    return {KotlinReceiverKind::Path, {}, std::move(reversed)};
  }
}

// Sorts the part before the member by its node type: `x.foo` gives Name with x, `make().foo` gives
// CallResult with make, and `a.b.foo` goes on to path_receiver. Types without a rule here, such as
// literals, become Other.
KotlinReceiver navigation_receiver(TSNode navigation, std::string_view source) {
  TSNode r = ts_node_named_child(navigation, 0);
  if (ts_node_is_null(r)) return receiver_of(KotlinReceiverKind::None);
  const std::string_view type = ts::type_of(r);
  if (type == "simple_identifier" || type == "type_identifier") {
    auto text = text_of(r, source);
    return text ? receiver_of(KotlinReceiverKind::Name, std::move(*text)) : receiver_of(KotlinReceiverKind::Other);
  }
  if (type == "this_expression") return receiver_of(KotlinReceiverKind::This);
  if (type == "call_expression") {
    // The callee's name is kept when it is bare. In `a.make().foo` the callee is itself a
    // navigation, so the receiver is Other.
    TSNode callee = ts_node_named_child(r, 0);
    if (!ts_node_is_null(callee) && ts::type_of(callee) == "simple_identifier") {
      if (auto text = text_of(callee, source)) return receiver_of(KotlinReceiverKind::CallResult, std::move(*text));
    }
    return receiver_of(KotlinReceiverKind::Other);
  }
  if (type == "navigation_expression") return path_receiver(r, source);
  return receiver_of(KotlinReceiverKind::Other);
}

void add_navigation(std::vector<KotlinReference>& refs, TSNode node, std::span<const TSNode> ancestors,
                    std::string_view source) {
  auto member = navigation_member(node);
  // An assignment target that is a plain name, as in `x = 1`, has no suffix and leaves here; the
  // bare-name rule records it.
  if (!member) return;
  // In `a.foo()` the navigation is the first named child of the call, so foo is a Call. In
  // `g(a.foo)` its parent is an argument, so foo is a Value.
  const bool called = !ancestors.empty() && ts::type_of(ancestors.back()) == "call_expression" &&
                      is_first_named_child(node, ancestors.back());
  push_reference(refs, text_of(*member, source), called ? Kind::Call : Kind::Value, navigation_receiver(node, source),
                 *member);
}

// `Foo::bar` records the receiver part as a value and `bar` as a callable reference.
void add_callable_reference(std::vector<KotlinReference>& refs, TSNode node, std::string_view source) {
  std::vector<TSNode> children;
  ts::Children walk(node);
  while (walk.next()) children.push_back(walk.node());
  if (children.empty()) return;
  KotlinReceiver receiver = receiver_of(KotlinReceiverKind::None);
  TSNode first = children.front();
  // The children include the `::` token. `::bar` starts with it and so has no receiver part to
  // record.
  if (children.size() >= 2 && ts::type_of(first) != "::") {
    auto receiver_text = text_of(first, source);
    push_reference(refs, receiver_text, Kind::Value, receiver_of(KotlinReceiverKind::None), first);
    // The text is moved from here, so the push above has to come first.
    if (receiver_text) receiver = receiver_of(KotlinReceiverKind::Name, std::move(*receiver_text));
  }
  push_reference(refs, text_of(children.back(), source), Kind::CallableReference, std::move(receiver), children.back());
}

void add_call(std::vector<KotlinReference>& refs, TSNode node, std::string_view source) {
  TSNode callee = ts_node_named_child(node, 0);
  // The callee of `a.foo()` is a navigation, which add_navigation records as a Call; taking it
  // here too would record the call twice.
  if (ts_node_is_null(callee) || ts::type_of(callee) != "simple_identifier") return;
  push_reference(refs, text_of(callee, source), Kind::Call, receiver_of(KotlinReceiverKind::None), callee);
}

// Under these parents the position of the name does not matter. The call is left out because
// add_call reports its callee, and the parents where position decides are handled in
// identifier_is_value.
constexpr std::string_view kValueParents[] = {
    "type_test", "statements", "assignment", "range_test", "when_subject", "as_expression", "if_expression",
    "function_body", "when_condition", "jump_expression", "indexing_suffix", "elvis_expression", "infix_expression",
    "range_expression", "check_expression", "prefix_expression", "property_delegate", "postfix_expression",
    "collection_literal", "additive_expression", "equality_expression", "indexing_expression", "explicit_delegation",
    "property_declaration", "comparison_expression", "conjunction_expression", "disjunction_expression",
    "control_structure_body", "interpolated_expression", "parenthesized_expression", "multiplicative_expression"};

// A bare name is a value where its parent makes it one: not a callee, a member
// after a dot, or the label of a named argument.
bool identifier_is_value(TSNode node, TSNode parent) {
  const std::string_view type = ts::type_of(parent);
  if (ts::is_one_of(type, kValueParents)) return true;
  if (type == "value_argument") {
    // `f(x)` has one named child, so x is a value. In `f(size = x)` size is the first of two and
    // counts as the label, while x is not first and counts as a value.
    return !(is_first_named_child(node, parent) && ts_node_named_child_count(parent) >= 2);
  }
  if (type == "navigation_expression" || type == "directly_assignable_expression") {
    return is_first_named_child(node, parent);
  }
  return false;
}

void add_user_type(std::vector<KotlinReference>& refs, TSNode node, std::string_view source) {
  std::vector<TSNode> identifiers;
  ts::Children walk(node);
  while (walk.next()) {
    // Looks at direct children, so names inside type arguments do not become part of this type's
    // path.
    if (ts::type_of(walk.node()) == "type_identifier") identifiers.push_back(walk.node());
  }
  if (identifiers.empty()) return;
  KotlinReceiver receiver = receiver_of(KotlinReceiverKind::None);
  if (identifiers.size() >= 2) {
    receiver.kind = KotlinReceiverKind::Path;
    // Stops before the last identifier, which is the used name itself: `A.B.C` gives the path A, B
    // and the name C.
    for (size_t i = 0; i + 1 < identifiers.size(); ++i) {
      if (auto text = text_of(identifiers[i], source)) receiver.path.push_back(std::move(*text));
    }
  }
  push_reference(refs, text_of(identifiers.back(), source), Kind::Type, std::move(receiver), identifiers.back());
}

}  // namespace

void add_use_sites(std::vector<KotlinReference>& references, TSNode node, std::span<const TSNode> ancestors,
                   std::string_view source) {
  const std::string_view type = ts::type_of(node);
  if (type == "interpolated_identifier") {
    push_reference(references, text_of(node, source), Kind::Value, receiver_of(KotlinReceiverKind::None), node);
  } else if (type == "navigation_expression" || type == "directly_assignable_expression") {
    add_navigation(references, node, ancestors, source);
  } else if (type == "callable_reference") {
    add_callable_reference(references, node, source);
  } else if (type == "call_expression") {
    add_call(references, node, source);
  } else if (type == "simple_identifier") {
    // The root has no parent to judge the name by, so nothing is recorded there.
    if (!ancestors.empty() && identifier_is_value(node, ancestors.back())) {
      push_reference(references, text_of(node, source), Kind::Value, receiver_of(KotlinReceiverKind::None), node);
    }
  } else if (type == "user_type") {
    add_user_type(references, node, source);
  }
}

}  // namespace tavolin::facts::kotlin
