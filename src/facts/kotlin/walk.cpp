/*
 * Collects the facts of one file in a single depth-first pass that uses its own stack instead of
 * recursion. Entering a node records what it states and then pushes a frame, so that its children
 * follow with the chain of enclosing types they should see; package, import and comment nodes are
 * recorded but not entered. A second stack of ancestors grows and shrinks with the frames and
 * answers questions about a node's surroundings. When the stack is empty the results are sorted,
 * and a regex pass over the raw text adds type headers the tree did not account for.
 */
#include "facts/kotlin/walk.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "facts/kotlin/node_ops.hpp"
#include "facts/kotlin/use_sites.hpp"
#include "parsers/ts_node.hpp"

namespace tavolin::facts::kotlin {

// The header has to start its line: `@A(1) data class Foo` gives Foo, while `val x = 1; class Foo`
// does not match. Annotation arguments may hold neither a closing parenthesis nor a line break.
const util::Lazy<util::Regex> TYPE_LINE_REGEX([] {
  return util::Regex(
      "(?m)^[ \\t]*(?:@\\w+(?:\\([^)\\n]*\\))?[ \\t]+)*(?:(?:public|private|internal|protected|abstract|open|sealed|"
      "data|enum|annotation|inner|value|final|fun|expect|actual)[ \\t]+)*(?:class|interface|object)[ \\t]+"
      "([A-Za-z_]\\w*)");
});

namespace {

namespace ts = parsers::ts;

// One enclosing non-local type declaration: its name and its own visibility.
struct Owner {
  std::string name;
  // Kept as written, not combined with the outer owners; chain_visibility folds the whole chain
  // each time.
  KotlinVisibility visibility;
};
using OwnerChain = std::vector<Owner>;
using SharedChain = std::shared_ptr<const OwnerChain>;

// Tree-sitter counts rows from zero, the facts count lines from one.
uint32_t line_of(TSNode node) { return ts_node_start_point(node).row + 1; }

// The end byte is the one just past the node, so ranges are half open.
ByteRange range_of(TSNode node) { return {ts_node_start_byte(node), ts_node_end_byte(node)}; }

// The minimums below treat a smaller number as more restrictive, so the enumerators have to stay
// in that order.
uint8_t code(KotlinVisibility v) { return static_cast<uint8_t>(v); }

// The most restrictive owner, an unspecified owner counting as public.
uint8_t chain_visibility(const OwnerChain& chain) {
  uint8_t v = code(KotlinVisibility::Public);
  // The inner minimum caps each owner at Public, so an unspecified one cannot loosen the result.
  // An empty chain gives Public.
  for (const Owner& owner : chain) v = std::min(v, std::min(code(owner.visibility), code(KotlinVisibility::Public)));
  return v;
}

// The stricter of the owners and the declaration wins: a public function in a private class comes
// out private, and so does a private function in a public class.
KotlinVisibility effective_visibility(const OwnerChain& chain, KotlinVisibility own, bool is_override) {
  const uint8_t v = chain_visibility(chain);
  // An override without a modifier stays unspecified unless an owner restricts it.
  if (own == KotlinVisibility::Unspecified && is_override) {
    return v < code(KotlinVisibility::Public) ? static_cast<KotlinVisibility>(v) : KotlinVisibility::Unspecified;
  }
  // Kotlin's default visibility is public, so a missing modifier is compared as Public.
  const uint8_t stated = own == KotlinVisibility::Unspecified ? code(KotlinVisibility::Public) : code(own);
  return static_cast<KotlinVisibility>(std::min(v, stated));
}

std::optional<TSNode> first_child_of(TSNode node, std::span<const std::string_view> kinds) {
  return ts::find_child(node, [kinds](TSNode child) { return ts::is_one_of(ts::type_of(child), kinds); });
}

// A declaration's signature stops where the first child of one of these kinds starts.
constexpr std::string_view kBodyKinds[] = {"class_body", "statements", "enum_class_body", "function_body"};
constexpr std::string_view kLocalScopeKinds[] = {"statements", "function_body", "lambda_literal",
                                                 "anonymous_initializer", "control_structure_body"};
constexpr std::string_view kParameterScopeKinds[] = {"anonymous_function", "secondary_constructor",
                                                     "function_declaration"};
// Used when there is no body: the signature of `val x: Int = 1` stops before the `=`, and that of
// `val x by lazy { 1 }` before the delegate.
constexpr std::string_view kSignatureEndKinds[] = {"=", "property_delegate"};

std::optional<TSNode> nearest_ancestor(std::span<const TSNode> ancestors, std::span<const std::string_view> kinds) {
  // Searches from the parent towards the root, so the innermost match wins.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (ts::is_one_of(ts::type_of(*it), kinds)) return *it;
  }
  return std::nullopt;
}

// The extension receiver: the user or nullable type child standing before the
// declared name (the grammar gives it no field).
std::optional<std::string> extension_receiver(TSNode node, std::string_view source) {
  const std::string_view type = ts::type_of(node);
  if (type != "function_declaration" && type != "property_declaration") return std::nullopt;
  ts::Children children(node);
  while (children.next()) {
    const std::string_view child = ts::type_of(children.node());
    // Stopping at the name keeps the declared type out: `fun String.f(): Int` gives String, while
    // `fun f(): Int` stops at f and gives nothing.
    if (child == "simple_identifier" || child == "variable_declaration" || child == "multi_variable_declaration") break;
    if (child == "user_type" || child == "nullable_type") return user_type_name(children.node(), source);
  }
  return std::nullopt;
}

// Parameter counts of a declaration with a parameter list: all, and those
// without a default (a parameter directly followed by "=").
void count_parameters(TSNode node, KotlinDeclaration& declaration) {
  auto parameters = child_of_kind(node, "function_value_parameters");
  if (!parameters) return;
  uint32_t count = 0;
  uint32_t defaults = 0;
  bool after_parameter = false;
  ts::Children children(*parameters);
  while (children.next()) {
    const std::string_view type = ts::type_of(children.node());
    // Has to test the flag before the next line resets it. For `(a: Int, b: Int = 2)` the `=`
    // follows the second parameter, so count is 2, defaults is 1 and one parameter is required.
    if (after_parameter && type == "=") ++defaults;
    after_parameter = type == "parameter";
    if (after_parameter) ++count;
  }
  declaration.param_count = count;
  // The comparison keeps the unsigned subtraction from wrapping round.
  declaration.required_params = count > defaults ? count - defaults : 0;
}

// Holds the state of one pass. run moves the facts out at the end, so an object serves one tree,
// and the text it views has to outlive it.
class FactsWalk {
 public:
  explicit FactsWalk(std::string_view text) : text_(text) {}

