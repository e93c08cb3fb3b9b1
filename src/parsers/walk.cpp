/*
 * Turns a syntax tree into definition fragments and the line spans they cover, both gathered in a
 * WalkContext. walk_definitions fills a per-symbol table of marks, then pulls candidate nodes from
 * the pre-order walk and hands each one to visit_node with its ancestors in place. visit_node
 * settles the node's last line, kind word, name and first line, pushes a header, a whole
 * definition or extra body chunks, and answers whether the children are walked too. The symbol
 * table is shared both ways: a symbol found to define nothing is marked 0 there, and the running
 * walk stops reporting it from then on.
 */
#include "parsers/walk.hpp"

#include "facts/kotlin/node_ops.hpp"
#include "identifiers/identifiers.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/strategy.hpp"
#include "parsers/ts_node.hpp"
#include "parsers/visible_nodes.h"
#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

// Counted in candidates, not tree nodes: nodes the walk passes through unreported do not bring the
// next poll closer.
constexpr size_t kCandidatesPerPoll = 256;

using Names = std::span<const std::string_view>;

// First row, so a constructor never falls to the "struct" row by substring.
constexpr std::string_view kFunction[] = {"function", "method", "constructor", "subroutine", "FnDecl", "short_function"};
// Patterns are matched as substrings, row by row, so this row has to stand before kImpl and
// kInterface: "category_interface" would otherwise become "interface" and
// "category_implementation" would become "impl".
constexpr std::string_view kClass[] = {"class", "object_definition", "class_interface", "class_implementation",
                                       "category_interface", "category_implementation"};
constexpr std::string_view kStruct[] = {"struct", "struct_definition", "ContainerDecl"};
constexpr std::string_view kImpl[] = {"impl"};
constexpr std::string_view kInterface[] = {"trait", "interface", "protocol", "protocol_declaration", "mixin"};
// Standing ahead of kType makes "enum_type_definition" an "enum"; it also contains
// "type_definition", which would make it a "type".
constexpr std::string_view kEnum[] = {"enum", "adt", "newtype"};
constexpr std::string_view kModule[] = {"module", "module_definition", "abstract_definition", "package"};
constexpr std::string_view kType[] = {"type_alias", "alias_declaration", "type_definition", "type_declaration"};
constexpr std::string_view kVariable[] = {"variable_declarator", "VarDecl", "let_binding", "binding", "left_assignment"};
constexpr std::string_view kRecord[] = {"record", "model_declaration", "datasource_declaration", "generator_declaration"};
constexpr std::string_view kProperty[] = {"property", "property_declaration"};
// "declaration" is part of many type names, so the rows that want a narrower word, such as kRecord
// for "model_declaration" or kProperty for "property_declaration", must come before this one.
constexpr std::string_view kDeclaration[] = {"declaration", "using_declaration", "attribute", "type_spec", "signature",
                                             "instance"};
constexpr std::string_view kRule[] = {"rule_set", "rule"};
constexpr std::string_view kBlock[] = {"block"};
constexpr std::string_view kSection[] = {"section", "subsection"};
constexpr std::string_view kEnvironment[] = {"environment", "new_command_definition"};
constexpr std::string_view kElement[] = {"element", "script_element", "style_element"};
constexpr std::string_view kPair[] = {"pair", "block_mapping_pair"};
constexpr std::string_view kTestDecl[] = {"TestDecl"};
constexpr std::string_view kClosure[] = {"closure"};
constexpr std::string_view kCall[] = {"call", "list_lit"};
constexpr std::string_view kExtension[] = {"extension_declaration"};
constexpr std::string_view kMacro[] = {"macro_definition", "macro_def", "function_def"};
constexpr std::string_view kControl[] = {"if_condition", "foreach_loop"};
constexpr std::string_view kStatement[] = {"media_statement", "keyframes_statement", "import_statement"};
constexpr std::string_view kSchemaType[] = {"object_type_definition", "interface_type_definition",
                                            "enum_type_definition", "input_object_type_definition",
                                            "union_type_definition", "scalar_type_definition"};
constexpr std::string_view kSingleton[] = {"singleton_method"};
constexpr std::string_view kInherit[] = {"inherit"};

