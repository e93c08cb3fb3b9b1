/*
 * Reads a definition's name out of a fragment by trying regular expressions on its text. A
 * fragment kind is folded into a group, the group picks one row of a shared table, and that row's
 * patterns run in order until one yields a name. The table is filled once by build_table and only
 * read afterwards, so returned pointers into it stay usable.
 */
#include "render/symbol_patterns.hpp"

#include <array>

#include "util/lazy.hpp"
#include "util/text.hpp"

namespace tavolin::render {
namespace {

using types::FragmentKind;

// The values index PatternTable and kGroupCount gives its size, so a new group goes before
// kGroupCount. It also needs a row in build_table: a row left out stays an empty list and yields
// no names.
enum Group : size_t { kFunction, kClass, kStruct, kInterface, kEnum, kImpl, kType, kModule, kSection, kGroupCount };

using PatternTable = std::array<PatternList, kGroupCount>;

PatternList compile(std::initializer_list<const char*> patterns) {
  PatternList list;
  for (const char* p : patterns) list.push_back(std::make_unique<util::Regex>(p));
  return list;
}

PatternTable build_table() {
  PatternTable t;
  // Each pattern in the table must capture the name as group 1, which is why the other parentheses
  // are non-capturing. "func (s *Server) Run(" gives "Run" through the fourth pattern. The last
  // one is the loosest, fitting two words before a parenthesis as in "static int add(", so the
  // keyword patterns get their turn first.
  t[kFunction] = compile({
      R"((?m)^\s*(?:async\s+)?def\s+(\w+)\s*\()",
      R"((?m)^\s*(?:export\s+)?(?:async\s+)?function\s+(\w+)\s*[\(<])",
      R"((?m)^\s*(?:export\s+)?(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:\([^)]*\)|\w)\s*=>)",
      R"((?m)^func\s+(?:\([^)]+\)\s+)?(\w+)\s*[\(\[])",
      R"((?m)^\s*(?:pub\s+)?(?:async\s+)?fn\s+(\w+)\s*[\(<])",
      R"((?m)^\s*(?:(?:public|private|protected|static)\s+)*\w[\w<>\[\],]*\s+(\w+)\s*\()",
  });
  t[kClass] = compile({R"((?m)^\s*class\s+(\w+)\s*[:\({\s])", R"((?m)^\s*(?:export\s+)?(?:abstract\s+)?class\s+(\w+))"});
  t[kStruct] = compile({R"((?m)^\s*(?:pub\s+)?struct\s+(\w+))", R"((?m)^\s*type\s+(\w+)\s+struct\s*\{)"});
  t[kInterface] = compile({R"((?m)^\s*(?:export\s+)?interface\s+(\w+))", R"((?m)^\s*type\s+(\w+)\s+interface\s*\{)",
                           R"((?m)^\s*(?:pub\s+)?trait\s+(\w+))"});
  // The second pattern takes enums written as classes: "class Color(str, Enum):" gives "Color".
  t[kEnum] = compile({R"((?m)^\s*(?:pub\s+)?enum\s+(\w+))", R"((?m)^\s*class\s+(\w+)\s*\(.*Enum\))"});
  t[kImpl] = compile({R"((?m)^\s*impl(?:<[^>]+>)?\s+(\w+))"});
  t[kType] = compile({R"((?m)^\s*(?:export\s+)?type\s+(\w+))", R"((?m)^\s*type\s+(\w+)\s)"});
  t[kModule] = compile({R"((?m)^\s*(?:pub\s+)?mod\s+(\w+))", R"((?m)^\s*package\s+(\w+))"});
  // One to six "#" and a blank must precede the title; trailing blanks stay in the group until
  // symbol_from_text trims them.
  t[kSection] = compile({R"((?m)^#{1,6}\s+(\S[^\n]*)$)"});
  return t;
}

constinit const util::Lazy<PatternTable> kTable(build_table);

// A signature kind shares the group of its full definition; kinds without a group become a null
// list in symbol_patterns.
std::optional<Group> group_of(FragmentKind kind) {
  switch (kind) {
    case FragmentKind::Function: case FragmentKind::FunctionSignature: return kFunction;
    case FragmentKind::Class: case FragmentKind::ClassSignature: return kClass;
    case FragmentKind::Struct: case FragmentKind::StructSignature: return kStruct;
    case FragmentKind::Interface: case FragmentKind::InterfaceSignature: return kInterface;
    case FragmentKind::Enum: case FragmentKind::EnumSignature: return kEnum;
    case FragmentKind::Impl: return kImpl;
    case FragmentKind::Type: return kType;
    case FragmentKind::Module: return kModule;
    case FragmentKind::Section: return kSection;
    default: return std::nullopt;
  }
}

// The first `limit` Unicode scalar values of a valid UTF-8 text.
std::string first_chars(std::string_view text, size_t limit) {
  size_t at = 0, count = 0;
  while (at < text.size() && count < limit) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte tells the length of the sequence, so a cut falls between characters: "é"
    // starts with 0xC3 and advances by 2 but counts once.
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

}  // namespace

const PatternList* symbol_patterns(FragmentKind kind) {
  const auto group = group_of(kind);
  return group ? &(*kTable)[*group] : nullptr;
}

std::optional<std::string> symbol_from_text(FragmentKind kind, std::string_view text) {
  const PatternList* patterns = symbol_patterns(kind);
  if (patterns == nullptr) return std::nullopt;
  for (const auto& pattern : *patterns) {
    auto m = pattern->find(text);
    if (!m) continue;
    auto name = m->group(text, 1);
    if (!name) continue;
    std::string_view trimmed = util::trim_white(*name);
    // Trimming comes first, so surrounding blanks use up none of the heading's characters.
    if (kind == FragmentKind::Section) return first_chars(trimmed, MAX_HEADING_CHARS);
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace tavolin::render
