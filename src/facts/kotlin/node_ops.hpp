// Read-only operations on the nodes of a Kotlin tree that the definition walk
// asks about Kotlin declarations: their kind word, whether they are local,
// their name and their end (reaching over a property's getter and setter).
// Ancestors are passed in, root first, because the runtime finds a node's
// parent only by descending from the root.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace tavolin::facts::kotlin {

// "typealias", "companion", "interface", "class", "object", "fun",
// "property" or "constructor"; nothing for other nodes.
std::optional<std::string_view> declaration_kind(TSNode node);

// True inside a function body, lambda, initializer, secondary constructor,
// getter or setter, unless a class body (or the file) is met first going up.
bool is_local_declaration(std::span<const TSNode> ancestors);

// The first simple_identifier or type_identifier child, backticks removed.
std::optional<std::string> simple_name(TSNode node, std::string_view source);

// The declared name: "Companion" for an unnamed companion object, the
// enclosing class's for a secondary constructor, the variable's for a
// property (nothing for a destructuring one).
std::optional<std::string> declaration_name(TSNode node, std::string_view source, std::span<const TSNode> ancestors);

struct DeclarationEnd {
  uint32_t line;  // 1-based
  uint64_t byte;
};

// The node's end; a property's reaches over the getter and setter siblings that
// follow it. `at_node` stands on the node among its siblings (null: none).
DeclarationEnd declaration_end(TSNode node, const TSTreeCursor* at_node);

}  // namespace tavolin::facts::kotlin
