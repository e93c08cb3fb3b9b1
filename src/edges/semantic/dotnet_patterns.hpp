// What the .NET builder reads in C#, F#, Visual Basic and project texts: its
// file set, the patterns for usings and opens, namespaces, type and partial
// declarations, base lists, type names, attributes and member access, the
// framework names and keywords it never takes for types, the extraction of
// usings, namespaces and base types, and the linking of a type name to the
// fragments that declare it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"
#include "languages/extensions.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::dotnet {

// The .NET source extensions, then ".vb", ".csproj", ".fsproj", ".sln".
languages::ExtensionSet build_dotnet_file_extensions();
extern const util::Lazy<languages::ExtensionSet> DOTNET_FILE_EXTENSIONS;

// Common framework types and C# keywords, never type or attribute references.
extern const util::Lazy<std::unordered_set<std::string_view>> DOTNET_BUILTIN_NAMES;

// Group 1 of each: what a C# using directive imports.
extern const util::Lazy<util::Regex> USING_PATTERN;
// ... what an F# open line imports.
extern const util::Lazy<util::Regex> OPEN_PATTERN;
// ... a declared namespace.
extern const util::Lazy<util::Regex> NAMESPACE_PATTERN;
// ... a declared class, struct, interface, enum or record.
extern const util::Lazy<util::Regex> TYPE_DEF_PATTERN;
// ... the rest of the line after a type header's ":".
extern const util::Lazy<util::Regex> BASE_LIST_PATTERN;
// ... a partial type's name.
extern const util::Lazy<util::Regex> PARTIAL_TYPE_PATTERN;
// ... a capitalised word of at least two characters.
extern const util::Lazy<util::Regex> TYPE_NAME_PATTERN;
// ... a word right after "[" and directly before "(" or "]".
extern const util::Lazy<util::Regex> ATTRIBUTE_PATTERN;
// ... a member name of three or more characters after a dot.
extern const util::Lazy<util::Regex> MEMBER_ACCESS_PATTERN;

// The namespaces a .cs file's usings or an F# file's opens name; nothing for
// any other file.
std::unordered_set<std::string> extract_usings(std::string_view text, std::string_view path);
// The namespaces the text declares.
std::unordered_set<std::string> extract_namespaces(std::string_view text);
// The capitalised base type names of the text's type headers, generic
// arguments cut off.
std::unordered_set<std::string> extract_base_types(std::string_view text);

// Type name -> its declaring fragments; and -> the files that declare it.
using TypeDeclarations = std::unordered_map<std::string, std::vector<types::FragmentId>>;
using DeclaringFiles = std::unordered_map<std::string, std::unordered_set<std::string_view>>;
// File -> the files its fragments were linked to by type or attribute names.
using LinkRecord = std::unordered_map<std::string_view, std::unordered_set<std::string_view>>;

// Links the source to every other declaration of the name and notes their
// files under the source's file; nothing when the name is undeclared or
// declared in more than 8 files.
void link_type_name(EdgeMap& map, LinkRecord& record, const types::FragmentId& source, const std::string& name,
                    const TypeDeclarations& declarations, const DeclaringFiles& declaring_files, double weight,
                    double reverse_factor);

}  // namespace tavolin::edges::semantic::dotnet