constexpr std::string_view kDecoratedInner[] = {"function_definition", "class_definition", "async_function_definition"};
// Compared with the kind word, not with the node type. A word absent here, such as "module", gets
// a fragment of its whole range even when it has members inside.
constexpr std::string_view kContainerWords[] = {"impl", "class", "struct", "interface"};
// These hold what they wrap in a "declarator" field; the kUnwrapByChild types are searched through
// their children instead.
constexpr std::string_view kUnwrapByField[] = {"init_declarator", "array_declarator", "pointer_declarator",
                                               "function_declarator"};
constexpr std::string_view kUnwrapByChild[] = {"reference_declarator", "parenthesized_declarator"};
// Tried in this order. A C function has both a "declarator" and a "type" field, and asking for
// "type" first would name it after its return type.
constexpr std::string_view kNameFields[] = {"name", "declarator", "type"};
constexpr std::string_view kFunctionValues[] = {"function", "generator_function", "arrow_function",
                                                "function_expression"};
constexpr std::string_view kDeclaredFunctions[] = {"function", "generator_function", "arrow_function"};
constexpr std::string_view kBodyFields[] = {"body", "block", "consequence"};
constexpr std::string_view kBodyTypes[] = {"block", "function_body", "statement_block", "compound_statement"};
constexpr std::string_view kWrappers[] = {"export_statement", "decorated_definition"};

// Keywords are anonymous nodes that may share a definition kind's name
// ("class", "module"): they are never definitions.
bool is_definition_node(TSNode node, std::span<const std::string_view> kinds) {
  return ts_node_is_named(node) && ts::is_one_of(ts::type_of(node), kinds);
}

// The same answer, remembered per symbol of the grammar (walk_definitions
// sizes the table): a symbol has one name, and named and anonymous symbols of
// one name are different symbols. The error symbol lies outside the grammar's
// and is asked every time.
bool is_definition_node(WalkContext& ctx, TSNode node) {
  const TSSymbol symbol = ts_node_symbol(node);
  if (symbol >= ctx.definition_symbols.size()) return is_definition_node(node, ctx.definition_kinds);
  // A reference into the table the running walk reads: writing 0 here makes it pass through later
  // nodes of this symbol without reporting them. A barren or gated mark is already known and
  // differs from 1, so such a node, reported because of a syntax error, counts as no definition
  // and keeps its mark.
  int8_t& known = ctx.definition_symbols[symbol];
  if (known == kUnknownSymbol) known = is_definition_node(node, ctx.definition_kinds) ? 1 : 0;
  return known == 1;
}

// find_descendant_kind over the walk's own kinds, through one cursor and the
// remembered answers per symbol.
std::optional<uint32_t> first_member_line(WalkContext& ctx, TSNode node) {
  // Searches in pre-order, so the line returned is that of the first definition in document order,
  // even when it lies deeper than a later direct child.
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  std::optional<uint32_t> found;
  uint32_t level = 0;  // of the nodes the cursor stands on, below `node`
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    for (;;) {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (is_definition_node(ctx, child)) {
        found = ts::start_line(child);
        break;
      }
      // The node's direct children are level 0, so the search reaches wrapper_search_depth + 1
      // generations below the node, as the recursive version does when started at level 0. A leaf
      // fails to descend and falls through to the sibling step.
      if (level + 1 <= PARSER_LIMITS.wrapper_search_depth && ts_tree_cursor_goto_first_child(&cursor)) {
        ++level;
        continue;
      }
      bool moved = false;
      // Climbs until some ancestor has a next sibling. Running out of siblings at level 0 means
      // the whole subtree has been read, which leaves `moved` false and ends the search.
      while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor)) && level > 0) {
        ts_tree_cursor_goto_parent(&cursor);
        --level;
      }
      if (!moved) break;
    }
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

// The node T whose fields name a definition: a decorated definition's inner one.
TSNode named_node(TSNode node) {
  // Without a recognised inner definition the decorated node itself is used, so callers get a
  // usable node in either case.
  if (ts::type_of(node) == "decorated_definition") {
    if (std::optional<TSNode> inner = decorated_inner(node)) return *inner;
  }
  return node;
}

