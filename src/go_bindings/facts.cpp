/*
 * Turns the syntax tree of one Go file into its package name, imports, declarations and
 * references. A walk with its own stack visits every named node and carries down the scope of
 * local names, so that each bare or selector use can be marked as local or not. The scope of a
 * function is gathered in full when the walk enters it, before its body is visited. The outer
 * functions read texts, parse them and keep the facts in the resolver's cache by relative path,
 * either one file at a time or many ahead of use.
 */
#include "go_bindings/facts.hpp"

#include <algorithm>
#include <span>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/ts_node.hpp"
#include "resource/run_budget.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::go_bindings {

namespace ts = parsers::ts;

namespace {

// These node types open a scope of their own and end package level for whatever lies beneath them.
constexpr std::string_view kFunctionLike[] = {"function_declaration", "method_declaration", "func_literal"};

bool is_function_like(std::string_view type) { return ts::is_one_of(type, kFunctionLike); }

// A node's text; a node whose bytes are not valid UTF-8 contributes nothing.
std::string node_text(TSNode node, std::string_view text) {
  std::string_view bytes = ts::text_of(node, text);
  return util::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

// No value means the node lacks the field; an empty string means the field is there but its bytes
// were not valid UTF-8.
std::optional<std::string> field_text(TSNode node, std::string_view field, std::string_view text) {
  auto child = ts::field_of(node, field);
  if (!child) return std::nullopt;
  return node_text(*child, text);
}

// The result is a view into the argument, so it must be copied before the string behind it goes
// away.
std::string_view trim_import_quotes(std::string_view path) {
  auto is_quote = [](char c) { return c == '"' || c == '`'; };
  while (!path.empty() && is_quote(path.front())) path.remove_prefix(1);
  while (!path.empty() && is_quote(path.back())) path.remove_suffix(1);
  return path;
}

// The "function" child of a call_expression parent is the called name.
bool is_called(TSNode node, std::span<const TSNode> ancestors) {
  // Only the direct parent counts: in `f(x)` the identifier f is the call's function child, while
  // x sits in the argument list and is not called.
  if (ancestors.empty() || ts::type_of(ancestors.back()) != "call_expression") return false;
  auto function = ts::field_of(ancestors.back(), "function");
  return function && ts_node_eq(*function, node);
}

GoDeclaration declaration_of(std::string name, TSNode node) {
  GoDeclaration declaration;
  declaration.name = std::move(name);
  declaration.start_byte = ts_node_start_byte(node);
  declaration.end_byte = ts_node_end_byte(node);
  declaration.start_line = ts_node_start_point(node).row + 1;
  declaration.end_line = ts_node_end_point(node).row + 1;
  return declaration;
}

// The receiver type's name of a method: receiver list, its first parameter, its type.
std::optional<std::string> method_receiver(TSNode method, std::string_view text) {
  auto receiver = ts::field_of(method, "receiver");
  if (!receiver) return std::nullopt;
  auto parameters = ts::named_children(*receiver);
  if (parameters.empty()) return std::nullopt;
  auto type = ts::field_of(parameters.front(), "type");
  if (!type) return std::nullopt;
  // type_ref strips pointers and type arguments, so `func (s *Server[T]) Run()` goes from pointer
  // to generic type to identifier and gives Server.
  auto ref = type_ref(*type, text);
  if (!ref) return std::nullopt;
  return ref->name;
}

// The key of a keyed literal element (`X` in `Point{X: 1}`) names a field, not a value.
bool is_literal_key(std::span<const TSNode> ancestors) {
  if (ancestors.size() < 2) return false;
  TSNode element = ancestors.back();
  if (ts::type_of(element) != "literal_element") return false;
  if (ts::type_of(ancestors[ancestors.size() - 2]) != "keyed_element") return false;
  // The key is the element with no named sibling before it: in `Point{X: y}` X is left out, and y,
  // which follows it, is still recorded as a use.
  return ts_node_is_null(ts_node_prev_named_sibling(element));
}

// Parents under which an identifier is not recorded by itself. The operand of a selector is kept
// by the selector's own rule instead. The left side of `:=` is not listed, so its names are
// recorded as references, and they come out shadowed because the function's scope already holds
// them.
constexpr std::string_view kIdentifierNotAUse[] = {
    "var_spec", "const_spec", "labeled_statement", "selector_expression", "function_declaration",
    "parameter_declaration", "variadic_parameter_declaration"};

// The name inside a qualified type is recorded by the rule for the qualified type, together with
// its package; without that entry it would be counted twice.
constexpr std::string_view kTypeNameNotAUse[] = {"qualified_type", "type_alias", "type_spec"};

// Collects the facts of one tree; rules keyed by node type.
class FactsWalk {
 public:
  // Holds only a view, so the text must outlive the walk, and it must be the text the tree was
  // parsed from, since nodes are read by byte offset.
  explicit FactsWalk(std::string_view text) : text_(text) {}

  GoFileFacts run(TSNode root) {
    enter(root, std::make_shared<const GoScope>());
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.remaining == 0) {
        frames_.pop_back();
        ancestors_.pop_back();
        continue;
      }
      // Children are taken from the last to the first, as a stack pops them.
      TSNode child = frame.children[--frame.remaining];
      // enter takes the scope by value, so it is copied out before the push onto frames_ can move
      // the frames in memory. The frame reference must not be used after this call.
      enter(child, frame.scope);
    }
    // The walk meets later siblings first, so references need sorting into source order.
    // Declarations and imports are not sorted: for functions A and then B, B's declaration comes
    // first.
    std::stable_sort(facts_.references.begin(), facts_.references.end(), [](const GoReference& a, const GoReference& b) {
      return a.line != b.line ? a.line < b.line : a.start_byte < b.start_byte;
    });
    // A member is not moved on return by itself. The move empties the walk's result, so one walk
    // serves one tree.
    return std::move(facts_);
  }

