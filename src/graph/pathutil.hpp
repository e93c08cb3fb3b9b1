// Lexical path helpers: the "/" text form that paths travel in, joining such a
// path onto the root, and taking a path apart into components, file name, stem
// and extension. Nothing here touches the file system or resolves "." / "..".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::pathutil {

// Every backslash byte becomes "/"; nothing else changes.
std::string to_forward_slashes(std::string text);

// The repository-relative "/" path joined onto the root in native form: one
// separator between them unless the root ends with one; an absolute second part
// replaces the root.
std::string to_backslashes(std::string_view root, std::string_view relative);

enum class ComponentKind { Root, CurDir, ParentDir, Normal };
struct Component {
  ComponentKind kind;
  std::string_view text;
  bool operator==(const Component&) const = default;
};

// Components split at "/" and at backslash: repeated and trailing separators
// give nothing, a leading separator is the root, "." counts only when leading.
std::vector<Component> components(std::string_view path);

// The components joined by "/" (a root as a leading "/"): equal for two paths
// exactly when they are the same path compared component by component.
std::string comparison_key(std::string_view path);
// The comparison key of the directory that holds the last component ("" for
// a lone relative name); nothing for an empty path or the root alone.
std::optional<std::string> parent_comparison_key(std::string_view path);

// The standard order of paths: component by component (a root, then ".",
// then "..", then names compared as bytes), a path before its extensions.
bool component_order_less(std::string_view a, std::string_view b);

// The last component when it is an ordinary name.
std::optional<std::string_view> file_name(std::string_view path);

// A file name without its last extension: the part before the last "." unless
// that "." is the first character (or there is none), then the whole name.
std::string_view file_stem(std::string_view name);
// The text after the last "." of a file name, when that "." is not the first
// character; nothing otherwise.
std::optional<std::string_view> file_extension(std::string_view name);

}  // namespace tavolin::pathutil
