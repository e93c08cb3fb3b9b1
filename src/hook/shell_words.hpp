// Shell word scanning: one agent command line as the flat list of words a
// POSIX shell would see, quotes and escapes removed, without expanding
// anything. Command-separating operators become words of their own,
// redirections vanish (a marker stays where standard output goes to a file),
// comments and here-document bodies produce nothing. Any text is accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavolin::hook {

// Emitted where standard output is redirected to a file: the byte 0x01, then ">file".
inline constexpr std::string_view REDIRECT_TO_FILE_MARKER = "\x01>file";

// The words of the command line: ordinary words (never empty), the operators
// ";", ";;", "&", "&&", "|", "||", "|&", "(", ")" (a newline gives ";"), and
// REDIRECT_TO_FILE_MARKER. Invalid UTF-8 is read as U+FFFD. One pass, never fails.
std::vector<std::string> shell_words(std::string_view command);

}  // namespace tavolin::hook