 private:
  struct Frame {
    // Shared and constant: nodes within one function point to the same scope, and a new one is
    // made only on entering a function-like node.
    std::shared_ptr<const GoScope> scope;  // what the node's children see
    std::vector<TSNode> children;
    size_t remaining;
  };

  // While the rules run, ancestors_ does not yet hold the node, so its last entry is the parent.
  // The helpers that take ancestors depend on this, so the push must stay at the end.
  void enter(TSNode node, std::shared_ptr<const GoScope> scope) {
    const std::string_view type = ts::type_of(node);
    const std::string_view parent = ancestors_.empty() ? std::string_view() : ts::type_of(ancestors_.back());
    if (is_function_like(type)) {
      // The function node's own children see the new scope, so parameters and receiver count as
      // local names throughout the signature and body.
      scope = std::make_shared<const GoScope>(function_scope(node, *scope, text_));
      if (parent == "source_file") add_function_declaration(node, type);
    } else {
      apply_rule(node, type, parent, *scope);
    }
    auto children = ts::named_children(node);
    // Read before the vector is moved into the frame, where its size would already be 0.
    const size_t count = children.size();
    frames_.push_back({std::move(scope), std::move(children), count});
    ancestors_.push_back(node);
  }

  void apply_rule(TSNode node, std::string_view type, std::string_view parent, const GoScope& scope) {
    if (type == "package_clause") {
      auto children = ts::named_children(node);
      if (!children.empty()) facts_.package = node_text(children.front(), text_);
    } else if (type == "import_spec") {
      add_import(node);
    } else if (type == "type_spec" || type == "type_alias") {
      if (is_package_level(ancestors_)) add_type_declarations(node);
    } else if (type == "var_spec" || type == "const_spec") {
      if (is_package_level(ancestors_)) {
        // `var a, b = 1, 2` gives two declarations, a and b, both with the byte and line range of
        // the whole spec.
        for (TSNode name : ts::children_in_field(node, "name")) {
          facts_.declarations.push_back(declaration_of(node_text(name, text_), node));
        }
      }
    } else if (type == "identifier") {
      add_identifier_reference(node, parent, scope);
    } else if (type == "type_identifier") {
      // A receiver's type is left out here because the method's declaration already carries it as
      // its receiver.
      if (!ts::is_one_of(parent, kTypeNameNotAUse) && !in_method_receiver(ancestors_)) {
        add_reference(node, GoReferenceForm::Bare, false);
      }
    } else if (type == "qualified_type") {
      add_qualified_type_reference(node);
    } else if (type == "selector_expression") {
      add_selector_reference(node, parent, scope);
    }
  }

