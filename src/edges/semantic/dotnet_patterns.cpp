/*
 * Reduces .NET source text to sets of names, and turns a name into edges. Each extractor returns a
 * set, so a name that a text repeats counts once. link_type_name works at the other end: it looks
 * a name up in tables its caller fills, so a declaration not yet in them gets no edge. It updates
 * the edge map and the link record together, so the record names the files those edges reach.
 */
#include "edges/semantic/dotnet_patterns.hpp"

#include <algorithm>

#include "edges/base.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::dotnet {
namespace {

// Counts files, not fragments: a type split over twenty fragments of one file still links, while
// one declared in nine files does not.
constexpr size_t kMaxDeclaringFiles = 8;


// One piece of a base list: trimmed, generic arguments cut off.
std::string_view base_type_of(std::string_view piece) {
  piece = util::trim_white(piece);
  // The second trim is for a blank before the bracket: "Repo <User>" is cut to "Repo " and then to
  // "Repo".
  return util::trim_white(piece.substr(0, piece.find('<')));
}

}  // namespace

languages::ExtensionSet build_dotnet_file_extensions() {
  languages::ExtensionSet members = *languages::DOTNET_EXTENSIONS;
  members.insert({".vb", ".csproj", ".fsproj", ".sln"});
  return members;
}

constinit const util::Lazy<languages::ExtensionSet> DOTNET_FILE_EXTENSIONS(build_dotnet_file_extensions);

constinit const util::Lazy<std::unordered_set<std::string_view>> DOTNET_BUILTIN_NAMES([] {
  constexpr std::string_view kWords =
      "String Int32 Boolean Object Void Task Action Func List Dictionary IEnumerable IList ICollection Exception "
      "Console Math Convert Type Attribute Nullable if else for while do switch case break continue return new this "
      "base null true false var dynamic async await try catch finally throw using namespace class struct interface "
      "enum record delegate event public private protected internal static abstract sealed virtual override partial "
      "readonly const ref out in";
  // The views point into the string literal, which lives as long as the program, so they outlast
  // this function.
  std::unordered_set<std::string_view> words;
  for (size_t at = 0; at < kWords.size();) {
    // After the last space find gives npos, and min ends the word at the end of the text. "String
    // Int32" is cut at 0 to 6 and 7 to 12, then 13 stops the loop. A double space in the list
    // would add an empty name.
    size_t end = std::min(kWords.find(' ', at), kWords.size());
    words.insert(kWords.substr(at, end - at));
    at = end + 1;
  }
  return words;
});

constinit const util::Lazy<util::Regex> USING_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*(?:global\s+)?using\s+(?:static\s+)?(?:\w+\s*=\s*)?([A-Z][\w.]+))re"); });
constinit const util::Lazy<util::Regex> OPEN_PATTERN([] { return util::Regex(R"re((?m)^\s*open\s+([A-Z][\w.]+))re"); });
constinit const util::Lazy<util::Regex> NAMESPACE_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*namespace\s+([A-Z][\w.]+))re"); });
// The two declaration patterns hold each blank run possessively, after the
// modifier it follows: the same matches as optional modifiers between plain
// blank runs, without trying every split of a long blank run among them.
constinit const util::Lazy<util::Regex> TYPE_DEF_PATTERN([] {
  return util::Regex(
      R"re((?m)^\s*+(?:(?:public|internal|private|protected)\s*+)?(?:(?:static|abstract|sealed|partial)\s*+)?(?:class|struct|interface|enum|record)\s+(\w+))re");
});
// Enums are left out because the colon after an enum's name gives its underlying number type, not
// a base type.
constinit const util::Lazy<util::Regex> BASE_LIST_PATTERN(
    [] { return util::Regex(R"re((?:class|struct|interface|record)\s+\w+\s*(?:<[^>]*>)?\s*:\s*(.+))re"); });
constinit const util::Lazy<util::Regex> PARTIAL_TYPE_PATTERN([] {
  return util::Regex(
      R"re((?m)^\s*+(?:(?:public|internal|private|protected)\s*+)?partial\s+(?:class|struct|interface|record)\s+(\w+))re");
});
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"re(\b([A-Z]\w+)\b)re"); });
constinit const util::Lazy<util::Regex> ATTRIBUTE_PATTERN([] { return util::Regex(R"re(\[(\w+)(?:\(|]))re"); });
constinit const util::Lazy<util::Regex> MEMBER_ACCESS_PATTERN(
    [] { return util::Regex(R"re(\.\s*([a-zA-Z_]\w{2,}))re"); });

std::unordered_set<std::string> extract_usings(std::string_view text, std::string_view path) {
  std::string extension = base::extension_of(path);
  if (extension == ".cs") return base::capture_set(*USING_PATTERN, text);
  if (extension == ".fs" || extension == ".fsi" || extension == ".fsx") return base::capture_set(*OPEN_PATTERN, text);
  return {};
}

std::unordered_set<std::string> extract_namespaces(std::string_view text) {
  return base::capture_set(*NAMESPACE_PATTERN, text);
}

std::unordered_set<std::string> extract_base_types(std::string_view text) {
  std::unordered_set<std::string> names;
  BASE_LIST_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view list = *m.group(text, 1);
    // "Repo<User>, IDisposable" has 23 characters: the comma at 10 ends the first piece, the
    // second runs from 11 to 23, and 24 ends the loop.
    for (size_t at = 0; at <= list.size();) {
      size_t comma = std::min(list.find(',', at), list.size());
      std::string_view name = base_type_of(list.substr(at, comma - at));
      if (util::starts_with_uppercase(name)) names.emplace(name);
      at = comma + 1;
    }
  });
  return names;
}

void link_type_name(EdgeMap& map, LinkRecord& record, const types::FragmentId& source, const std::string& name,
                    const TypeDeclarations& declarations, const DeclaringFiles& declaring_files, double weight,
                    double reverse_factor) {
  auto files = declaring_files.find(name);
  if (files != declaring_files.end() && files->second.size() > kMaxDeclaringFiles) return;
  auto declared = declarations.find(name);
  if (declared == declarations.end() || declared->second.empty()) return;
  for (const types::FragmentId& target : declared->second) {
    // Only the source itself is skipped, so other fragments of its own file are linked and its
    // file can appear in its own record.
    if (target == source) continue;
    base::add_edge(map, source, target, weight, reverse_factor);
    // The record keeps views, not copies, so the path texts behind the ids must outlive it.
    record[source.path_view()].insert(target.path_view());
  }
}

}  // namespace tavolin::edges::semantic::dotnet
