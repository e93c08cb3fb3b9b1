/*
 * Reads a configuration file by stripping comments, then trailing commas, and parsing the rest as
 * JSON. What the file extends is merged in before its own compilerOptions, so its own settings
 * win. Loader keeps the state of one call: the finished records by path, and the paths still being
 * loaded, which is how a cycle is noticed. A file that cannot be read or an entry that cannot be
 * followed raises no error but clears `complete`, and each merge carries that upwards.
 */
#include "bindings/tsconfig.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "bindings/module_resolution.hpp"
#include "pathutil/pathutil.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::bindings {
namespace {

using Json = nlohmann::ordered_json;

TsConfigPaths incomplete() {
  TsConfigPaths record;
  record.complete = false;
  return record;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The end of the string that opens at `at` (one past its closing quote, or the text's end).
size_t string_end(std::string_view text, size_t at) {
  size_t i = at + 1;
  while (i < text.size()) {
    // A backslash takes the next character with it, so an escaped quote does not close the string.
    // When the backslash is the last character, i passes the end and the text's size is returned.
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '"') return i + 1;
    ++i;
  }
  return text.size();
}

// Accepts a single string or an array and keeps the array's order, which matters because a later
// entry overrides an earlier one when merged. Values of other types are skipped.
std::vector<std::string> extends_entries(const Json& config) {
  std::vector<std::string> entries;
  auto it = config.find("extends");
  if (it == config.end()) return entries;
  if (it->is_string()) entries.push_back(it->get<std::string>());
  if (it->is_array())
    for (const Json& entry : *it)
      if (entry.is_string()) entries.push_back(entry.get<std::string>());
  return entries;
}

// The extended record wins over what `record` already holds, so merges must run from the lowest
// priority to the highest. An alias with a known pattern is removed and appended anew, which moves
// it: patterns [a, b] merged with [a, c] become [b, a, c].
void merge_extended(TsConfigPaths& record, const TsConfigPaths& extended) {
  record.complete = record.complete && extended.complete;
  if (extended.base_url) record.base_url = extended.base_url;
  if (extended.paths_base) record.paths_base = extended.paths_base;
  for (const PathAlias& alias : extended.paths) {
    std::erase_if(record.paths, [&](const PathAlias& own) { return own.pattern == alias.pattern; });
    record.paths.push_back(alias);
  }
}

// An entry may leave out the suffix: "./base" in directory "web" becomes "web/base.json".
std::string extended_path(std::string_view dir, std::string_view entry) {
  std::string path = join_normalized(dir, entry);
  if (!path.ends_with(".json")) path += ".json";
  return path;
}

// Holds references to the reader, the root and the known paths, so all three must outlive it.
class Loader {
 public:
  Loader(const source::ReaderHandle& reader, const std::string& root, const std::set<std::string>& known)
      : reader_(reader), root_(root), known_(known) {}

  TsConfigPaths load(const std::string& path, uint8_t depth) {
    if (auto it = loaded_.find(path); it != loaded_.end()) return it->second;
    on_path_.insert(path);
    TsConfigPaths record = read(path, depth);
    // The path must leave the set once read; otherwise a base shared by two files would look like
    // a cycle the second time and be refused.
    on_path_.erase(path);
    loaded_.emplace(path, record);
    return record;
  }

 private:
  std::optional<Json> parsed(const std::string& path) {
    auto bytes = source::read_source_text(reader_.get(), root_, pathutil::to_backslashes(root_, path));
    if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
    // Comments go first, because a comma followed by a comment and then a bracket is seen as
    // trailing only once the comment is gone. The final false makes the parser return a discarded
    // value instead of throwing.
    Json config = Json::parse(strip_trailing_commas(strip_json_comments(*bytes)), nullptr, false);
    if (config.is_discarded()) return std::nullopt;
    return config;
  }

  TsConfigPaths read(const std::string& path, uint8_t depth) {
    std::optional<Json> config = parsed(path);
    if (!config) return incomplete();
    std::string dir(parent_dir(path));
    TsConfigPaths record;
    if (config->is_object()) {
      follow_extends(record, *config, dir, depth);
      apply_compiler_options(record, *config, dir);
    }
    return record;
  }

  void follow_extends(TsConfigPaths& record, const Json& config, const std::string& dir, uint8_t depth) {
    for (const std::string& entry : extends_entries(config)) {
      std::string path = extended_path(dir, entry);
      // An entry that does not start with a dot, such as a package name, is not followed. A load
      // begun at depth 0 can reach files down to depth 8, whose own entries are then cut. A
      // refused entry does not stop the ones after it.
      bool loadable = entry.starts_with('.') && depth < MAX_EXTENDS_DEPTH && known_.contains(path) &&
                      !on_path_.contains(path);
      if (loadable)
        merge_extended(record, load(path, static_cast<uint8_t>(depth + 1)));
      else
        record.complete = false;
    }
  }

  static void apply_compiler_options(TsConfigPaths& record, const Json& config, const std::string& dir) {
    auto options = config.find("compilerOptions");
    if (options == config.end() || !options->is_object()) return;
    if (auto base = options->find("baseUrl"); base != options->end() && base->is_string())
      record.base_url = join_normalized(dir, base->get<std::string>());
    if (auto paths = options->find("paths"); paths != options->end() && paths->is_object()) {
      // The file's own "paths" replaces the inherited list as a whole, so even an empty object
      // clears it. The base directory changes with it, since it must be that of the file declaring
      // the aliases.
      record.paths_base = normalize_path(dir);
      record.paths = collect_tsconfig_paths(*paths);
    }
  }

  const source::ReaderHandle& reader_;
  const std::string& root_;
  const std::set<std::string>& known_;
  std::map<std::string, TsConfigPaths> loaded_;
  std::set<std::string> on_path_;
};

}  // namespace

TsConfigPaths load_tsconfig_paths(const source::ReaderHandle& reader, const std::string& root,
                                  const std::set<std::string>& known_paths, const std::string& config_path,
                                  uint8_t depth) {
  return Loader(reader, root, known_paths).load(config_path, depth);
}

namespace {

// The text with `step` applied outside string literals, which are copied
// whole: `step` gives the index after what it drops at `i`, or `i` itself to
// keep the character there.
template <class Step>
std::string rewrite_outside_strings(std::string_view text, const Step& step) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      const size_t end = string_end(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (const size_t after = step(text, i); after != i) {
      i = after;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace

std::string strip_json_comments(std::string_view text) {
  return rewrite_outside_strings(text, [](std::string_view t, size_t i) {
    // The line break itself stays. On a last line without one, find gives npos and min turns it
    // into the text's size.
    if (t.substr(i, 2) == "//") return std::min(t.find('\n', i), t.size());
    if (t.substr(i, 2) == "/*") {
      const size_t end = t.find("*/", i + 2);
      return end == std::string_view::npos ? t.size() : end + 2;
    }
    return i;
  });
}

std::string strip_trailing_commas(std::string_view text) {
  return rewrite_outside_strings(text, [](std::string_view t, size_t i) {
    if (t[i] != ',') return i;
    size_t next = i + 1;
    while (next < t.size() && is_json_space(t[next])) ++next;
    const bool closes = next < t.size() && (t[next] == '}' || t[next] == ']');
    // Only the comma goes, while the white space after it stays. Of two commas before a bracket
    // just the second is dropped, so the text remains malformed for the parser.
    return closes ? i + 1 : i;
  });
}

std::vector<PathAlias> collect_tsconfig_paths(const Json& paths) {
  std::vector<PathAlias> aliases;
  for (auto it = paths.begin(); it != paths.end(); ++it) {
    const Json& value = it.value();
    PathAlias alias{it.key(), {}};
    if (value.is_array())
      for (const Json& target : value)
        if (target.is_string()) alias.targets.push_back(target.get<std::string>());
    aliases.push_back(std::move(alias));
  }
  return aliases;
}

}  // namespace tavolin::bindings