  void add_function_declaration(TSNode node, std::string_view type) {
    auto name = field_text(node, "name", text_);
    if (!name) return;
    GoDeclaration declaration = declaration_of(std::move(*name), node);
    if (type == "method_declaration") declaration.receiver = method_receiver(node, text_);
    facts_.declarations.push_back(std::move(declaration));
  }

  void add_import(TSNode node) {
    auto path = ts::field_of(node, "path");
    if (!path) return;
    facts_.imports.push_back({std::string(trim_import_quotes(node_text(*path, text_))), field_text(node, "name", text_)});
  }

  // A type's declaration, and one per method of an interface type.
  void add_type_declarations(TSNode node) {
    auto name = field_text(node, "name", text_);
    if (!name) return;
    facts_.declarations.push_back(declaration_of(*name, node));
    auto body = ts::field_of(node, "type");
    if (!body || ts::type_of(*body) != "interface_type") return;
    // For `type R interface { Read() }` this adds Read with receiver R, in the same form as a
    // method declared on a concrete type. Embedded types and other elements are passed over.
    for (TSNode element : ts::named_children(*body)) {
      if (ts::type_of(element) != "method_elem") continue;
      auto method = field_text(element, "name", text_);
      if (!method) continue;
      GoDeclaration declaration = declaration_of(std::move(*method), element);
      declaration.receiver = *name;
      facts_.declarations.push_back(std::move(declaration));
    }
  }

  void add_identifier_reference(TSNode node, std::string_view parent, const GoScope& scope) {
    if (ts::is_one_of(parent, kIdentifierNotAUse) || is_literal_key(ancestors_)) return;
    GoReference& reference = add_reference(node, GoReferenceForm::Bare, is_called(node, ancestors_));
    // The scope is empty outside functions, so a use at package level is never marked shadowed.
    reference.shadowed = scope.contains(reference.name);
  }

  void add_qualified_type_reference(TSNode node) {
    if (in_method_receiver(ancestors_)) return;
    auto package = ts::field_of(node, "package");
    auto name = ts::field_of(node, "name");
    if (!package || !name) return;
    // For `pkg.T` the reference is named T, starts at T and has pkg as its operand.
    add_reference(*name, GoReferenceForm::Selector, false).operand = node_text(*package, text_);
  }

  void add_selector_reference(TSNode node, std::string_view parent, const GoScope& scope) {
    auto field = ts::field_of(node, "field");
    auto operand = ts::field_of(node, "operand");
    if (!field || !operand) return;
    const bool call = parent == "call_expression" && is_called(node, ancestors_);
    // In `a.b.c()` the outer selector has another selector as operand, so c is recorded as a
    // called Expression without an operand name. The inner `a.b` is visited later and gives b as
    // an uncalled Selector with operand a.
    if (ts::type_of(*operand) != "identifier") {
      add_reference(*field, GoReferenceForm::Expression, call);
      return;
    }
    GoReference& reference = add_reference(*field, GoReferenceForm::Selector, call);
    reference.operand = node_text(*operand, text_);
    // With a parameter `s *Server`, `s.Run()` becomes a local operand with receiver type Server. A
    // local whose type could not be read is still marked as local but leaves the receiver type
    // unset, and a name not found here may be an import or a package-level name.
    auto local = scope.find(reference.operand);
    if (local == scope.end()) return;
    reference.operand_is_local = true;
    if (local->second) {
      reference.receiver_type = local->second->name;
      reference.receiver_package = local->second->package;
    }
  }

  // The returned reference points into the vector and holds only until the next reference is
  // added, so callers fill in the rest at once.
  GoReference& add_reference(TSNode name_node, GoReferenceForm form, bool call) {
    GoReference reference;
    reference.name = node_text(name_node, text_);
    reference.form = form;
    reference.start_byte = ts_node_start_byte(name_node);
    reference.line = ts_node_start_point(name_node).row + 1;
    reference.is_call = call;
    facts_.references.push_back(std::move(reference));
    return facts_.references.back();
  }

  std::string_view text_;
  GoFileFacts facts_;
  std::vector<Frame> frames_;
  std::vector<TSNode> ancestors_;  // root first; parallel to frames_
};

// There may be fewer values than names, as in `a, b := f()`, where b has no value at its index and
// so gets no type.
std::optional<GoTypeRef> value_at(const std::vector<TSNode>& values, size_t i, std::string_view text) {
  return i < values.size() ? value_type(values[i], text) : std::nullopt;
}

