// Whether a file is machine-generated, judged from its path (file-name
// suffixes, generated-code directories) and the markers of its first lines.
#pragma once

#include <string_view>

namespace tavolin::fragmentation {

// Pure; the path's text may hold invalid UTF-8 (it is replaced for the tests).
bool is_generated(std::string_view path, std::string_view content);

}  // namespace tavolin::fragmentation
