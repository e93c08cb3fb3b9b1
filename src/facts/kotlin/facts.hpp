// KotlinFacts: what one Kotlin text declares and uses, read once from its parse
// tree and shared read-only: the package and imports, every non-local
// declaration with its owners, modifiers and signature, the supertypes of its
// types, every use of a name with what stands before it, the local bindings
// with their scopes, the comment and literal ranges, and the lines the tree
// cannot be trusted on. The Kotlin resolver, symbol targeting and the JVM
// builders read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin::facts::kotlin {

// Smaller is more restrictive; Unspecified (no modifier) sorts above Public.
enum class KotlinVisibility : uint8_t { Private = 0, Protected = 1, Internal = 2, Public = 3, Unspecified = 4 };

struct KotlinImport {
  std::string path;                  // dotted, backticks removed
  std::optional<std::string> alias;  // after `as`
  uint32_t line = 0;
  bool wildcard = false;             // `import a.b.*` (path "a.b")
  bool operator==(const KotlinImport&) const = default;
};

// The call that initialises a property: `Foo()` or `repo.load(id)`.
struct KotlinInitCall {
  std::string name;
  std::optional<std::string> receiver;
  bool operator==(const KotlinInitCall&) const = default;
};

struct KotlinDeclaration {
  std::string name;  // empty when none was found
  std::string_view kind;  // "class", "interface", "object", "companion", "typealias", "fun", "property", "constructor"
  std::vector<std::string> owners;  // enclosing types, outermost first
  std::optional<std::string> receiver;   // extension receiver type
  std::optional<std::string> type_name;  // declared type (a function's first type child)
  std::optional<KotlinInitCall> initializer;
  std::vector<std::string> annotations;
  std::string signature;  // from the start to the body, whitespace runs collapsed
  std::optional<uint32_t> required_params;  // both present exactly when there is a parameter list
  std::optional<uint32_t> param_count;
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;  // a property's reaches over its getter and setter
  uint64_t signature_start = 0;
  uint64_t signature_end = 0;
  uint32_t start_line = 0;
  uint32_t end_line = 0;
  KotlinVisibility visibility = KotlinVisibility::Unspecified;
  KotlinVisibility effective_visibility = KotlinVisibility::Unspecified;
  bool is_override = false;
  bool is_abstract = false;
  bool is_inner = false;
  bool operator==(const KotlinDeclaration&) const = default;
};

struct KotlinTypeInfo {
  std::string name;
  std::vector<std::string> supertypes;  // simple names, in declaration order
  bool operator==(const KotlinTypeInfo&) const = default;
};

// What stands before a used name.
enum class KotlinReceiverKind : uint8_t { Name = 0, This = 1, Path = 2, CallResult = 3, Other = 4, None = 5 };

struct KotlinReceiver {
  KotlinReceiverKind kind = KotlinReceiverKind::None;
  std::string text;               // Name: the name; CallResult: the called name
  std::vector<std::string> path;  // Path: outermost first
  bool operator==(const KotlinReceiver&) const = default;
};

enum class KotlinReferenceKind : uint8_t { Call = 0, Value = 1, Type = 2, CallableReference = 3 };

struct KotlinReference {
  KotlinReceiver receiver;
  std::string name;  // never empty
  uint64_t start_byte = 0;
  uint32_t line = 0;
  KotlinReferenceKind kind = KotlinReferenceKind::Value;
  bool operator==(const KotlinReference&) const = default;
};

// A local declaration, parameter, or loop, catch or lambda variable.
struct KotlinLocal {
  std::string name;
  std::optional<std::string> type_name;
  std::optional<KotlinInitCall> initializer;
  uint64_t visible_from = 0;
  uint64_t scope_start = 0;  // half-open scope range
  uint64_t scope_end = 0;
  bool operator==(const KotlinLocal&) const = default;
};

struct KotlinFacts {
  std::optional<std::string> package;
  std::vector<KotlinImport> imports;            // source order
  std::vector<KotlinDeclaration> declarations;  // by start byte, enclosing first
  std::vector<KotlinTypeInfo> types;            // walk order
  std::vector<KotlinReference> references;      // by start byte
  std::vector<KotlinLocal> locals;              // walk order
  std::vector<std::pair<uint64_t, uint64_t>> literal_ranges;  // half-open: comments, literal text
  std::vector<uint32_t> suspect_lines;          // ascending, distinct
  bool operator==(const KotlinFacts&) const = default;
};
using SharedKotlinFacts = std::shared_ptr<const KotlinFacts>;

// The declaration of that exact name whose lines hold `line`, the smallest by
// bytes (the first of equals); none when no declaration holds it.
const KotlinDeclaration* innermost_declaration(std::span<const KotlinDeclaration> declarations, std::string_view name,
                                               uint32_t line);

// The local of that exact name in scope at `byte`, the smallest scope (the
// first of equals); none when none is in scope.
const KotlinLocal* innermost_scope(std::span<const KotlinLocal> locals, std::string_view name, uint64_t byte);

// "class", "interface", "object", "companion" or "typealias".
bool is_type_declaration_kind(std::string_view kind);

}  // namespace tavolin::facts::kotlin