std::vector<TSNode> field_named_children(TSNode node, std::string_view field) {
  auto child = ts::field_of(node, field);
  return child ? ts::named_children(*child) : std::vector<TSNode>();
}

// Declarations that name their own type, or take it from their values.
void add_typed_names(TSNode node, std::string_view text, GoScope& scope) {
  std::optional<GoTypeRef> declared;
  if (auto type = ts::field_of(node, "type")) declared = type_ref(*type, text);
  const auto values = field_named_children(node, "value");
  const auto names = ts::children_in_field(node, "name");
  for (size_t i = 0; i < names.size(); ++i) {
    // A name is entered even when its type is unknown, since its presence alone marks uses as
    // local. One declared type serves every name, as in `x, y Point`; if it is absent or has no
    // single name, such as a slice, each name looks to its own value.
    scope.insert_or_assign(node_text(names[i], text), declared ? declared : value_at(values, i, text));
  }
}

// `a, b := x, y` and `for a, b := range xs`: the identifiers on the left.
void add_assigned_names(TSNode node, bool is_range, std::string_view text, GoScope& scope) {
  // The ranged expression does not show the type of its elements, so range variables are entered
  // without one.
  const auto values = is_range ? std::vector<TSNode>() : field_named_children(node, "right");
  const auto targets = field_named_children(node, "left");
  for (size_t i = 0; i < targets.size(); ++i) {
    if (ts::type_of(targets[i]) != "identifier") continue;
    scope.insert_or_assign(node_text(targets[i], text), value_at(values, i, text));
  }
}

}  // namespace

// Finds the one named type behind a type expression: `*pkg.List[int]` loses its pointer and then
// its type arguments and gives List with package pkg. Slices, maps, function types and other forms
// give nothing.
std::optional<GoTypeRef> type_ref(TSNode type_node, std::string_view text) {
  const std::string_view type = ts::type_of(type_node);
  if (type == "type_identifier") return GoTypeRef{node_text(type_node, text), std::nullopt};
  if (type == "qualified_type") {
    auto package = ts::field_of(type_node, "package");
    auto name = ts::field_of(type_node, "name");
    if (!package || !name) return std::nullopt;
    return GoTypeRef{node_text(*name, text), node_text(*package, text)};
  }
  if (type == "pointer_type" || type == "parenthesized_type") {
    auto children = ts::named_children(type_node);
    return children.empty() ? std::nullopt : type_ref(children.front(), text);
  }
  if (type == "generic_type") {
    auto inner = ts::field_of(type_node, "type");
    return inner ? type_ref(*inner, text) : std::nullopt;
  }
  return std::nullopt;
}

// Reads a type only where the expression spells it out: `T{}` and `&T{}` both give T. A call, a
// name or a plain literal gives nothing, since its type would have to be looked up elsewhere.
std::optional<GoTypeRef> value_type(TSNode expression, std::string_view text) {
  const std::string_view type = ts::type_of(expression);
  if (type == "composite_literal") {
    auto literal_type = ts::field_of(expression, "type");
    return literal_type ? type_ref(*literal_type, text) : std::nullopt;
  }
  if (type == "unary_expression") {
    auto op = ts::field_of(expression, "operator");
    auto operand = ts::field_of(expression, "operand");
    if (op && operand && ts::text_of(*op, text) == "&") return value_type(*operand, text);
  }
  return std::nullopt;
}

// Searches from the nearest ancestor outwards, so a function met before the file's root settles
// the answer as no.
bool is_package_level(std::span<const TSNode> ancestors) {
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const std::string_view type = ts::type_of(*it);
    if (type == "source_file") return true;
    if (is_function_like(type)) return false;
  }
  return false;
}

bool in_method_receiver(std::span<const TSNode> ancestors) {
  for (size_t i = ancestors.size(); i-- > 0;) {
    if (ts::type_of(ancestors[i]) != "parameter_list") continue;
    // The nearest parameter list decides. In `func (s *S) Do(p T)` both lists belong to the
    // method, so the list must also be compared with the receiver field: S is in the receiver, T
    // is not.
    if (i == 0 || ts::type_of(ancestors[i - 1]) != "method_declaration") return false;
    auto receiver = ts::field_of(ancestors[i - 1], "receiver");
    return receiver && ts_node_eq(*receiver, ancestors[i]);
  }
  return false;
}