  KotlinFacts run(TSNode root) {
    // The root has no enclosing types and no siblings, hence the empty chain and the null cursor.
    enter(root, std::make_shared<const OwnerChain>(), nullptr);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      // A frame without further children is popped together with its ancestor entry, so that the
      // last ancestor is again the parent of the next node entered.
      if (!frame.children->next()) {
        frames_.pop_back();
        ancestors_.pop_back();
        continue;
      }
      TSNode child = frame.children->node();
      // Copied before the call because enter pushes onto frames_, which may move the frames and
      // leave `frame` dangling.
      SharedChain chain = frame.chain;
      enter(child, std::move(chain), frame.children->cursor());
    }
    finish();
    return std::move(facts_);
  }

 private:
  struct Frame {
    SharedChain chain;  // what the node's children see
    // Held by pointer so that growth of frames_ moves the pointer and not the walker whose cursor
    // enter was given.
    std::unique_ptr<ts::Children> children;
  };

  // Steps per node in pre-order; `at_node` stands on the node among its siblings.
  void enter(TSNode node, SharedChain chain, const TSTreeCursor* at_node) {
    const std::string_view type = ts::type_of(node);
    // The line is noted and the walk goes on, so declarations inside a broken stretch are still
    // collected. A missing node is one the parser put in to recover.
    if (type == "ERROR" || ts_node_is_missing(node)) error_lines_.push_back(line_of(node));
    // Returning here keeps the parts of package and import names from being recorded as uses.
    if (type == "package_header") return read_package(node);
    if (type == "import_header") return read_import(node);
    if (type == "line_comment" || type == "multiline_comment") {
      facts_.literal_ranges.push_back(range_of(node));
      return;
    }
    // There is no return here, because the interpolations of a string hold code that has to be
    // visited.
    if (type == "string_literal" || type == "character_literal") add_literal_ranges(node);
    if (auto kind = declaration_kind(node)) {
      // The node is not on ancestors_ yet, so the question is about its surroundings and not about
      // itself.
      if (is_local_declaration(ancestors_)) {
        add_local_declaration(node);
      } else {
        // The declaration is recorded under its outer owners; the returned chain, which may
        // include it, is what its children get through the frame below.
        chain = add_member_declaration(node, *kind, std::move(chain), at_node);
      }
    }
    add_bindings(node, type);
    // Only a parameter with `val` or `var` is a property; `class A(x: Int)` adds none. The chain
    // already ends with the class, whose frame passed it down.
    if (type == "class_parameter" && child_of_kind(node, "binding_pattern_kind") && !is_local_declaration(ancestors_)) {
      add_class_parameter(node, *chain);
    }
    // Has to run before the push, since the last ancestor must be the node's parent.
    add_use_sites(facts_.references, node, ancestors_, text_);
    frames_.push_back({std::move(chain), std::make_unique<ts::Children>(node)});
    ancestors_.push_back(node);
  }