// A declarator chain unwrapped down to the name it declares.
TSNode unwrap_declarator(TSNode node) {
  // The two kinds of step can alternate. For `int (*fp)(void)` the field step goes from
  // function_declarator to parenthesized_declarator, the child step finds the pointer_declarator
  // inside, and the next round's field step reaches the identifier `fp`. Where a step finds
  // nothing, the node reached so far is returned.
  for (;;) {
    while (ts::is_one_of(ts::type_of(node), kUnwrapByField)) {
      std::optional<TSNode> inner = ts::field_of(node, "declarator");
      if (!inner) break;
      node = *inner;
    }
    if (!ts::is_one_of(ts::type_of(node), kUnwrapByChild)) return node;
    std::optional<TSNode> inner = ts::find_child(node, [](TSNode child) {
      std::string_view type = ts::type_of(child);
      // Both suffixes are ten characters long, so the length test just spares shorter names the
      // comparisons. Matching by suffix also accepts names such as field_identifier.
      return ts_node_is_named(child) && type.size() >= 10 &&
             (type.ends_with("declarator") || type.ends_with("identifier"));
    });
    if (!inner) return node;
    node = *inner;
  }
}

// The name of a definition in any language but Kotlin.
std::optional<std::string> definition_symbol(const WalkContext& ctx, TSNode node) {
  TSNode target = named_node(node);
  for (std::string_view field : kNameFields) {
    std::optional<TSNode> found = ts::field_of(target, field);
    // A keyword in a name field (R's `function`) names nothing.
    if (!found || !ts_node_is_named(*found)) continue;
    TSNode name = unwrap_declarator(*found);
    // A name node with named children of its own is passed over unless it is a plain identifier,
    // and the next field is tried.
    if (ts::type_of(name) == "identifier" || ts_node_named_child_count(name) == 0) {
      return std::string(ts::text_of(name, ctx.source));
    }
  }
  // A function that is the value of an object member is named by the key.
  if (!ts::is_one_of(ts::type_of(target), kFunctionValues)) return std::nullopt;
  // For a decorated definition the target is the inner node, whose parent is `node` itself;
  // otherwise the parent is the last ancestor. The check for an empty list must come before
  // back(), since a walk's root has no ancestors.
  bool target_is_node = ts_node_eq(target, node);
  if (target_is_node && ctx.ancestors.empty()) return std::nullopt;
  TSNode parent = target_is_node ? ctx.ancestors.back() : node;
  if (ts::type_of(parent) != "pair") return std::nullopt;
  std::optional<TSNode> key = ts::field_of(parent, "key");
  if (!key) return std::nullopt;
  return std::string(util::trim_quotes(ts::text_of(*key, ctx.source)));
}

// An export keyword or decorator around the node starts its fragment.
uint32_t wrapped_start_line(const WalkContext& ctx, TSNode node) {
  uint32_t start = ts::start_line(node);
  const std::vector<TSNode>& up = ctx.ancestors;
  for (size_t level = 1; level <= 2 && level <= up.size(); ++level) {
    TSNode wrapper = up[up.size() - level];
    if (ts::is_one_of(ts::type_of(wrapper), kWrappers)) return std::min(start, ts::start_line(wrapper));
  }
  return start;
}

// The type name alone would mislead here: the table turns "object_declaration" into "declaration"
// and would call an interface held in a class_declaration a "class". The words "class" and
// "interface" also bring the header treatment for containers in visit_node. With no kind reported,
// the comparisons are false and the table decides.
std::string_view kotlin_kind_word(TSNode node) {
  std::optional<std::string_view> kind = facts::kotlin::declaration_kind(node);
  if (kind == "companion" || kind == "object") return "class";
  if (kind == "interface") return "interface";
  if (kind == "constructor") return "function";
  return kind_word_for(ts::type_of(node), node);
}

// Named fields are tried before child types, and the first field present wins.
std::optional<TSNode> body_of(const WalkContext& ctx, TSNode node) {
  std::optional<TSNode> body;
  for (std::string_view field : kBodyFields) {
    if ((body = ts::field_of(node, field))) break;
  }
  if (!body) body = ts::find_child(node, [](TSNode child) { return ts::is_one_of(ts::type_of(child), kBodyTypes); });
  // A Kotlin body may hold one `statements` node around all its statements. Stepping into it
  // matters to chunk_body, which would otherwise see a single child and split nothing.
  if (body && ctx.is_kotlin && ts_node_named_child_count(*body) == 1) {
    TSNode only = ts_node_named_child(*body, 0);
    if (ts::type_of(only) == "statements") body = only;
  }
  return body;
}

