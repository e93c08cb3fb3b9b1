/*
 * Makes fragment identifiers and translates kinds to and from text. An identifier's hash is
 * computed once here and stored; kinds are looked up in two tables indexed by the enum's code.
 */
#include "types/fragment.hpp"

#include <algorithm>
#include <array>

#include "util/siphash.hpp"

namespace tavolin::types {
namespace {

// Entries follow the order of FragmentKind, here and in kVariantNames; a new kind needs its place
// in both.
constexpr std::array<std::string_view, 22> kNames = {
    "function", "class", "struct", "impl", "interface", "enum", "module", "type",
    "variable", "record", "property", "declaration", "definition", "section", "chunk",
    "excerpt", "function_signature", "class_signature", "method_signature",
    "struct_signature", "interface_signature", "enum_signature"};

constexpr std::array<std::string_view, 22> kVariantNames = {
    "Function", "Class", "Struct", "Impl", "Interface", "Enum", "Module", "Type",
    "Variable", "Record", "Property", "Declaration", "Definition", "Section", "Chunk",
    "Excerpt", "FunctionSignature", "ClassSignature", "MethodSignature",
    "StructSignature", "InterfaceSignature", "EnumSignature"};

// Shifts fix the byte order on every machine: 258 gives 02 01 00 00.
void append_u32_le(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

FragmentId fragment_id(SharedText path, uint32_t start, uint32_t end) {
  // Done before hashing, so (10, 4) and (10, 10) give the same identifier.
  end = std::max(start, end);
  std::string tail;
  tail.reserve(9);
  tail.push_back(static_cast<char>(0xFF));
  append_u32_le(tail, start);
  append_u32_le(tail, end);
  util::SipHasher13 hasher;
  // A null path hashes like an empty one, matching FragmentId's equality.
  if (path) hasher.write(*path);
  hasher.write(tail);
  return FragmentId{std::move(path), hasher.finish(), start, end};
}

std::string_view kind_name(FragmentKind kind) { return kNames[static_cast<size_t>(kind)]; }

std::string_view kind_variant_name(FragmentKind kind) { return kVariantNames[static_cast<size_t>(kind)]; }

// Case matters: "function" is found, "Function" falls back to Chunk.
FragmentKind kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<FragmentKind>(i);
  return FragmentKind::Chunk;
}

}  // namespace tavolin::types
