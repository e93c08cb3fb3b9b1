// The reader of commit messages in git log output whose records end with the
// byte 0x1E: trimmed, blank ones skipped, long ones cut with an ellipsis.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavolin::git {

// Pieces longer than `limit` characters keep their first `limit` characters,
// lose their trailing white space and end with "…".
std::vector<std::string> scan_commit_text(std::string_view text, size_t limit);

}  // namespace tavolin::git