// Groups of whole body statements of at most 20 lines; a longer statement
// stands alone.
void chunk_body(WalkContext& ctx, TSNode node, const std::optional<std::string>& symbol) {
  std::optional<TSNode> body = body_of(ctx, node);
  // With fewer than two statements there is no boundary to cut at, so the definition's own
  // fragment has to do.
  if (!body || ts_node_named_child_count(*body) < 2) return;
  ts::Children children(*body);
  bool open = false;
  uint32_t group_start = 0, group_end = 0;
  while (children.next()) {
    TSNode child = children.node();
    if (!ts_node_is_named(child)) continue;
    uint32_t child_end = ts::end_line(child);
    if (open && child_end - group_start + 1 <= PARSER_LIMITS.chunk_lines) {
      group_end = child_end;
      continue;
    }
    if (open) push_chunk(ctx, group_start, group_end, symbol);
    open = true;
    group_start = ts::start_line(child);
    group_end = child_end;
  }
  if (open) push_chunk(ctx, group_start, group_end, symbol);
}

// kind_word_for, remembered per symbol: only a decorated definition's word
// depends on more than its type.
std::string_view kind_word(WalkContext& ctx, std::string_view type, TSNode node) {
  const TSSymbol symbol = ts_node_symbol(node);
  if (symbol >= ctx.definition_symbols.size() || type == "decorated_definition") return kind_word_for(type, node);
  // Sized on first use. A default string_view has a null data pointer, which marks a symbol not
  // asked about yet; the table's words are literals, so a stored answer never looks like an empty
  // slot.
  if (ctx.kind_words.empty()) ctx.kind_words.resize(ctx.definition_symbols.size());
  std::string_view& known = ctx.kind_words[symbol];
  if (known.data() == nullptr) known = kind_word_for(type, node);
  return known;
}

// A Kotlin property's getter and setter are its siblings: its end is read
// through a cursor standing on it below its parent (none at the root).
uint32_t kotlin_declaration_end_line(const WalkContext& ctx, TSNode node) {
  if (ctx.ancestors.empty() || ts::type_of(node) != "property_declaration")
    return facts::kotlin::declaration_end(node, nullptr).line;
  // The cursor has to be rooted at the parent, because a tree-sitter cursor cannot leave the node
  // it was created on and would see no siblings from the property itself. The last ancestor is the
  // direct parent, as walk_definitions refreshes the list before each visit.
  TSTreeCursor cursor = ts_tree_cursor_new(ctx.ancestors.back());
  bool found = ts_tree_cursor_goto_first_child(&cursor);
  while (found && !ts_node_eq(ts_tree_cursor_current_node(&cursor), node))
    found = ts_tree_cursor_goto_next_sibling(&cursor);
  uint32_t line = facts::kotlin::declaration_end(node, found ? &cursor : nullptr).line;
  ts_tree_cursor_delete(&cursor);
  return line;
}

// Takes what the node defines; true when the walk goes on into its children.
bool visit_node(WalkContext& ctx, TSNode node) {
  if (!is_definition_node(ctx, node)) return true;
  const std::string_view type = ts::type_of(node);

  uint32_t end_line;
  std::string_view word;
  if (ctx.is_kotlin) {
    // A local property yields no fragment, but its children are still walked, since its
    // initializer may hold definitions.
    if (type == "property_declaration" && facts::kotlin::is_local_declaration(ctx.ancestors)) return true;
    end_line = kotlin_declaration_end_line(ctx, node);
    word = kotlin_kind_word(node);
  } else {
    end_line = ts::end_line(node);
    word = kind_word(ctx, type, node);
  }
  if (ctx.seen_definitions.contains(word, end_line)) return true;

  std::optional<std::string> symbol = ctx.is_kotlin ? facts::kotlin::declaration_name(node, ctx.source, ctx.ancestors)
                                                    : definition_symbol(ctx, node);
  uint32_t start_line = wrapped_start_line(ctx, node);

  if (ts::is_one_of(word, kContainerWords)) {
    // The search starts below the inner definition: from a decorated class it would find that very
    // class as the first member.
    std::optional<uint32_t> member = first_member_line(ctx, named_node(node));
    if (member && *member > start_line) {
      push_definition(ctx, start_line, *member - 1, word, symbol);
      ctx.seen_definitions.insert(word, end_line);
      return true;
    }
  }

  uint32_t lines = end_line - start_line + 1;
  // The pair is remembered only once a fragment exists, so a definition that is too short or blank
  // does not hide a nested one with the same word and last line.
  if (lines >= PARSER_LIMITS.min_fragment_lines && push_definition(ctx, start_line, end_line, word, symbol)) {
    ctx.seen_definitions.insert(word, end_line);
  }
  // The chunks come on top of the whole fragment and overlap it.
  if (lines > PARSER_LIMITS.max_definition_lines) chunk_body(ctx, node, symbol);
  // A variable holding a function is one fragment: the function is not visited.
  return !(type == "variable_declarator" && declares_function_value(node));
}

