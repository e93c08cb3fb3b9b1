// The one walk over a Kotlin tree that fills a KotlinFacts record: package,
// imports, declarations with their owners and modifiers, supertypes, locals
// with their scopes, literal and comment ranges, uses of names, and the lines
// the tree cannot be trusted on (parse errors, and type headers the tree did
// not explain).
#pragma once

#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "facts/kotlin/facts.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::facts::kotlin {

// A line that declares a class, interface or object (after blanks,
// annotations and modifier words); group 1 is the name.
extern const util::Lazy<util::Regex> TYPE_LINE_REGEX;

// The facts of the tree of `text`, rooted at its source_file node.
KotlinFacts collect_facts(TSNode root, std::string_view text);

// Lines of type headers in code (outside comments and literals) whose name no
// type declaration or local of `facts` explains.
std::vector<uint32_t> unparsed_type_lines(const KotlinFacts& facts, std::string_view text);

}  // namespace tavolin::facts::kotlin
