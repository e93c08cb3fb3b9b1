// Why a file was not analysed in full: one record of the impact report, kept
// apart on the floor of the compact entry writers, which take it without the report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavolin::locate {

struct FileParseStatus {
  std::string path;
  std::optional<std::string> language;  // the language name of the path, when known
  std::string reason;                   // "no_grammar", "parse_partial", "parse_timeout", ...
  std::vector<uint32_t> lines;          // 1-based lines the parse broke on, ascending
};

}  // namespace tavolin::locate