// The visible nodes in pre-order that may define something: those of a
// symbol known to define nothing are walked through unreported.
class DefinitionCandidates {
 public:
  // The walk keeps raw pointers into the context's symbol table and gate offsets. The table must
  // be filled before this runs, and neither vector may be resized or destroyed while the walk
  // lives; changing marks in place is fine.
  DefinitionCandidates(TSNode root, const WalkContext& ctx, uint32_t max_depth) {
    tav_visible_nodes_start(&walk_, root, ctx.definition_symbols.data(),
                            static_cast<uint32_t>(ctx.definition_symbols.size()), max_depth);
    tav_visible_nodes_set_gates(&walk_, ctx.gate_offsets.data(), static_cast<uint32_t>(ctx.gate_offsets.size()),
                                static_cast<uint32_t>(ctx.gated.word.size()));
  }
  ~DefinitionCandidates() { tav_visible_nodes_end(&walk_); }
  // The walk owns memory that the destructor frees, so a copy would free it twice.
  DefinitionCandidates(const DefinitionCandidates&) = delete;
  DefinitionCandidates& operator=(const DefinitionCandidates&) = delete;

  std::optional<TSNode> next() {
    TSNode node;
    uint32_t depth;
    if (!tav_visible_nodes_next(&walk_, &node, &depth)) return std::nullopt;
    return node;
  }
  // Takes effect on the following next(), so it has to be called between the node's report and
  // that call.
  void skip_children() { tav_visible_nodes_skip_children(&walk_); }
  // Root first, without the reported node itself, whose subtree is entered only by the following
  // next(). The span is good until then, as that call may pop entries or move the array.
  std::span<const TSNode> ancestors() const { return {walk_.ancestors, walk_.ancestor_count}; }

 private:
  TavVisibleNodes walk_;
};

void mark_symbols(const TSLanguage* grammar, std::span<const std::string_view> types, int8_t mark,
                  std::vector<int8_t>& marks) {
  for (std::string_view type : types) {
    const TSSymbol symbol = ts_language_symbol_for_name(grammar, type.data(), static_cast<uint32_t>(type.size()), true);
    // Symbol 0 is the answer for a name the grammar lacks, so kinds listed for other grammars are
    // skipped without touching the table.
    if (symbol != 0 && symbol < marks.size()) marks[symbol] = mark;
  }
}

// Every symbol unknown but the barren and gated kinds' (several symbols can
// share a public one). Each file of a grammar starts from the same marks: one
// table per thread and grammar, since looking the names up costs more than a
// walk of a small file. A copy is handed out: the table list may grow later.
std::vector<int8_t> first_symbol_marks(const TSLanguage* grammar, const WalkContext& ctx) {
  // Kind lists are told apart by address, not by content, so a list must keep its place and its
  // words for as long as the thread may ask again.
  struct Marks {
    const TSLanguage* grammar;
    const std::string_view* barren;
    const std::string_view* gated;
    std::vector<int8_t> marks;
  };
  thread_local std::vector<Marks> known;
  for (const Marks& m : known)
    if (m.grammar == grammar && m.barren == ctx.barren_kinds.data() && m.gated == ctx.gated.kinds.data())
      return m.marks;
  std::vector<int8_t> marks(ts_language_symbol_count(grammar), kUnknownSymbol);
  mark_symbols(grammar, ctx.barren_kinds, TAV_BARREN_SYMBOL, marks);
  mark_symbols(grammar, ctx.gated.kinds, TAV_GATED_SYMBOL, marks);
  return known.emplace_back(Marks{grammar, ctx.barren_kinds.data(), ctx.gated.kinds.data(), std::move(marks)}).marks;
}

