// What the JVM builder reads in Java, Kotlin and Scala texts: the language
// tests, the patterns for imports, packages, type declarations, supertypes,
// type and member names, the standard names it never takes for types, the
// Scala facts read from a clean syntax tree (with a line reader of imports
// for texts that do not parse), and the bookkeeping of which files a build
// has already tied together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "edges/builder.hpp"
#include "edges/semantic/jvm_toolkit.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::jvm {

using Names = std::unordered_set<std::string>;

// By the path's lower-cased extension; a name without one is no language.
bool is_java_file(std::string_view path);
bool is_kotlin_file(std::string_view path);
bool is_scala_file(std::string_view path);

// Standard library names (65, case kept) that never count as type references.
extern const util::Lazy<std::unordered_set<std::string_view>> JVM_BUILTIN_TYPES;

// Group 1 of each: a Java import path (one capitalised segment or ".*" at its end).
extern const util::Lazy<util::Regex> JAVA_IMPORT_PATTERN;
// ... a Kotlin import path, alias and later segments left out.
extern const util::Lazy<util::Regex> KOTLIN_IMPORT_PATTERN;
// ... a package of lower-case segments.
extern const util::Lazy<util::Regex> PACKAGE_PATTERN;
// ... a Scala package clause's dotted name.
extern const util::Lazy<util::Regex> SCALA_PACKAGE_PATTERN;
// ... a type declared on a line, per language.
extern const util::Lazy<util::Regex> JAVA_TYPE_DEF_PATTERN;
extern const util::Lazy<util::Regex> KOTLIN_TYPE_DEF_PATTERN;
extern const util::Lazy<util::Regex> SCALA_TYPE_DEF_PATTERN;
// ... a capitalised word.
extern const util::Lazy<util::Regex> TYPE_NAME_PATTERN;
// ... an annotation name.
extern const util::Lazy<util::Regex> ANNOTATION_PATTERN;
// ... a member name of three or more characters after a dot.
extern const util::Lazy<util::Regex> MEMBER_ACCESS_PATTERN;
// ... a called name of three or more characters not written after a dot.
extern const util::Lazy<util::Regex> CALL_PATTERN;
// Groups 1 and 2: a capitalised qualifier and a member of one or two characters.
extern const util::Lazy<util::Regex> QUALIFIED_MEMBER_PATTERN;
// Group 1: the supertype list of a Kotlin header, up to the next "{".
extern const util::Lazy<util::Regex> KOTLIN_SUPERTYPES_PATTERN;
// ... the names after "extends" or "implements".
extern const util::Lazy<util::Regex> JAVA_SUPERTYPES_PATTERN;
// ... the name after "extends" or "with" (Scala without a clean tree).
extern const util::Lazy<util::Regex> SCALA_EXTENDS_PATTERN;

// Whether a Java text in ASCII (lower-cased) may call one of `names` (each
// lower-cased, three or more bytes) once its comments and strings are blanked:
// some run of word bytes ends in a name and is followed, past white space, by
// "(" or by the "/" or '"' that opens a comment or string. Masking blanks bytes
// in place, and a blanked stretch starts at a comment's "/" or a string's '"'
// (or just after an interpolation's "}"), never at a word byte or white
// space; so a name the masked text calls ends where a word run of the text
// ends, and what follows it there is "(", or white space up to one of those.
// The run may start before the name, where a blanked byte preceded it.
bool may_call_in_java(std::string_view lower_text, const std::unordered_set<std::string_view>& names);
// Whether masking a Java text in ASCII leaves it as it is: it holds no "/"
// or '"', so no comment or string begins in it.
bool masks_nothing_in_java(std::string_view text);

// The type names the text declares; empty for a path of no JVM language.
Names extract_type_definitions(std::string_view text, std::string_view path);
// The import texts of the text; Scala imports as path + "." + name and the
// bare path of a wildcard; empty for a path of no JVM language.
Names extract_imports(std::string_view text, std::string_view path);
// The package the text declares, or nothing.
std::optional<std::string> extract_package(std::string_view text, std::string_view path);
// Every capitalised word of the text.
Names extract_capitalized_names(std::string_view text);

// One Scala import clause: the dotted prefix, the names it imports (a
// rename under its original name) and whether it imports everything below.
struct ScalaImport {
  std::string path;
  std::vector<std::string> selectors;
  bool wildcard = false;
  bool operator==(const ScalaImport&) const = default;
};

// What a Scala text says of itself when it parses without any error.
struct ScalaFacts {
  std::vector<ScalaImport> imports;  // source order
  std::optional<std::string> package;
  Names supertypes;  // simple names in extends clauses
};

// The facts of a text that parses cleanly; nothing on a missing grammar, a
// failed or timed-out parse, or any error in the tree. Cached per thread.
std::optional<ScalaFacts> scala_facts(std::string_view text);
// The entries of this thread's facts cache (emptied whole once above 4096).
size_t scala_facts_cache_size();
// The tree's imports, else those of the text's import lines.
std::vector<ScalaImport> scala_imports(std::string_view text);
// Adds the type names of every extends clause at or below the node.
void collect_extends_types(TSNode node, std::string_view text, Names& out);
// The simple name a type node stands for, or nothing.
std::optional<std::string> type_name_of(TSNode node, std::string_view text);
// The name a selector imports: the part before "=>" or " as ".
std::string_view selector_original_name(std::string_view selector);

// Lower-cased type name -> its declaring fragments; and -> their files.
using TypeDeclarations = std::unordered_map<std::string, std::vector<types::FragmentId>>;
using DeclaringFiles = std::unordered_map<std::string, std::unordered_set<std::string_view>>;

using PathLinks = std::unordered_map<std::string_view, std::unordered_set<std::string_view>>;
struct PathPairHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& p) const;
};

// Which files one build has tied together; paths view the fragments' paths.
struct JvmLinkContext {
  std::unordered_map<std::string_view, std::string> package_of;
  PathLinks import_links;
  std::unordered_map<std::string_view, std::unordered_set<std::string>> wildcard_packages;
  PathLinks reference_links;
  std::unordered_set<std::pair<std::string_view, std::string_view>, PathPairHash> inheritance_pairs;
};

// Links the source to every other declaration of the (lower-cased) name and
// notes their files as import or reference links; nothing when the name is
// undeclared or declared in more than 8 files.
void link_type_name(EdgeMap& map, JvmLinkContext& context, const types::FragmentId& source, const std::string& name,
                    bool via_import, const TypeDeclarations& declarations, const DeclaringFiles& declaring_files,
                    double weight, double reverse_factor);

// Whether the source file already reaches the target file: by an import or
// reference link, a wildcard import of its package, or inheritance.
bool is_related_file(const JvmLinkContext& context, std::string_view source, std::string_view target);

}  // namespace tavolin::edges::semantic::jvm
