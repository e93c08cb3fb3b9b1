#include "edges/semantic/c_family_patterns.hpp"

#include "edges/base.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::c_family {
namespace {

// The words of a fixed text; the views point into the literal.
WordSet words_of(std::string_view text) {
  const std::vector<std::string_view> words = util::split_white(text);
  return WordSet(words.begin(), words.end());
}

}  // namespace

constinit const util::Lazy<languages::ExtensionSet> HEADER_EXTENSIONS(
    [] { return languages::ExtensionSet{".h", ".hpp", ".hh", ".hxx", ".h++"}; });
constinit const util::Lazy<languages::ExtensionSet> SOURCE_EXTENSIONS(
    [] { return languages::ExtensionSet{".c", ".cpp", ".cc", ".cxx", ".c++", ".m", ".mm"}; });

constinit const util::Lazy<WordSet> C_KEYWORDS([] {
  return words_of(
      "if for while switch case return sizeof typeof alignof static_assert do else goto break continue default "
      "register volatile extern typedef auto inline restrict noexcept decltype nullptr throw try catch delete new "
      "template namespace using operator");
});
constinit const util::Lazy<WordSet> WIN32_NAMES([] {
  return words_of(
      "NULL TRUE FALSE BOOL DWORD HANDLE VOID HRESULT LPCTSTR LPCSTR LPWSTR INT UINT LONG ULONG WORD BYTE CHAR "
      "SHORT EOF SIZE_MAX INT_MAX INT_MIN");
});

constinit const util::Lazy<util::Regex> INCLUDE_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*#\s*(?:include|import)\s*[<"]([^>"]+)[>"])re"); });
constinit const util::Lazy<util::Regex> FUNCTION_DEF_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*(?:[\w*&]+\s+)+(\w+)\s*\()re"); });
constinit const util::Lazy<util::Regex> TYPE_DEF_PATTERN(
    [] { return util::Regex(R"re((?m)^\s*(?:class|struct|enum|union|typedef)\s+([A-Z]\w*))re"); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"re(\b(\w+)\s*\()re"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"re(\b([A-Z]\w*)\b)re"); });
constinit const util::Lazy<util::Regex> INHERITANCE_PATTERN([] {
  return util::Regex(R"re((?:class|struct)\s+(\w+)\s*:\s*(?:public|protected|private)?\s*(\w+))re");
});

bool is_c_family_file(std::string_view path) {
  return languages::C_FAMILY_EXTENSIONS->contains(base::extension_of(path));
}

std::unordered_set<std::string> extract_includes(std::string_view text) {
  std::unordered_set<std::string> includes;
  INCLUDE_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string included = base::capture_text(m, text);
    size_t slash = included.rfind('/');
    if (slash != std::string::npos) includes.insert(included.substr(slash + 1));
    includes.insert(std::move(included));
  });
  return includes;
}

}  // namespace tavolin::edges::semantic::c_family
