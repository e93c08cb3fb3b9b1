/*
 * Finds what a name means at a position by one pass over a flat list, keeping the tightest range
 * that holds the position, so an inner declaration or a shadowing local wins over the outer one.
 */
#include "facts/kotlin/facts.hpp"

namespace tavolin::facts::kotlin {

namespace {

// An end before its start counts as 0 instead of wrapping round to a huge unsigned size.
uint64_t span_of(uint64_t start, uint64_t end) { return end > start ? end - start : 0; }

}  // namespace

const KotlinDeclaration* innermost_declaration(std::span<const KotlinDeclaration> declarations, std::string_view name,
                                               uint32_t line) {
  const KotlinDeclaration* best = nullptr;
  for (const KotlinDeclaration& d : declarations) {
    if (d.name != name || d.start_line > line || d.end_line < line) continue;
    // Lines select and bytes rank, so two declarations on the same line can still be told apart.
    if (best == nullptr || span_of(d.start_byte, d.end_byte) < span_of(best->start_byte, best->end_byte)) best = &d;
  }
  return best;
}

const KotlinLocal* innermost_scope(std::span<const KotlinLocal> locals, std::string_view name, uint64_t byte) {
  const KotlinLocal* best = nullptr;
  for (const KotlinLocal& l : locals) {
    // The scope's end byte is outside it: [10, 20) holds 19 but not 20.
    if (l.name != name || l.visible_from > byte || l.scope_start > byte || l.scope_end <= byte) continue;
    if (best == nullptr || span_of(l.scope_start, l.scope_end) < span_of(best->scope_start, best->scope_end)) best = &l;
  }
  return best;
}

bool is_type_declaration_kind(std::string_view kind) {
  return kind == "class" || kind == "interface" || kind == "object" || kind == "companion" || kind == "typealias";
}

}  // namespace tavolin::facts::kotlin
