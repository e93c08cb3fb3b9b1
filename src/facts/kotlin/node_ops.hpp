// Read-only operations on the nodes of a Kotlin tree: the kind word of a
// declaration, whether it is local, its name and its end (reaching over a
// property's getter and setter), which the definition walk asks too; and the
// modifiers, type names, annotations, initialiser calls, dotted names and
// normalised texts the facts walk records. Ancestors are passed in, root
// first, because the runtime finds a node's parent only by descending from the
// root.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "facts/kotlin/facts.hpp"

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

// The node's source slice; none when it is not valid UTF-8.
std::optional<std::string_view> node_text(TSNode node, std::string_view source);

// The first child (named or anonymous) of that kind.
std::optional<TSNode> child_of_kind(TSNode node, std::string_view kind);

// The code of a modifiers node's visibility modifier; Unspecified without one.
KotlinVisibility visibility_of(TSNode modifiers, std::string_view source);

// Whether `word` is one of the pieces of the node's text split at every
// character that is neither a letter nor a digit (the underscore splits).
bool has_word(TSNode node, std::string_view source, std::string_view word);

// The last type identifier of the first user type in the subtree, pre-order.
std::optional<std::string> user_type_name(TSNode node, std::string_view source);

// user_type_name of the first direct user or nullable type child.
std::optional<std::string> type_name_of(TSNode node, std::string_view source);

// A property's variable type, a function's first type child; none otherwise.
std::optional<std::string> declared_type(TSNode node, std::string_view source);

// The simple names of a modifiers node's annotations, in order.
std::vector<std::string> annotation_names(TSNode modifiers, std::string_view source);

// For a property initialised by `f(...)` or `x.f(...)`: that call.
std::optional<KotlinInitCall> initializer_call(TSNode node, std::string_view source);

// The simple identifiers of an identifier node, backticks removed, joined with ".".
std::string dotted_name(TSNode identifier, std::string_view source);

// The bytes [start, end) (clamped), lossily decoded, whitespace runs made one
// space, no leading or trailing space.
std::string normalized_text(std::string_view source, uint64_t start, uint64_t end);

using ByteRange = std::pair<uint64_t, uint64_t>;

// A parameter or variable declaration bound over `scope`, when it has a name.
void push_local(std::vector<KotlinLocal>& locals, TSNode node, std::string_view source, ByteRange scope);

// A use of `name` at `name_node`, unless the name is missing or empty.
void push_reference(std::vector<KotlinReference>& references, std::optional<std::string> name,
                    KotlinReferenceKind kind, KotlinReceiver receiver, TSNode name_node);

}  // namespace tavolin::facts::kotlin
