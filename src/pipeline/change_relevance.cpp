/*
 * Tests a path against the change in order of cost: first the set of known related paths, then the
 * stems and the extension, and only then the file's text. A text counts when an import-like line
 * holds a changed file's stem as a whole word. The match is purely textual, so the imported name
 * is not resolved to a file.
 */
#include "pipeline/change_relevance.hpp"

#include <algorithm>

#include "edges/base.hpp"
#include "languages/extensions.hpp"
#include "pathutil/pathutil.hpp"
#include "source/source_text.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::pipeline {
namespace {

constexpr std::string_view kImportPrefixes[] = {"import ", "from ", "use ", "#include", "require", "mod "};

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return util::is_ascii_word_byte(static_cast<unsigned char>(cp));
  return util::is_alphabetic_or_numeric(cp);
}

bool is_import_line(std::string_view lead) {
  // A prefix ending in a space needs that space, so "important" fails "import ", while "require"
  // also accepts "require(".
  return std::any_of(std::begin(kImportPrefixes), std::end(kImportPrefixes),
                     [&](std::string_view prefix) { return lead.starts_with(prefix); });
}

// Whether one of the line's words is one of the stems.
bool names_a_stem(std::string_view line, const std::vector<std::string>& stems) {
  size_t word_start = 0;
  // Runs one step past the last byte so that a word ending the line is tested too: in "use cache"
  // the space at 3 ends "use", and i == 9 ends "cache".
  for (size_t i = 0; i <= line.size();) {
    size_t next = i;
    const bool boundary = i == line.size() || !is_word_char(util::next_code_point(line, next));
    if (boundary) {
      const std::string_view word = line.substr(word_start, i - word_start);
      if (!word.empty() && std::find(stems.begin(), stems.end(), word) != stems.end()) return true;
      if (i == line.size()) break;
      word_start = next;
    }
    i = next;
  }
  return false;
}

}  // namespace

bool relates_to_change(const ChangeRelevance& state, std::string_view path) {
  if (state.related_paths.count(std::string(path)) > 0) return true;
  if (state.stems.empty() || languages::CODE_EXTENSIONS->count(edges::base::extension_of(path)) == 0) return false;
  std::optional<std::string> bytes =
      source::read_source_text(state.reader.get(), state.root, pathutil::to_backslashes(state.root, path));
  if (!bytes) return false;
  bool related = false;
  util::for_each_line(util::lossy_utf8(*bytes), [&](std::string_view line) {
    const std::string_view lead = util::trim_white_start(line);
    // Once related is true, later lines are still visited but no longer searched.
    related = related || (is_import_line(lead) && names_a_stem(lead, state.stems));
  });
  return related;
}

}  // namespace tavolin::pipeline
