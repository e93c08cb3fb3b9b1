/*
 * Reads raw Python text for the names it calls, capitalises or defines, and for the modules it
 * imports. The name readers share one helper that checks once whether the text is ASCII and then
 * takes the hand scan or the pattern; imports always go through the patterns. A module set can be
 * had in one step with the file at hand, or in two: tagged texts first, which need no path, then
 * resolution against a file. Results typed as string_view point into the caller's text, so that
 * text must outlive them.
 */
#include "edges/semantic/python/scanners.hpp"

#include <algorithm>

#include "edges/base.hpp"
#include "languages/extensions.hpp"
#include "pathutil/pathutil.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::python {

namespace {

// The from-import's names: continuation backslashes and the parentheses and
// spaces at both ends gone, the first word of each comma piece, "*" left out.
std::vector<std::string> imported_names(std::string_view list) {
  while (list.ends_with('\\')) list.remove_suffix(1);
  // An opening "(" alone on the import line leaves nothing here, so the statement keeps its module
  // with an empty name list.
  size_t first = list.find_first_not_of(" ()");
  if (first == std::string_view::npos) return {};
  list = list.substr(first, list.find_last_not_of(" ()") - first + 1);
  std::vector<std::string> names;
  while (true) {
    size_t comma = list.find(',');
    // At the last piece comma is npos and substr takes all that remains. "a as b, *, c," gives a
    // and c: the alias is not among the first words, and the empty piece after the trailing comma
    // has no word.
    std::vector<std::string_view> words = util::split_white(list.substr(0, comma));
    if (!words.empty() && words[0] != "*") names.emplace_back(words[0]);
    if (comma == std::string_view::npos) return names;
    list.remove_prefix(comma + 1);
  }
}

template <Capture kind>
std::vector<std::string_view> captures(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_capture<kind>(text, util::is_ascii(text), [&](std::string_view name) { out.push_back(name); });
  return out;
}

}  // namespace

bool is_python_path(std::string_view path) { return languages::PYTHON_EXTENSIONS->contains(base::extension_of(path)); }

// constinit rules out any start-up initialisation of this object, so the set is not built then.
// Its entries are views into the string literal, which lives as long as the program.
constinit const util::Lazy<std::unordered_set<std::string_view>> PY_KEYWORDS([] {
  static constexpr std::string_view kWords =
      "if for while return def class import from as with try except finally raise pass break continue yield "
      "lambda assert del elif else global nonlocal and or not is in async await True False None print len range "
      "type list dict set tuple str int float bool super isinstance hasattr getattr setattr property staticmethod "
      "classmethod";
  std::unordered_set<std::string_view> words;
  for (std::string_view word : util::split_white(kWords)) words.insert(word);
  return words;
});

constinit const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"((?m)^\s*import\s+([\w.]+))"); });
// The class [\w.] admits leading dots, so "from ..pkg import x" gives "..pkg", which
// resolve_module turns into an absolute name.
constinit const util::Lazy<util::Regex> FROM_IMPORT_PATTERN(
    [] { return util::Regex(R"((?m)^\s*from\s+([\w.]+)\s+import\s+(.+))"); });
// What stands before the name is not looked at: "def f(" and "obj.f(" both give f.
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([A-Za-z_]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> DEFINITION_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:def|class|async\s+def)\s+([A-Za-z_]\w*))"); });

// These three keep duplicates and text order; call_names also keeps the keywords, which
// extract_calls drops.
std::vector<std::string_view> call_names(std::string_view text) { return captures<Capture::Call>(text); }
std::vector<std::string_view> capitalized_names(std::string_view text) { return captures<Capture::Capitalized>(text); }
std::vector<std::string_view> defined_names(std::string_view text) { return captures<Capture::Definition>(text); }

std::unordered_set<std::string> extract_calls(std::string_view text) {
  std::unordered_set<std::string> out;
  for (std::string_view name : call_names(text))
    if (!PY_KEYWORDS->contains(name)) out.emplace(name);
  return out;
}

std::unordered_set<std::string> extract_capitalized_names(std::string_view text) {
  std::unordered_set<std::string> out;
  for (std::string_view name : capitalized_names(text)) out.emplace(name);
  return out;
}

void add_module_prefixes(std::unordered_set<std::string>& modules, std::string_view module) {
  for (size_t dot = module.find('.'); dot != std::string_view::npos; dot = module.find('.', dot + 1))
    modules.emplace(module.substr(0, dot));
  modules.emplace(module);
}

std::optional<std::string> resolve_module(std::string_view module, std::string_view file, Root root) {
  if (module.empty() || module.front() != '.') return std::string(module);
  // A module of dots only has no other character to find, so min turns npos into its length: ".."
  // gives 2 dots and an empty rest.
  size_t dots = std::min(module.find_first_not_of('.'), module.size());
  std::string_view rest = module.substr(dots);
  std::optional<std::string> directory = pathutil::ancestor(file, dots);  // the file's directory, then k - 1 up
  if (!directory) return std::nullopt;
  std::string base = base::resolve_relative_path(*directory, root);
  // With "..util.io" the rest is "util.io"; if the directory's module name is "pkg" the result is
  // "pkg.util.io", and if it has none, "util.io" stands alone.
  if (base.empty()) return rest.empty() ? std::nullopt : std::optional<std::string>(rest);
  return rest.empty() ? base : base + "." + std::string(rest);
}

PythonImports extract_imports(std::string_view text, std::string_view file, Root root) {
  PythonImports out;
  IMPORT_PATTERN->for_each_match(text,
                                 [&](const util::RegexMatch& m) { add_module_prefixes(out.modules, *m.group(text, 1)); });
  FROM_IMPORT_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::optional<std::string> module = resolve_module(*m.group(text, 1), file, root);
    // An unresolved module drops the whole statement, its names included.
    if (!module) return;
    add_module_prefixes(out.modules, *module);
    // The module is moved from here, so its prefixes must be added before this line.
    out.from_imports.push_back({std::move(*module), imported_names(*m.group(text, 2))});
  });
  return out;
}

std::vector<std::string> import_module_texts(std::string_view text) {
  std::vector<std::string> texts;
  IMPORT_PATTERN->for_each_match(
      text, [&](const util::RegexMatch& m) { texts.push_back("i" + std::string(*m.group(text, 1))); });
  FROM_IMPORT_PATTERN->for_each_match(
      text, [&](const util::RegexMatch& m) { texts.push_back("f" + std::string(*m.group(text, 1))); });
  return texts;
}

std::unordered_set<std::string> imported_modules(std::span<const std::string> texts, std::string_view file, Root root) {
  std::unordered_set<std::string> modules;
  for (std::string_view written : texts) {
    // The min keeps substr from throwing on an empty text, which has no tag to cut off.
    const std::string_view module = written.substr(std::min<size_t>(1, written.size()));
    if (written.starts_with('i')) {
      add_module_prefixes(modules, module);
    } else if (std::optional<std::string> resolved = resolve_module(module, file, root)) {
      add_module_prefixes(modules, *resolved);
    }
  }
  return modules;
}

}  // namespace tavolin::edges::semantic::python
