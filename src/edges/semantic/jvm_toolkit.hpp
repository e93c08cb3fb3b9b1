// Helpers the JVM languages' builders share with the rest of the engine: how
// far a declaration's first line of code is indented, annotations skipped.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavolin::edges::semantic::jvm {

// The byte length of the leading white space of the first line that is not
// blank and does not start (after its indentation) with "@"; 0 without one.
size_t first_code_line_indent(std::string_view text);

}  // namespace tavolin::edges::semantic::jvm
