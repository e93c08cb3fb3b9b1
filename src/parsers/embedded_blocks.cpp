/*
 * Finds script and style elements in a markup tree and turns their contents into fragments of the
 * host file. The recursive walk picks a language per element, reading start-tag attributes for
 * scripts, and hands the element's raw text to parse_block. There the text is parsed as a document
 * of its own, so positions count from the start of the block, and line ranges are shifted back to
 * the host before the fragments join the caller's vector.
 */
#include "parsers/embedded_blocks.hpp"

#include "parsers/walk.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/strategy.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "parsers/ts_node.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

// The name finds the grammar and the extension finds the definition kinds; parse_block drops the
// block when either lookup gives null.
struct BlockLanguage {
  std::string_view name;
  std::string_view extension;  // selects the language row whose kinds the walk uses
};
constexpr BlockLanguage kCss{"css", ".css"};
constexpr BlockLanguage kJavascript{"javascript", ".js"};
constexpr BlockLanguage kTypescript{"typescript", ".ts"};
constexpr BlockLanguage kTsx{"tsx", ".tsx"};

constexpr std::string_view kScriptTypes[] = {"", "module", "text/javascript", "text/ecmascript",
                                             "application/javascript"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

// The quotes must go before the cut at ";", and the second trim removes blanks the cut leaves
// behind: a quoted "Text/JavaScript ; x" becomes text/javascript.
std::string normalized_value(std::string_view value) {
  value = util::trim_quotes(util::trim_white(value));
  value = util::trim_white(value.substr(0, value.find(';')));
  return util::ascii_lower(value);
}

// The language of a script element, or nothing when its type says it is no script.
std::optional<BlockLanguage> script_language(TSNode element, std::string_view text) {
  if (ts_node_child_count(element) == 0) return kJavascript;
  TSNode tag = ts_node_child(element, 0);
  std::optional<std::string> type = start_tag_attribute(tag, text, "type");
  if (type && !ts::is_one_of(*type, kScriptTypes)) return std::nullopt;
  std::optional<std::string> lang = start_tag_attribute(tag, text, "lang");
  // An absent lang compares unequal to these strings, so it falls through to JavaScript.
  if (lang == "typescript" || lang == "ts") return kTypescript;
  if (lang == "tsx") return kTsx;
  return kJavascript;
}

void parse_block(TSNode raw, const BlockLanguage& language, std::string_view host_text, const SharedText& host_path,
                 std::vector<types::Fragment>& host_fragments) {
  std::string_view block = ts::text_of(raw, host_text);
  if (is_blank(block)) return;
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find(language.name);
  const LanguageSpec* spec = spec_for_path(language.extension);
  if (grammar == nullptr || spec == nullptr) return;
  Tree tree = parse_with_deadline(language.name, grammar, block);
  if (!tree) return;
  WalkContext ctx(host_path, block, spec->definition_kinds, false);
  walk_definitions(ctx, ts_tree_root_node(tree.get()), 0);
  uint32_t offset = ts_node_start_point(raw).row;
  for (types::Fragment& fragment : ctx.fragments) {
    fragment.id = types::fragment_id(host_path, fragment.id.start + offset, fragment.id.end + offset);
    host_fragments.push_back(std::move(fragment));
  }
}

}  // namespace

void parse_embedded_blocks(TSNode node, std::string_view host_text, const SharedText& host_path,
                           std::vector<types::Fragment>& host_fragments, uint32_t depth) {
  if (depth > PARSER_LIMITS.max_depth) return;
  std::string_view type = ts::type_of(node);
  std::optional<BlockLanguage> language;
  if (type == "style_element") language = kCss;
  if (type == "script_element") language = script_language(node, host_text);
  ts::Children children(node);
  while (children.next()) {
    TSNode child = children.node();
    // A script whose type rules it out has no language either, so its children are walked like any
    // others and its raw text is not parsed.
    if (!language) {
      parse_embedded_blocks(child, host_text, host_path, host_fragments, depth + 1);
    } else if (ts::type_of(child) == "raw_text") {
      parse_block(child, *language, host_text, host_path, host_fragments);
    }
  }
}

// The first attribute with a matching name decides, and later duplicates are not read. An empty
// optional means the attribute is absent, which callers can tell from one without a value.
std::optional<std::string> start_tag_attribute(TSNode tag, std::string_view text, std::string_view name) {
  ts::Children children(tag);
  while (children.next()) {
    TSNode attribute = children.node();
    if (ts::type_of(attribute) != "attribute") continue;
    std::optional<TSNode> attribute_name =
        ts::find_child(attribute, [](TSNode child) { return ts::type_of(child) == "attribute_name"; });
    if (!attribute_name || !equals_ignoring_ascii_case(ts::text_of(*attribute_name, text), name)) continue;
    std::string_view value;
    ts::Children parts(attribute);
    while (parts.next()) {
      std::string_view part = ts::type_of(parts.node());
      if (part == "attribute_value" || part == "quoted_attribute_value") value = ts::text_of(parts.node(), text);
    }
    return normalized_value(value);
  }
  return std::nullopt;
}

}  // namespace tavolin::parsers::tree_sitter_strategy
