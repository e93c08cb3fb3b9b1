// Which language a file is in: the whole-file-name and extension tables, the
// path-only lookup `language_for_path`, and the content sniffer
// `detect_language` for the cases where a file's first bytes decide. Language
// names are static texts; the tables are built once and then only read.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::languages {

// A fixed map from a lower-case key to a static language name.
class LanguageMap {
 public:
  explicit LanguageMap(std::unordered_map<std::string_view, std::string_view> entries) : entries_(std::move(entries)) {}
  std::optional<std::string_view> find(std::string_view key) const;
  size_t size() const { return entries_.size(); }
  const std::unordered_map<std::string_view, std::string_view>& entries() const { return entries_; }

 private:
  std::unordered_map<std::string_view, std::string_view> entries_;
};

using FileNameLanguageMap = LanguageMap;   // key: the lower-cased whole file name
using ExtensionLanguageMap = LanguageMap;  // key: the lower-cased extension with its dot, ".py"

extern const util::Lazy<FileNameLanguageMap> FILE_NAME_LANGUAGE_MAP;
extern const util::Lazy<ExtensionLanguageMap> EXTENSION_LANGUAGE_MAP;

extern const util::Lazy<util::Regex> CPP_HEADER_RE;
extern const util::Lazy<util::Regex> OBJC_RE;
extern const util::Lazy<util::Regex> MATLAB_RE;

// The language a path names (special names, the file-name map, ".env" forms,
// the extension map, "dockerfile*"); never reads the file.
std::optional<std::string_view> language_for_path(std::string_view path);

// The language the text decides, for headers (".h"), ".m" files, ".ts"
// translation files and interpreter lines of files without an extension;
// nothing when the text decides nothing.
std::optional<std::string_view> detect_language(std::string_view path, std::string_view text);

}  // namespace tavolin::languages