  void read_package(TSNode node) {
    auto identifier = child_of_kind(node, "identifier");
    facts_.package = identifier ? std::optional<std::string>(dotted_name(*identifier, text_)) : std::nullopt;
  }

  void read_import(TSNode node) {
    auto identifier = child_of_kind(node, "identifier");
    if (!identifier) return;
    KotlinImport import;
    import.path = dotted_name(*identifier, text_);
    if (auto alias = child_of_kind(node, "import_alias")) import.alias = simple_name(*alias, text_);
    import.line = line_of(node);
    import.wildcard = child_of_kind(node, "wildcard_import").has_value();
    facts_.imports.push_back(std::move(import));
  }

  // The literal's text around its interpolations, which are visited as code.
  void add_literal_ranges(TSNode node) {
    // The cursor marks the end of the last interpolation. A literal at bytes 10 to 30 with an
    // interpolation node at 15 to 20 gives the ranges 10 to 15 and 20 to 30; without
    // interpolations it gives one range.
    uint64_t cursor = ts_node_start_byte(node);
    ts::Children children(node);
    while (children.next()) {
      const std::string_view type = ts::type_of(children.node());
      if (type != "interpolated_expression" && type != "interpolated_identifier") continue;
      // Skips the empty range that would arise when no text precedes the interpolation.
      if (cursor < ts_node_start_byte(children.node())) {
        facts_.literal_ranges.emplace_back(cursor, ts_node_start_byte(children.node()));
      }
      cursor = ts_node_end_byte(children.node());
    }
    if (cursor < ts_node_end_byte(node)) facts_.literal_ranges.emplace_back(cursor, ts_node_end_byte(node));
  }

  void add_local_declaration(TSNode node) {
    auto name = declaration_name(node, text_, ancestors_);
    if (!name) return;
    auto scope = nearest_ancestor(ancestors_, kLocalScopeKinds);
    // A local without an enclosing scope node, like one without a name, is dropped.
    if (!scope) return;
    const bool is_property = ts::type_of(node) == "property_declaration";
    // A property can be seen from its end on, so in `val x = x` the right-hand x is not the new
    // one. A local function or type can be seen from its start, so it may refer to itself.
    facts_.locals.push_back({std::move(*name), declared_type(node, text_), initializer_call(node, text_),
                             is_property ? ts_node_end_byte(node) : ts_node_start_byte(node),
                             ts_node_start_byte(*scope), ts_node_end_byte(*scope)});
  }

  // Parameters, and the variables of catch blocks, for loops and lambdas.
  void add_bindings(TSNode node, std::string_view type) {
    // Doubles as the filter: node types that bind nothing leave it empty and return below.
    std::optional<ByteRange> scope;
    if (type == "lambda_parameters") {
      // The names hold for the whole lambda, which is the parent of its parameter list.
      if (!ancestors_.empty()) scope = range_of(ancestors_.back());
    } else if (type == "parameter") {
      if (auto owner = nearest_ancestor(ancestors_, kParameterScopeKinds)) scope = range_of(*owner);
    } else if (type == "catch_block" || type == "for_statement") {
      scope = range_of(node);
    }
    if (!scope) return;
    // A parameter is itself the binding, whereas the other kinds hold theirs in
    // variable_declaration children.
    if (type == "parameter") return push_local(facts_.locals, node, text_, *scope);
    ts::Children children(node);
    while (children.next()) {
      if (ts::type_of(children.node()) == "variable_declaration") push_local(facts_.locals, children.node(), text_, *scope);
    }
    if (type != "catch_block") return;
    // The caught name is a plain identifier beside its type, so the local is put together by hand:
    // `catch (e: IOException)` gives e with that type, no initializer, and the whole block as its
    // scope.
    auto caught = child_of_kind(node, "simple_identifier");
    auto name = caught ? node_text(*caught, text_) : std::nullopt;
    if (name) facts_.locals.push_back({std::string(*name), type_name_of(node, text_), std::nullopt, scope->first,
                                       scope->first, scope->second});
  }

