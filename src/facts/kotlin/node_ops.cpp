/*
 * Answers questions about single tree-sitter nodes from their kinds, children and source bytes,
 * and keeps no state between calls. Text is read through node_text, where invalid UTF-8 becomes a
 * missing value that callers turn into a missing name, type or call, or a default; normalized_text
 * decodes lossily instead. Type names are found in two steps: first the type node, then the last
 * identifier directly inside it. push_local and push_reference turn such results into entries of
 * the fact lists and drop those without a name.
 */
#include "facts/kotlin/node_ops.hpp"

#include <algorithm>

#include "parsers/ts_node.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::facts::kotlin {
namespace {

namespace ts = parsers::ts;

// Strips whole runs of backticks at both ends and leaves inner ones; text made only of backticks
// becomes empty.
std::string strip_backticks(std::string_view text) {
  while (text.starts_with('`')) text.remove_prefix(1);
  while (text.ends_with('`')) text.remove_suffix(1);
  return std::string(text);
}

DeclarationEnd end_of(TSNode node) { return {ts::end_line(node), ts_node_end_byte(node)}; }

std::optional<std::string> owned_text(TSNode node, std::string_view source) {
  auto text = node_text(node, source);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool is_type_child(TSNode child) {
  std::string_view type = ts::type_of(child);
  return type == "user_type" || type == "nullable_type";
}

// The last direct type identifier of a user type: `Foo` of `a.b.Foo<X>`.
std::optional<std::string> last_type_identifier(TSNode user_type, std::string_view source) {
  // Each match overwrites the one before, so the qualifiers lose to the final name. Only direct
  // children are looked at, which keeps type arguments deeper in the tree out.
  std::optional<TSNode> last;
  ts::Children children(user_type);
  while (children.next()) {
    if (ts::type_of(children.node()) == "type_identifier") last = children.node();
  }
  return last ? owned_text(*last, source) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> node_text(TSNode node, std::string_view source) {
  std::string_view text = ts::text_of(node, source);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<TSNode> child_of_kind(TSNode node, std::string_view kind) {
  return ts::find_child(node, [kind](TSNode child) { return ts::type_of(child) == kind; });
}

// An unreadable modifier is treated like an absent one, so neither is mistaken for an explicit
// `public`.
KotlinVisibility visibility_of(TSNode modifiers, std::string_view source) {
  auto modifier = child_of_kind(modifiers, "visibility_modifier");
  if (!modifier) return KotlinVisibility::Unspecified;
  auto text = node_text(*modifier, source);
  if (!text) return KotlinVisibility::Unspecified;
  std::string_view word = util::trim_white(*text);
  if (word == "private") return KotlinVisibility::Private;
  if (word == "protected") return KotlinVisibility::Protected;
  if (word == "internal") return KotlinVisibility::Internal;
  // Reached by `public` and by any other word not tested above.
  return KotlinVisibility::Public;
}

// Compares whole pieces, so "in" is not found in "inline". For "override inline" the space at 8
// closes the piece [0, 8), the next piece starts at 9, and "inline" is compared after the loop
// because no separator follows it.
bool has_word(TSNode node, std::string_view source, std::string_view word) {
  auto text = node_text(node, source);
  if (!text) return false;
  size_t piece_start = 0;
  size_t i = 0;
  while (i < text->size()) {
    // next_code_point moves i past the character, so its start is kept here; the piece ends before
    // the separator and the next begins after it, however many bytes it takes.
    const size_t at = i;
    if (util::is_alphabetic_or_numeric(util::next_code_point(*text, i))) continue;
    if (text->substr(piece_start, at - piece_start) == word) return true;
    piece_start = i;
  }
  return text->substr(piece_start) == word;
}

// Walks with its own stack rather than by recursion, so deep nesting does not use up the call
// stack.
std::optional<std::string> user_type_name(TSNode node, std::string_view source) {
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    TSNode current = stack.back();
    stack.pop_back();
    // The first user type settles the answer: if it has no readable identifier the result is none,
    // and later ones are not tried.
    if (ts::type_of(current) == "user_type") return last_type_identifier(current, source);
    std::vector<TSNode> children;
    ts::Children walk(current);
    while (walk.next()) children.push_back(walk.node());
    // Pushed in reverse so that the first child is popped first, which makes the walk pre-order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return std::nullopt;
}

// Only direct children are candidates, but the chosen one is searched in depth, so the nullable
// `Foo?` gives `Foo`.
std::optional<std::string> type_name_of(TSNode node, std::string_view source) {
  auto type = ts::find_child(node, is_type_child);
  return type ? user_type_name(*type, source) : std::nullopt;
}

std::optional<std::string> declared_type(TSNode node, std::string_view source) {
  std::string_view type = ts::type_of(node);
  if (type == "property_declaration") {
    auto variable = child_of_kind(node, "variable_declaration");
    return variable ? type_name_of(*variable, source) : std::nullopt;
  }
  if (type == "function_declaration") return type_name_of(node, source);
  return std::nullopt;
}

// The name is searched for below each annotation node, so one with arguments is found too; an
// annotation without a readable name is left out.
std::vector<std::string> annotation_names(TSNode modifiers, std::string_view source) {
  std::vector<std::string> names;
  ts::Children children(modifiers);
  while (children.next()) {
    if (ts::type_of(children.node()) != "annotation") continue;
    if (auto name = user_type_name(children.node(), source)) names.push_back(std::move(*name));
  }
  return names;
}

// For `val r = repo.load(id)` the node after `=` is a call whose callee is a navigation
// expression, giving name "load" and receiver "repo"; `Foo()` gives "Foo" without a receiver. In
// `a.b.c()` the receiver is itself a navigation expression, not a plain identifier, so the result
// is none.
std::optional<KotlinInitCall> initializer_call(TSNode node, std::string_view source) {
  if (ts::type_of(node) != "property_declaration") return std::nullopt;
  std::optional<TSNode> after_equals;
  bool seen_equals = false;
  ts::Children children(node);
  while (children.next()) {
    if (seen_equals) {
      after_equals = children.node();
      break;
    }
    // Set while passing the `=` token, so the next turn of the loop takes the child directly after
    // it, whatever its kind.
    seen_equals = ts::type_of(children.node()) == "=";
  }
  if (!after_equals || ts::type_of(*after_equals) != "call_expression") return std::nullopt;
  TSNode callee = ts_node_named_child(*after_equals, 0);
  if (ts_node_is_null(callee)) return std::nullopt;
  std::string_view callee_type = ts::type_of(callee);
  if (callee_type == "simple_identifier") {
    auto name = owned_text(callee, source);
    return name ? std::optional<KotlinInitCall>(KotlinInitCall{std::move(*name), std::nullopt}) : std::nullopt;
  }
  if (callee_type != "navigation_expression") return std::nullopt;
  TSNode receiver = ts_node_named_child(callee, 0);
  if (ts_node_is_null(receiver) || ts::type_of(receiver) != "simple_identifier") return std::nullopt;
  auto suffix = child_of_kind(callee, "navigation_suffix");
  auto member = suffix ? child_of_kind(*suffix, "simple_identifier") : std::nullopt;
  if (!member) return std::nullopt;
  auto member_text = owned_text(*member, source);
  auto receiver_text = owned_text(receiver, source);
  if (!member_text || !receiver_text) return std::nullopt;
  return KotlinInitCall{std::move(*member_text), std::move(*receiver_text)};
}

// A piece that is not valid UTF-8 is skipped together with its dot, so the result has no gap for
// it.
std::string dotted_name(TSNode identifier, std::string_view source) {
  std::string out;
  bool first = true;
  ts::Children children(identifier);
  while (children.next()) {
    if (ts::type_of(children.node()) != "simple_identifier") continue;
    auto text = node_text(children.node(), source);
    if (!text) continue;
    if (!first) out += '.';
    out += strip_backticks(*text);
    first = false;
  }
  return out;
}

std::string normalized_text(std::string_view source, uint64_t start, uint64_t end) {
  // The end is clamped first and the start then to the end, so substr cannot go out of range: with
  // 10 bytes of source, 20 to 30 becomes the empty range 10 to 10.
  end = std::min<uint64_t>(end, source.size());
  start = std::min<uint64_t>(start, end);
  const std::string decoded = util::lossy_utf8(source.substr(start, end - start));
  std::string out;
  std::string_view rest = decoded;
  while (true) {
    rest = util::trim_white_start(rest);
    if (rest.empty()) break;
    size_t i = 0;
    // Stands when no whitespace follows, so the last word runs to the end of the text.
    size_t piece_end = rest.size();
    while (i < rest.size()) {
      size_t at = i;
      if (util::is_white_space(util::next_code_point(rest, i))) {
        piece_end = at;
        break;
      }
    }
    if (!out.empty()) out += ' ';
    out.append(rest.substr(0, piece_end));
    rest.remove_prefix(piece_end);
  }
  return out;
}

// The local counts as visible from the first byte of its scope, and its initialiser is left unset.
void push_local(std::vector<KotlinLocal>& locals, TSNode node, std::string_view source, ByteRange scope) {
  auto name = simple_name(node, source);
  if (!name) return;
  locals.push_back({std::move(*name), type_name_of(node, source), std::nullopt, scope.first, scope.first, scope.second});
}

// The position recorded is that of the name node, not of the receiver before it. Tree-sitter
// counts rows from 0, hence the added 1.
void push_reference(std::vector<KotlinReference>& references, std::optional<std::string> name,
                    KotlinReferenceKind kind, KotlinReceiver receiver, TSNode name_node) {
  if (!name || name->empty()) return;
  references.push_back(
      {std::move(receiver), std::move(*name), ts_node_start_byte(name_node), ts_node_start_point(name_node).row + 1, kind});
}

// The words returned are string literals, so KotlinDeclaration can keep them as views. Each must
// also stand in kDeclarationKinds in record.cpp, or a declaration of that kind cannot be read back
// from a record.
std::optional<std::string_view> declaration_kind(TSNode node) {
  std::string_view type = ts::type_of(node);
  if (type == "type_alias") return "typealias";
  if (type == "companion_object") return "companion";
  if (type == "class_declaration") {
    // Classes and interfaces share one node kind; only the keyword, an anonymous child, tells them
    // apart.
    bool is_interface = ts::find_child(node, [](TSNode child) {
                          return !ts_node_is_named(child) && ts::type_of(child) == "interface";
                        }).has_value();
    return is_interface ? "interface" : "class";
  }
  if (type == "object_declaration") return "object";
  if (type == "function_declaration") return "fun";
  if (type == "property_declaration") return "property";
  if (type == "secondary_constructor") return "constructor";
  return std::nullopt;
}

// The nearest deciding ancestor wins, so the span, which is root first, is read backwards. A
// method of a class declared inside a function meets class_body before function_body and is not
// local; a `val` directly in that function is.
bool is_local_declaration(std::span<const TSNode> ancestors) {
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    std::string_view type = ts::type_of(*it);
    if (type == "enum_class_body" || type == "source_file" || type == "class_body") return false;
    if (type == "lambda_literal" || type == "anonymous_initializer" || type == "secondary_constructor" ||
        type == "getter" || type == "setter" || type == "function_body") {
      return true;
    }
  }
  return false;
}

// Looks at direct children only, so an identifier nested deeper, as in a property's variable,
// needs the caller to step down first.
std::optional<std::string> simple_name(TSNode node, std::string_view source) {
  std::optional<TSNode> name = ts::find_child(node, [](TSNode child) {
    std::string_view type = ts::type_of(child);
    return type == "simple_identifier" || type == "type_identifier";
  });
  if (!name) return std::nullopt;
  std::optional<std::string_view> text = node_text(*name, source);
  if (!text) return std::nullopt;
  return strip_backticks(*text);
}

// The ancestors matter only for a secondary constructor, which has no name of its own and takes
// that of the nearest class or object above it.
std::optional<std::string> declaration_name(TSNode node, std::string_view source, std::span<const TSNode> ancestors) {
  std::string_view type = ts::type_of(node);
  if (type == "companion_object") {
    std::optional<std::string> name = simple_name(node, source);
    return name ? name : std::optional<std::string>("Companion");
  }
  if (type == "property_declaration") {
    std::optional<TSNode> variable =
        ts::find_child(node, [](TSNode child) { return ts::type_of(child) == "variable_declaration"; });
    return variable ? simple_name(*variable, source) : std::nullopt;
  }
  if (type == "secondary_constructor") {
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      std::string_view owner = ts::type_of(*it);
      if (owner == "class_declaration" || owner == "object_declaration") return simple_name(*it, source);
    }
    return std::nullopt;
  }
  return simple_name(node, source);
}

DeclarationEnd declaration_end(TSNode node, const TSTreeCursor* at_node) {
  DeclarationEnd end = end_of(node);
  if (at_node == nullptr || ts::type_of(node) != "property_declaration") return end;
  // Works on a copy so that the caller's cursor stays on the node; the copy owns memory and must
  // be deleted, so the loop is left by break, not by return.
  TSTreeCursor cursor = ts_tree_cursor_copy(at_node);
  while (ts_tree_cursor_goto_next_sibling(&cursor)) {
    TSNode sibling = ts_tree_cursor_current_node(&cursor);
    // Anonymous tokens between the accessors are stepped over; the first named sibling of another
    // kind ends the search.
    if (!ts_node_is_named(sibling)) continue;
    std::string_view type = ts::type_of(sibling);
    if (type != "getter" && type != "setter") break;
    end = end_of(sibling);
  }
  ts_tree_cursor_delete(&cursor);
  return end;
}

}  // namespace tavolin::facts::kotlin
