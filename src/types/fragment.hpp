// FragmentId, Fragment and FragmentKind: the identity and record of one piece
// of a file, shared by every stage from parsing to rendering.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "types/identifier_set.hpp"
#include "util/shared_text.hpp"

namespace tavolin::types {

struct FragmentId {
  SharedText path;
  uint64_t hash = 0;
  uint32_t start = 0;
  uint32_t end = 0;

  std::string_view path_view() const { return path ? std::string_view(*path) : std::string_view(); }

  bool operator==(const FragmentId& o) const {
    return hash == o.hash && start == o.start && end == o.end && (path == o.path || path_view() == o.path_view());
  }
  // Natural order: path bytes (unsigned), then start, then end. The fragments
  // of one file share one path text, which needs no comparing.
  std::strong_ordering operator<=>(const FragmentId& o) const {
    if (path != o.path) {
      if (auto c = path_view().compare(o.path_view()); c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (auto c = start <=> o.start; c != 0) return c;
    return end <=> o.end;
  }
};

// The only constructor of identifiers: end is raised to start, and the hash is
// SipHash-1-3 (zero key) of path bytes, 0xFF, start and end as u32 LE.
FragmentId fragment_id(SharedText path, uint32_t start, uint32_t end);

// Maps and sets keyed by FragmentId hash the stored hash, never the path.
struct FragmentIdHash {
  size_t operator()(const FragmentId& id) const { return static_cast<size_t>(id.hash); }
};

using FragmentIdSet = std::unordered_set<FragmentId, FragmentIdHash>;
template <class V>
using FragmentIdMap = std::unordered_map<FragmentId, V, FragmentIdHash>;

enum class FragmentKind : uint8_t {
  Function, Class, Struct, Impl, Interface, Enum, Module, Type, Variable, Record, Property,
  Declaration, Definition, Section, Chunk, Excerpt, FunctionSignature, ClassSignature,
  MethodSignature, StructSignature, InterfaceSignature, EnumSignature,
};

std::string_view kind_name(FragmentKind kind);
std::string_view kind_variant_name(FragmentKind kind);
// The named definitions, codes 0 to 12 except "variable": what a symbol
// query or a changed definition can stand for.
inline bool is_definition_kind(FragmentKind kind) {
  return kind <= FragmentKind::Definition && kind != FragmentKind::Variable;
}

// Exact match of a kind name; anything else is Chunk.
FragmentKind kind_from_name(std::string_view name);

struct Fragment {
  std::optional<std::string> symbol;
  FragmentId id;
  SharedText content;
  IdentifierSet identifiers;
  // 0 until counted; read through tokens::tokens_of, which may count it late.
  mutable uint32_t token_count = 0;
  FragmentKind kind = FragmentKind::Chunk;

  std::string_view content_view() const { return content ? std::string_view(*content) : std::string_view(); }
};

}  // namespace tavolin::types
