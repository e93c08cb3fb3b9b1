/*
 * Skips blank lines and lines that open with "@", even where a declaration follows the annotation,
 * by returning true; the first other line sets indent and stops the walk.
 */
#include "edges/semantic/jvm_toolkit.hpp"

#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::jvm {

size_t first_code_line_indent(std::string_view text) {
  size_t indent = 0;
  util::for_each_line(text, [&](std::string_view line) {
    const std::string_view code = util::trim_white_start(line);
    if (code.empty() || code.front() == '@') return true;
    indent = line.size() - code.size();
    return false;
  });
  return indent;
}

}  // namespace tavolin::edges::semantic::jvm