  // Returns the chain the node's descendants see.
  SharedChain add_member_declaration(TSNode node, std::string_view kind, SharedChain chain, const TSTreeCursor* at_node) {
    auto modifiers = child_of_kind(node, "modifiers");
    KotlinDeclaration d;
    // A declaration without a readable name is kept with an empty one, so its members still have
    // an owner at this level.
    d.name = declaration_name(node, text_, ancestors_).value_or("");
    d.kind = kind;
    d.visibility = modifiers ? visibility_of(*modifiers, text_) : KotlinVisibility::Unspecified;
    d.is_override = modifiers && has_word(*modifiers, text_, "override");
    d.effective_visibility = effective_visibility(*chain, d.visibility, d.is_override);
    auto body = first_child_of(node, kBodyKinds);
    d.is_abstract = kind == "fun" && is_abstract_function(modifiers, body.has_value());
    const DeclarationEnd end = declaration_end(node, at_node);
    d.end_line = end.line;
    d.end_byte = end.byte;
    d.start_line = line_of(node);
    d.start_byte = ts_node_start_byte(node);
    count_parameters(node, d);
    for (const Owner& owner : *chain) d.owners.push_back(owner.name);
    d.receiver = extension_receiver(node, text_);
    d.type_name = declared_type(node, text_);
    d.initializer = initializer_call(node, text_);
    if (modifiers) {
      d.is_inner = has_word(*modifiers, text_, "inner");
      d.annotations = annotation_names(*modifiers, text_);
    }
    // The signature runs from the first modifier or keyword to the body, else to the `=` or
    // delegate, else to the end of the node: `fun f(a: Int) { ... }` keeps `fun f(a: Int)`.
    d.signature_start = d.start_byte;
    if (body) {
      d.signature_end = ts_node_start_byte(*body);
    } else if (auto stop = first_child_of(node, kSignatureEndKinds)) {
      d.signature_end = ts_node_start_byte(*stop);
    } else {
      d.signature_end = ts_node_end_byte(node);
    }
    d.signature = normalized_text(text_, d.signature_start, d.signature_end);
    // A type alias has no members, so it adds neither supertypes nor an owner.
    if (is_type_declaration_kind(kind) && kind != "typealias") {
      facts_.types.push_back({d.name, supertypes_of(node)});
      // Extends a copy, because the siblings still to come share the old chain and must not see
      // this type as their owner.
      auto extended = std::make_shared<OwnerChain>(*chain);
      extended->push_back({d.name, d.visibility});
      chain = std::move(extended);
    }
    // Moves d away, so the name and visibility had to be copied out before this.
    facts_.declarations.push_back(std::move(d));
    return chain;
  }

  // An interface function without a body, or a class function marked abstract.
  bool is_abstract_function(std::optional<TSNode> modifiers, bool has_body) const {
    // The last ancestor is the body the function stands in, and the one before it is the
    // declaration that owns the body.
    const bool interface_member =
        ancestors_.size() >= 2 && declaration_kind(ancestors_[ancestors_.size() - 2]) == "interface";
    if (interface_member) return !has_body;
    return modifiers && !has_body && has_word(*modifiers, text_, "abstract");
  }

  std::vector<std::string> supertypes_of(TSNode node) const {
    std::vector<std::string> supertypes;
    ts::Children children(node);
    while (children.next()) {
      if (ts::type_of(children.node()) != "delegation_specifier") continue;
      // Names keep their source order, and a specifier without a readable name is left out.
      if (auto name = user_type_name(children.node(), text_)) supertypes.push_back(std::move(*name));
    }
    return supertypes;
  }

