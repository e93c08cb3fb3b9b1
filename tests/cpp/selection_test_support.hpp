// Test helpers of the selection: fragments with the fields the selection reads.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "types/fragment.hpp"

namespace tavolin::test_support {

// Meant for designated initializers, so a test names only the fields it cares about. `identifiers`
// does not own its strings.
struct FragmentFields {
  std::string path;
  uint32_t start = 1;
  uint32_t end = 1;
  uint32_t tokens = 10;
  types::FragmentKind kind = types::FragmentKind::Function;
  std::optional<std::string> symbol = std::nullopt;
  std::initializer_list<const char*> identifiers = {};
  std::string content = "";
};

// Takes the fields as given: identifiers are not read from the content, and neither line range nor
// token count is checked against it.
inline types::Fragment make_fragment(const FragmentFields& s) {
  types::Fragment f;
  f.id = types::fragment_id(make_shared_text(s.path), s.start, s.end);
  f.token_count = s.tokens;
  f.kind = s.kind;
  f.symbol = s.symbol;
  for (const char* identifier : s.identifiers) f.identifiers.insert(identifier);
  f.content = make_shared_text(s.content);
  return f;
}

}  // namespace tavolin::test_support