// Gathers the function's names into one flat scope, without regard to blocks or to whether a use
// comes before the declaration. It starts from a copy of the enclosing scope, so a closure sees
// outer names and its own replace them.
GoScope function_scope(TSNode function_node, const GoScope& enclosing, std::string_view text) {
  GoScope scope = enclosing;
  std::vector<TSNode> stack{function_node};
  while (!stack.empty()) {
    TSNode node = stack.back();
    // Later siblings are popped first, so for a name declared twice the earlier declaration is
    // written last and stays. In `func f(x A) { if c { x := B{} } }` the body enters B, then the
    // parameter list overwrites it with A.
    stack.pop_back();
    const std::string_view type = ts::type_of(node);
    if (type == "var_spec" || type == "const_spec" || type == "parameter_declaration" ||
        type == "variadic_parameter_declaration") {
      add_typed_names(node, text, scope);
    } else if (type == "short_var_declaration" || type == "range_clause") {
      add_assigned_names(node, type == "range_clause", text, scope);
    }
    // Nested closures build their own scopes when the facts walk reaches them.
    for (TSNode child : ts::named_children(node)) {
      // The test is on children only, so a func_literal given as the starting node is still
      // searched.
      if (ts::type_of(child) != "func_literal") stack.push_back(child);
    }
  }
  return scope;
}

GoFileFacts collect_facts(TSNode root, std::string_view text) { return FactsWalk(text).run(root); }

namespace {

// Texts held at once while facts are made ahead.
constexpr size_t kPrefetchRound = 256;

// Gives null when there is no text, the text is not valid UTF-8, the grammar is not registered or
// parsing yields no tree. Callers store that null like any other result.
SharedGoFacts facts_of_text(const std::optional<std::string>& text) {
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find("go");
  if (!text || !util::is_valid_utf8(*text) || grammar == nullptr) return nullptr;
  auto tree = parsers::tree_sitter_strategy::parse_with_deadline("go", grammar, *text);
  if (!tree) return nullptr;
  // Nodes point into the tree, so the facts are collected while the tree is still held here.
  return std::make_shared<const GoFileFacts>(collect_facts(ts_tree_root_node(tree.get()), *text));
}

}  // namespace

std::vector<std::optional<std::string>> read_texts(GoResolver& resolver, std::span<const std::string> rel_paths) {
  std::vector<std::string> full;
  for (const std::string& path : rel_paths) full.push_back(resolver.root + "/" + path);
  std::vector<std::optional<std::string>> texts;
  if (!resolver.source) {
    for (const std::string& path : full) texts.push_back(source::read_source_text(nullptr, resolver.root, path));
    return texts;
  }
  // Texts carry no path of their own; they are matched to the paths by position, so each call must
  // add exactly one entry, even for a file without text.
  source::read_source_texts(*resolver.source, full, [&](const std::string&, std::optional<std::string> text) {
    texts.push_back(std::move(text));
    return true;
  });
  return texts;
}

SharedGoFacts file_facts(GoResolver& resolver, const std::string& rel_path) {
  if (auto cached = resolver.facts_cache.find(rel_path); cached != resolver.facts_cache.end()) return cached->second;
  SharedGoFacts facts =
      facts_of_text(source::read_source_text(resolver.source.get(), resolver.root, resolver.root + "/" + rel_path));
  // Null facts are cached too, so a file that gave none is not read and parsed again.
  resolver.facts_cache.emplace(rel_path, facts);
  return facts;
}

void prefetch_facts(GoResolver& resolver, const std::vector<std::string>& rel_paths) {
  std::vector<std::string> unknown;
  for (const std::string& path : rel_paths)
    if (!resolver.facts_cache.contains(path)) unknown.push_back(path);
  // Making facts needs only the text and touches nothing in the resolver; the cache is written in
  // the second callback alone. A path listed twice may be handled twice, and emplace keeps the
  // first record.
  fill_in_rounds(resolver, unknown, kPrefetchRound, [](const std::optional<std::string>& text) { return facts_of_text(text); },
                 [&](const std::string& path, auto record) { resolver.facts_cache.emplace(path, std::move(record)); });
}

}  // namespace tavolin::go_bindings
