// Lexical path helpers: the "/" text form that paths travel in, joining such a
// path onto the root, and taking a path apart into components, file name, stem
// and extension, comparing and ordering paths by components. Nothing here
// touches the file system; only `lexically_collapsed` resolves "." / "..".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The standard order of paths: component by component (a root, then ".",
// then "..", then names compared as bytes), a path before its extensions.
bool component_order_less(std::string_view a, std::string_view b);

// The path with "." dropped and each ".." taking away the name before it,
// purely on the text; a ".." with no name before it stays (above a root it
// goes). Joined with "/", a root as a leading "/".
std::string lexically_collapsed(std::string_view path);

// The path without its last `levels` components, joined with "/" (a root as
// "/"); nothing when a level finds only a root or no component left.
std::optional<std::string> ancestor(std::string_view path, size_t levels);

// A set of paths under the component-wise identity of `comparison_key` that
// keeps the text of the first path inserted for each file.
class PathSet {
 public:
  // False when the set already holds that file.
  bool insert(std::string_view path);
  bool contains(std::string_view path) const { return texts_.contains(comparison_key(path)); }
  size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  // The kept texts in component-wise order.
  std::vector<std::string> sorted() const;

 private:
  std::unordered_map<std::string, std::string> texts_;  // comparison key -> first text
};

// The last component when it is an ordinary name.
std::optional<std::string_view> file_name(std::string_view path);

// A file name without its last extension: the part before the last "." unless
// that "." is the first character (or there is none), then the whole name.
std::string_view file_stem(std::string_view name);
// The text after the last "." of a file name, when that "." is not the first
// character; nothing otherwise.
std::optional<std::string_view> file_extension(std::string_view name);

}  // namespace tavolin::pathutil
