/*
 * Decides whether a Rust file belongs to a module that its crate publishes. It finds the crate's
 * src directory, turns the file's path below it into module names, and walks from lib.rs
 * downwards, requiring each parent file to publish the next module. The scan works on single lines
 * of text and does not parse Rust. Files that are not Rust or lie in no recognised crate count as
 * public.
 */
#include "impact/rust_visibility.hpp"

#include <optional>

#include "bindings/module_resolution.hpp"
#include "pathutil/pathutil.hpp"
#include "source/source_text.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::impact {
namespace {

using bindings::parent_dir;

std::string_view last_component(std::string_view path) { return pathutil::file_name(path).value_or(""); }

// A module file counts only when it reads and is UTF-8.
std::optional<std::string> read_readable(source::SourceReader* reader, const std::string& root,
                                         const std::string& path) {
  std::optional<std::string> text = source::read_source_text(reader, root, path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// The nearest ancestor named "src" whose parent holds a readable Cargo.toml.
std::optional<std::string> crate_source_dir(source::SourceReader* reader, const std::string& root,
                                            std::string_view path) {
  // Goes on upwards when a "src" has no manifest beside it: for a/src/b/src/x.rs,
  // a/src/b/Cargo.toml is tried first and a/Cargo.toml next.
  for (std::string_view dir = parent_dir(path); !dir.empty(); dir = parent_dir(dir)) {
    if (last_component(dir) != "src") continue;
    std::string manifest = std::string(parent_dir(dir)) + "/Cargo.toml";
    if (read_readable(reader, root, manifest)) return std::string(dir);
  }
  return std::nullopt;
}

// The line with its leading attributes ("#[...]", nesting counted) removed;
// none when an attribute does not close on the line.
std::optional<std::string_view> without_attributes(std::string_view line) {
  line = util::trim_white_start(line);
  while (line.starts_with("#[")) {
    // Starts on the opening bracket, so depth becomes 1 at once and returns to 0 at its partner.
    // "#[a[b]] pub mod c;" counts 1, 2, 1, 0 and leaves "pub mod c;".
    size_t depth = 0, i = 1;
    for (; i < line.size(); ++i) {
      if (line[i] == '[') ++depth;
      else if (line[i] == ']' && --depth == 0) break;
    }
    if (i >= line.size()) return std::nullopt;
    line = util::trim_white_start(line.substr(i + 1));
  }
  return line;
}

bool declares_module(std::string_view line, std::string_view name) {
  // The caller must have checked for the prefix "pub mod ", whose 8 characters are skipped here.
  std::string_view rest = util::trim_white_start(line.substr(8));
  if (rest.starts_with("r#")) rest.remove_prefix(2);
  if (!rest.starts_with(name)) return false;
  // Requiring ";" or "{" after the name rejects longer names: for "net", the line "pub mod
  // network;" leaves "work;" and fails.
  rest = util::trim_white_start(rest.substr(name.size()));
  return rest.starts_with(';') || rest.starts_with('{');
}

// A line "pub mod name;" / "pub mod name {" or "pub use ...name::..." in the parent file.
bool publishes_module(std::string_view text, std::string_view name) {
  bool found = false;
  std::string qualified = std::string(name) + "::";
  util::for_each_line(text, [&](std::string_view raw) {
    std::optional<std::string_view> line = without_attributes(raw);
    // Returning true moves on to the next line; the scan stops at the first match.
    if (!line || line->size() <= 7) return true;
    if (line->starts_with("pub mod ") && declares_module(*line, name)) found = true;
    else if (line->starts_with("pub use ") && line->find(qualified) != std::string_view::npos) found = true;
    return !found;
  });
  return found;
}

// The file of module `name` declared in `parent`: name.rs beside it (or in its
// own directory for a non-root file), else name/mod.rs.
std::string child_module_file(source::SourceReader* reader, const std::string& root, const std::string& parent,
                              const std::string& name) {
  // From src/lib.rs, "net" gives src/net.rs. From src/net.rs, "tcp" gives src/net/tcp.rs, because
  // a file other than lib.rs or mod.rs keeps its children in a directory named after it.
  std::string_view file = last_component(parent);
  std::string dir(parent_dir(parent));
  if (file != "lib.rs" && file != "mod.rs") dir += "/" + std::string(pathutil::file_stem(file));
  std::string flat = dir + "/" + name + ".rs";
  if (read_readable(reader, root, flat)) return flat;
  // Returned without a check; the walk notices an unreadable file when it reads its next parent.
  return dir + "/" + name + "/mod.rs";
}

}  // namespace

std::vector<std::string> path_component_texts(std::string_view path) {
  std::vector<std::string> out;
  for (const pathutil::Component& component : pathutil::components(path)) {
    switch (component.kind) {
      case pathutil::ComponentKind::Root: out.emplace_back("\\"); break;
      case pathutil::ComponentKind::CurDir: out.emplace_back("."); break;
      case pathutil::ComponentKind::ParentDir: out.emplace_back(".."); break;
      case pathutil::ComponentKind::Normal: out.emplace_back(component.text); break;
    }
  }
  return out;
}

bool rust_module_is_public(source::SourceReader* reader, const std::string& root, const std::string& path) {
  if (!path.ends_with(".rs")) return true;
  std::string full = path.starts_with('/') || root.empty() ? path : root + "/" + path;
  std::optional<std::string> source_dir = crate_source_dir(reader, root, full);
  if (!source_dir) return true;
  // The extra 1 skips the slash after the source directory.
  std::string_view relative = std::string_view(full).substr(source_dir->size() + 1);
  std::string without_extension =
      std::string(parent_dir(relative)) + (parent_dir(relative).empty() ? "" : "/") +
      std::string(pathutil::file_stem(last_component(relative)));
  std::vector<std::string> modules = path_component_texts(without_extension);
  // A mod.rs stands for its directory, so net/mod.rs becomes just "net".
  if (!modules.empty() && modules.back() == "mod") modules.pop_back();
  if (modules.empty()) return true;
  // Code under src/bin and in src/main.rs belongs to binaries, which other crates cannot import.
  if (modules.front() == "bin" || modules.front() == "main") return false;
  if (modules.size() == 1 && modules.front() == "lib") return true;
  std::string parent = *source_dir + "/lib.rs";
  // For src/net/tcp.rs, lib.rs must publish "net", and then net.rs or net/mod.rs must publish
  // "tcp". One private step makes the whole module private.
  for (size_t i = 0; i < modules.size(); ++i) {
    std::optional<std::string> text = read_readable(reader, root, parent);
    // An unreadable lib.rs means not public, while an unreadable file further down gives public,
    // since every step up to it was published.
    if (!text) return i > 0;
    if (!publishes_module(*text, modules[i])) return false;
    if (i + 1 < modules.size()) parent = child_module_file(reader, root, parent, modules[i]);
  }
  return true;
}

}  // namespace tavolin::impact