// Resuming one byte after each hit keeps overlapping occurrences ("aa" in "aaa" gives 0 and 1) and
// yields the ascending order the gate check relies on. A hit inside a comment or string counts as
// well; it can only cause a subtree to be entered needlessly.
std::vector<uint32_t> offsets_of(std::string_view text, std::string_view word) {
  std::vector<uint32_t> offsets;
  if (word.empty()) return offsets;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    offsets.push_back(static_cast<uint32_t>(at));
  return offsets;
}

}  // namespace

// Row order is part of the meaning, since the first row with a matching substring wins:
// "method_declaration" is a "function" because "method" stands rows ahead of "declaration". Check
// a new pattern against the type names that later rows are meant to catch.
constinit const std::array<KindWordRow, 28> KIND_WORDS = {{
    {kFunction, "function"},     {kClass, "class"},          {kStruct, "struct"},
    {kImpl, "impl"},             {kInterface, "interface"},  {kEnum, "enum"},
    {kModule, "module"},         {kType, "type"},            {kVariable, "variable"},
    {kRecord, "record"},         {kProperty, "property"},    {kDeclaration, "declaration"},
    {kRule, "definition"},       {kBlock, "definition"},     {kSection, "definition"},
    {kEnvironment, "definition"}, {kElement, "definition"},  {kPair, "definition"},
    {kTestDecl, "definition"},   {kClosure, "function"},     {kCall, "definition"},
    {kExtension, "definition"},  {kMacro, "function"},       {kControl, "definition"},
    {kStatement, "definition"},  {kSchemaType, "type"},      {kSingleton, "function"},
    {kInherit, "declaration"},
}};

// A word's number is its position in words_, so entries must never be removed or reordered once
// pairs_ holds keys built from them.
std::optional<uint64_t> SeenDefinitions::number_of(std::string_view word) const {
  for (size_t n = 0; n < words_.size(); ++n) {
    if (words_[n] == word) return n;
  }
  return std::nullopt;
}

bool SeenDefinitions::contains(std::string_view word, uint32_t end_line) const {
  std::optional<uint64_t> number = number_of(word);
  return number && pairs_.contains((*number << 32) | end_line);
}

void SeenDefinitions::insert(std::string_view word, uint32_t end_line) {
  std::optional<uint64_t> number = number_of(word);
  if (!number) {
    // The size before the push is the index the new word is about to get.
    number = words_.size();
    words_.push_back(word);
  }
  pairs_.insert((*number << 32) | end_line);
}

// Within the initializers the names mean the parameters, not the members, so gate_offsets does not
// depend on the order in which members are set. The lines are views into the source text, which
// must outlive the context.
WalkContext::WalkContext(SharedText path, std::string_view source, std::span<const std::string_view> definition_kinds,
                         bool is_kotlin, std::span<const std::string_view> barren_kinds, GatedKinds gated)
    : source(source),
      path(std::move(path)),
      lines(util::split_at_newlines(source)),
      definition_kinds(definition_kinds),
      barren_kinds(barren_kinds),
      gated(gated),
      gate_offsets(offsets_of(source, gated.word)),
      is_kotlin(is_kotlin) {}

void walk_definitions(WalkContext& ctx, TSNode node, uint32_t depth) {
  if (depth > PARSER_LIMITS.max_depth) return;
  // Filled once per context, so what one walk learns serves the next. Symbol numbers belong to a
  // grammar, which ties a context to trees of a single language.
  if (ctx.definition_symbols.empty())
    ctx.definition_symbols = first_symbol_marks(ts_node_language(node), ctx);
  // Ancestors already in the context stay below the walk's own and are all that is left when it
  // ends.
  const size_t base = ctx.ancestors.size();
  // The check at the top keeps this unsigned subtraction from wrapping.
  DefinitionCandidates candidates(node, ctx, PARSER_LIMITS.max_depth - depth);
  // A long file's walk ends with a stopped run, as its parse does.
  resource::RunBudget* run = parsers::tree_sitter_strategy::stopping_run();
  size_t visited = 0;
  while (std::optional<TSNode> candidate = candidates.next()) {
    // Stopping leaves the loop rather than the function, so the ancestors are still restored and
    // the fragments found so far stay in the context.
    if (run != nullptr && ++visited % kCandidatesPerPoll == 0 && !run->check()) break;
    std::span<const TSNode> above = candidates.ancestors();
    // Rebuilt for each candidate, as the walk may have left several levels since the last one.
    // Unreported nodes are in the list too, so back() is the direct parent that naming and wrapper
    // lookup expect.
    ctx.ancestors.resize(base);
    ctx.ancestors.insert(ctx.ancestors.end(), above.begin(), above.end());
    if (!visit_node(ctx, *candidate)) candidates.skip_children();
  }
  ctx.ancestors.resize(base);
}

