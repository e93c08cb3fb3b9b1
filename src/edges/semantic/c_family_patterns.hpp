// What the C, C++ and Objective-C builder reads in source text: the file test,
// the include directives, the patterns for definitions, calls, type mentions
// and base classes, the words it never takes for names, and the extensions
// that make a file a header or a source for header/source pairing. The
// patterns are the definition; plain ASCII text, nearly all of it, is scanned
// by hand to the same captures, since running six patterns over every
// fragment was most of the builder's time.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "languages/extensions.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::c_family {

using WordSet = std::unordered_set<std::string_view>;

// ".h", ".hpp", ".hh", ".hxx", ".h++": the header side of a pair.
extern const util::Lazy<languages::ExtensionSet> HEADER_EXTENSIONS;
// ".c", ".cpp", ".cc", ".cxx", ".c++", ".m", ".mm": the source side of a pair.
extern const util::Lazy<languages::ExtensionSet> SOURCE_EXTENSIONS;

// Statement keywords and operators that look like calls or definitions.
extern const util::Lazy<WordSet> C_KEYWORDS;
// Capitalised macro and platform type names that are no type references.
extern const util::Lazy<WordSet> WIN32_NAMES;

// Group 1: the text between the brackets or quotes of #include / #import.
extern const util::Lazy<util::Regex> INCLUDE_PATTERN;
// Group 1: the name of a function defined or declared after a return type.
extern const util::Lazy<util::Regex> FUNCTION_DEF_PATTERN;
// Group 1: a capitalised name after class, struct, enum, union or typedef.
extern const util::Lazy<util::Regex> TYPE_DEF_PATTERN;
// Group 1: any word followed by "(".
extern const util::Lazy<util::Regex> CALL_PATTERN;
// Group 1: every capitalised identifier.
extern const util::Lazy<util::Regex> TYPE_NAME_PATTERN;
// Group 1: the class or struct; group 2: the first word after its ":" and an
// optional access keyword.
extern const util::Lazy<util::Regex> INHERITANCE_PATTERN;

// True when the path's lower-cased extension is a C, C++ or Objective-C one.
bool is_c_family_file(std::string_view path);

// A text to find in, tested once for being plain ASCII.
struct ScanText {
  ScanText(std::string_view text);  // NOLINT: a text converts
  // A text whose test was done before: `ascii` must be its result.
  ScanText(std::string_view text, bool ascii) : text(text), ascii(ascii) {}
  std::string_view text;
  bool ascii;
};

// The captures of the patterns above, left to right, appended to `out` as
// views into the text: each gives what for_each_match gives for its group.
using Captures = std::vector<std::string_view>;
void find_includes(const ScanText& text, Captures& out);        // INCLUDE_PATTERN, group 1
void find_function_defs(const ScanText& text, Captures& out);   // FUNCTION_DEF_PATTERN, group 1
void find_type_defs(const ScanText& text, Captures& out);       // TYPE_DEF_PATTERN, group 1
void find_calls(const ScanText& text, Captures& out);           // CALL_PATTERN, group 1
void find_type_names(const ScanText& text, Captures& out);      // TYPE_NAME_PATTERN, group 1
void find_bases(const ScanText& text, Captures& out);           // INHERITANCE_PATTERN, group 2

// Every included text as written and, for one holding "/", also the part
// after its last "/". Empty when the text has no directive.
std::unordered_set<std::string> extract_includes(std::string_view text);

}  // namespace tavolin::edges::semantic::c_family