  // `class A(val x: Int)`: x is a property of A.
  void add_class_parameter(TSNode node, const OwnerChain& chain) {
    auto name = simple_name(node, text_);
    if (!name) return;
    auto modifiers = child_of_kind(node, "modifiers");
    KotlinDeclaration d;
    d.name = std::move(*name);
    d.kind = "property";
    d.visibility = modifiers ? visibility_of(*modifiers, text_) : KotlinVisibility::Unspecified;
    d.is_override = modifiers && has_word(*modifiers, text_, "override");
    d.effective_visibility = effective_visibility(chain, d.visibility, d.is_override);
    // For `class A(val x: Int)` the owners are just A, or the outer types followed by A when it is
    // nested.
    for (const Owner& owner : chain) d.owners.push_back(owner.name);
    d.type_name = type_name_of(node, text_);
    if (modifiers) d.annotations = annotation_names(*modifiers, text_);
    d.start_line = line_of(node);
    d.end_line = ts_node_end_point(node).row + 1;
    // The signature covers the whole parameter and, unlike that of other declarations, is not cut
    // at `=`.
    d.start_byte = d.signature_start = ts_node_start_byte(node);
    d.end_byte = d.signature_end = ts_node_end_byte(node);
    d.signature = normalized_text(text_, d.signature_start, d.signature_end);
    facts_.declarations.push_back(std::move(d));
  }

  void finish() {
    // Puts an outer declaration before those inside it: of two that start at byte 10, the one
    // ending at 50 comes before the one ending at 20. Full ties keep the walk's order.
    std::stable_sort(facts_.declarations.begin(), facts_.declarations.end(),
                     [](const KotlinDeclaration& a, const KotlinDeclaration& b) {
                       return a.start_byte != b.start_byte ? a.start_byte < b.start_byte : a.end_byte > b.end_byte;
                     });
    // Walk order is not source order: a navigation reports its member before the walk reaches the
    // receiver to its left.
    std::stable_sort(facts_.references.begin(), facts_.references.end(),
                     [](const KotlinReference& a, const KotlinReference& b) { return a.start_byte < b.start_byte; });
    std::vector<uint32_t> lines = std::move(error_lines_);
    // Needs the finished declarations, locals and literal ranges, so it cannot run during the
    // walk.
    for (uint32_t line : unparsed_type_lines(facts_, text_)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    // unique drops equal neighbours, so the sort has to come first. One line can hold several
    // errors, or an error and an unexplained header.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    facts_.suspect_lines = std::move(lines);
  }

  std::string_view text_;
  KotlinFacts facts_;
  std::vector<uint32_t> error_lines_;
  std::vector<Frame> frames_;
  std::vector<TSNode> ancestors_;  // root first; parallel to frames_
};

bool in_literal(const KotlinFacts& facts, uint64_t byte) {
  // The end is exclusive: for a range of 10 to 15, byte 14 is inside and byte 15 is not.
  return std::any_of(facts.literal_ranges.begin(), facts.literal_ranges.end(),
                     [byte](const ByteRange& r) { return r.first <= byte && byte < r.second; });
}

}  // namespace

KotlinFacts collect_facts(TSNode root, std::string_view text) { return FactsWalk(text).run(root); }

std::vector<uint32_t> unparsed_type_lines(const KotlinFacts& facts, std::string_view text) {
  // Holds views of the names in `facts`, which therefore has to stay unchanged while the set is in
  // use.
  std::unordered_set<std::string_view> explained;
  for (const KotlinDeclaration& d : facts.declarations) {
    if (is_type_declaration_kind(d.kind)) explained.insert(d.name);
  }
  // Types declared inside functions are recorded as locals, so without this their headers would be
  // reported.
  for (const KotlinLocal& local : facts.locals) explained.insert(local.name);
  std::vector<uint32_t> lines;
  size_t counted_to = 0;
  uint32_t line = 1;
  TYPE_LINE_REGEX->for_each_match(text, [&](const util::RegexMatch& m) {
    auto name = m.group(text, 1);
    // Leaves both counters alone, so the newlines before a skipped match are counted with the next
    // reported one.
    if (!name || in_literal(facts, m.start) || explained.contains(*name)) return;
    const size_t name_start = m.groups[1]->first;
    line += static_cast<uint32_t>(std::count(text.begin() + counted_to, text.begin() + name_start, '\n'));
    counted_to = name_start;
    lines.push_back(line);
  });
  return lines;
}

}  // namespace tavolin::facts::kotlin
