#include "pathutil/pathutil.hpp"

#include <algorithm>
#include <span>

namespace tavolin::pathutil {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string joined(const std::vector<Component>& parts) {
  std::string out;
  for (const Component& c : parts) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(c.kind == ComponentKind::Root ? "/" : c.text);
  }
  return out;
}

}  // namespace

std::string to_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string to_backslashes(std::string_view root, std::string_view relative) {
  // Native form here: "/" is the separator, so the relative text stays as it is.
  if (!relative.empty() && relative.front() == '/') return std::string(relative);
  std::string out(root);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

namespace {

// The components of a path one at a time, as `components` lists them: the
// path order compares paths this way without making a list for each.
class ComponentReader {
 public:
  explicit ComponentReader(std::string_view path) : path_(path) {
    if (!path_.empty() && is_separator(path_.front())) {
      root_pending_ = true;
      at_ = 1;
    }
  }

  std::optional<Component> next() {
    if (root_pending_) {
      root_pending_ = false;
      return Component{ComponentKind::Root, "/"};
    }
    while (at_ < path_.size()) {
      const size_t start = at_;
      size_t end = start;
      while (end < path_.size() && !is_separator(path_[end])) ++end;
      at_ = end + 1;
      const std::string_view part = path_.substr(start, end - start);
      if (part == ".") {
        if (start == 0) return Component{ComponentKind::CurDir, part};
      } else if (part == "..") {
        return Component{ComponentKind::ParentDir, part};
      } else if (!part.empty()) {
        return Component{ComponentKind::Normal, part};
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view path_;
  size_t at_ = 0;
  bool root_pending_ = false;
};

}  // namespace

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  ComponentReader reader(path);
  while (std::optional<Component> part = reader.next()) out.push_back(*part);
  return out;
}

std::string comparison_key(std::string_view path) { return joined(components(path)); }

std::optional<std::string> ancestor(std::string_view path, size_t levels) {
  std::vector<Component> parts = components(path);
  for (size_t i = 0; i < levels; ++i) {
    if (parts.empty() || parts.back().kind == ComponentKind::Root) return std::nullopt;
    parts.pop_back();
  }
  return joined(parts);
}

std::string lexically_collapsed(std::string_view path) {
  std::vector<Component> kept;
  for (const Component& c : components(path)) {
    if (c.kind == ComponentKind::CurDir) continue;
    if (c.kind == ComponentKind::ParentDir && !kept.empty()) {
      if (kept.back().kind == ComponentKind::Normal) {
        kept.pop_back();
        continue;
      }
      if (kept.back().kind == ComponentKind::Root) continue;
    }
    kept.push_back(c);
  }
  return joined(kept);
}

bool PathSet::insert(std::string_view path) { return texts_.try_emplace(comparison_key(path), path).second; }

std::vector<std::string> PathSet::sorted() const {
  std::vector<std::string> out;
  out.reserve(texts_.size());
  for (const auto& [key, text] : texts_) out.push_back(text);
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return component_order_less(a, b); });
  return out;
}

// Sorts of thousands of paths ask this at every step: it reads both paths
// in step and allocates nothing.
bool component_order_less(std::string_view a, std::string_view b) {
  ComponentReader left(a), right(b);
  for (;;) {
    const std::optional<Component> x = left.next(), y = right.next();
    if (!y) return false;
    if (!x) return true;
    if (x->kind != y->kind) return x->kind < y->kind;
    if (x->text != y->text) return x->text < y->text;
  }
}

// Scans back from the end instead of splitting the whole path: builders ask
// this of every fragment, so it must not allocate. Same answer as the last
// of `components`.
std::optional<std::string_view> file_name(std::string_view path) {
  size_t end = path.size();
  while (true) {
    while (end > 0 && is_separator(path[end - 1])) --end;
    if (end == 0) return std::nullopt;
    size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (part != ".") return part;
    if (start == 0) return std::nullopt;  // a leading "." is the current directory
    end = start;                          // a later "." is no component
  }
}

std::string_view file_stem(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<std::string_view> file_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace tavolin::pathutil