std::optional<std::string> line_range_text(std::span<const std::string_view> lines, uint32_t start, uint32_t end) {
  // Lines are 1-based and both ends are included. A range that does not fit is refused, not
  // clamped: in a 10-line text, 9-11 gives nothing.
  if (start == 0 || start > end || end > lines.size()) return std::nullopt;
  std::string text = join_lines(lines, start, end);
  if (is_blank(text)) return std::nullopt;
  return text;
}

bool push_definition(WalkContext& ctx, uint32_t start, uint32_t end, std::string_view word,
                     std::optional<std::string> symbol) {
  std::optional<std::string> content = line_range_text(ctx.lines, start, end);
  // A refused range leaves no span either, so its lines are not counted as covered. Minimum length
  // and duplicates are the callers' concern.
  if (!content) return false;
  ctx.fragments.push_back(
      line_fragment(ctx.path, start, end, std::move(*content), types::kind_from_name(word), std::move(symbol)));
  ctx.covered_spans.emplace_back(start, end);
  return true;
}

void push_chunk(WalkContext& ctx, uint32_t start, uint32_t end, const std::optional<std::string>& enclosing) {
  // Testing the order first keeps the unsigned length from wrapping to a huge value that would
  // pass as long enough.
  if (end < start || end - start + 1 < PARSER_LIMITS.min_fragment_lines) return;
  std::optional<std::string> symbol;
  if (enclosing) symbol = *enclosing + "[" + std::to_string(start) + "]";
  push_definition(ctx, start, end, "chunk", std::move(symbol));
}

std::string_view kind_word_for(std::string_view type, TSNode node) {
  if (type == "decorated_definition") {
    std::optional<TSNode> inner = decorated_inner(node);
    // Anything but a class inside, including no recognised inner definition at all, counts as a
    // function.
    return inner && ts::type_of(*inner) == "class_definition" ? "class" : "function";
  }
  for (const KindWordRow& row : KIND_WORDS) {
    for (std::string_view pattern : row.patterns) {
      // The rows are the outer loop, so an earlier row wins even if a later one holds a longer or
      // exact match.
      if (type.find(pattern) != std::string_view::npos) return row.word;
    }
  }
  return "definition";
}

std::optional<TSNode> decorated_inner(TSNode node) {
  // Compares whole type names of direct children, so the decorators standing before the definition
  // are passed over.
  return ts::find_child(node, [](TSNode child) { return ts::is_one_of(ts::type_of(child), kDecoratedInner); });
}

std::optional<uint32_t> find_descendant_kind(TSNode node, std::span<const std::string_view> kinds, uint32_t level) {
  // Bounds the recursion, and with it the number of cursors open at once, since each level holds
  // its own.
  if (level > PARSER_LIMITS.wrapper_search_depth) return std::nullopt;
  ts::Children children(node);
  while (children.next()) {
    TSNode child = children.node();
    if (is_definition_node(child, kinds)) return ts::start_line(child);
    if (std::optional<uint32_t> found = find_descendant_kind(child, kinds, level + 1)) return found;
  }
  return std::nullopt;
}

bool declares_function_value(TSNode node) {
  // Direct children only: `const f = () => 1` counts, while in `const f = wrap(() => 1)` the arrow
  // function lies deeper, below the call, and is still visited on its own.
  return ts::find_child(node, [](TSNode child) { return ts::is_one_of(ts::type_of(child), kDeclaredFunctions); })
      .has_value();
}

}  // namespace tavolin::parsers::tree_sitter_strategy
