// TypeScript and JavaScript configuration files read into the module settings
// they give their directory: "baseUrl", the "paths" aliases and whatever
// "extends" brings in, with the comments and trailing commas such files allow.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bindings/context.hpp"

namespace tavolin::bindings {

// Extension chains longer than this are cut and leave the record incomplete.
inline constexpr uint8_t MAX_EXTENDS_DEPTH = 8;

// The settings of one configuration file (repository-relative path) with all
// it extends. An unreadable, non-UTF-8 or malformed file gives the empty
// incomplete record. Each file is loaded once per call; a file that extends
// itself, directly or around a cycle, is cut there and leaves `complete` false.
TsConfigPaths load_tsconfig_paths(const source::ReaderHandle& reader, const std::string& root,
                                  const std::set<std::string>& known_paths, const std::string& config_path,
                                  uint8_t depth);

// "//" and "/* */" comments removed outside strings.
std::string strip_json_comments(std::string_view text);

// Commas that only white space separates from a following "}" or "]"
// removed, outside strings.
std::string strip_trailing_commas(std::string_view text);

// One alias per member of a "paths" object, in its order; a value that is not
// an array gives no targets, and non-string elements are skipped.
std::vector<PathAlias> collect_tsconfig_paths(const nlohmann::ordered_json& paths);

}  // namespace tavolin::bindings
