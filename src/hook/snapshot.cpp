/*
 * Records where a repository stands by asking git for HEAD and the remote-tracking refs, then
 * turns a list of such snapshots into JSON text and back. Taking a snapshot runs two git commands
 * and passes the ref listing through the line parser. Writing gives one object per snapshot, while
 * reading also takes a positional array form; both forms meet in the same type checks. Reading is
 * all or nothing, so one malformed element rejects the whole record.
 */
#include "hook/snapshot.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "git/runner.hpp"
#include "hook/repository.hpp"
#include "util/json_writer.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

using Json = nlohmann::json;

// An empty array gives an empty list, which callers must keep apart from nullopt, the answer for a
// wrong shape.
std::optional<std::vector<std::pair<std::string, std::string>>> remotes_of(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> remotes;
  for (const Json& entry : value) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
      return std::nullopt;
    remotes.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());
  }
  return remotes;
}

std::optional<Before> before_of(const Json& root, const Json& head, const Json& remotes) {
  std::optional<std::vector<std::pair<std::string, std::string>>> refs = remotes_of(remotes);
  if (!root.is_string() || !head.is_string() || !refs) return std::nullopt;
  return Before{root.get<std::string>(), head.get<std::string>(), std::move(*refs)};
}

std::optional<Before> element_of(const Json& element) {
  if (element.is_array()) {
    if (element.size() != 3) return std::nullopt;
    return before_of(element[0], element[1], element[2]);
  }
  // The contains checks must come first: operator[] on a const Json with a missing key is
  // undefined behaviour.
  if (!element.is_object() || !element.contains("root") || !element.contains("head") || !element.contains("remotes"))
    return std::nullopt;
  return before_of(element["root"], element["head"], element["remotes"]);
}

// Parses the record, failing on a key repeated inside one of the array's objects.
std::optional<Json> parse_without_repeated_keys(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    // Keys of an object directly inside the outer array arrive at depth 2; deeper ones are not
    // checked. In [{"root":"a","root":"b"}] the second insert fails and sets the flag, where the
    // parsed value alone would show just one "root".
    if (event == Json::parse_event_t::key && depth == 2 && !open_objects.empty())
      repeated |= !open_objects.back().insert(parsed.get<std::string>()).second;
    return true;
  };
  // The false turns exceptions off, so malformed text comes back as a discarded value.
  Json parsed = Json::parse(text, watch, false);
  if (parsed.is_discarded() || repeated) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<Before> take_snapshot(const std::string& root) {
  Before before{root, "", {}};
  auto head = git::run(root, {"rev-parse", "--verify", "--quiet", "HEAD"});
  if (head.ok()) {
    before.head = std::string(util::trim_white(head.value()));
  } else if (head.error().kind() != git::GitError::Kind::CommandFailed) {
    return std::nullopt;
  }
  // A symbolic ref prints an empty line, which parse_ref_lines drops; git allows no space in ref
  // names, so the first space always ends the name.
  std::optional<std::string> refs = git_stdout(
      root, {"for-each-ref", "--format=%(if)%(symref)%(then)%(else)%(refname) %(objectname)%(end)", "refs/remotes"});
  if (refs) before.remotes = parse_ref_lines(*refs);
  return before;
}

std::vector<std::pair<std::string, std::string>> parse_ref_lines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> refs;
  util::for_each_line(text, [&](std::string_view line) {
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) refs.emplace_back(line.substr(0, space), line.substr(space + 1));
  });
  return refs;
}

std::optional<std::string> write_before_record(const std::vector<Before>& snapshots) {
  std::string out;
  util::JsonWriter writer(out);
  writer.begin_array();
  for (const Before& before : snapshots) {
    // A path may hold arbitrary bytes but JSON text must be UTF-8; one such root gives up the
    // whole record.
    if (!util::is_valid_utf8(before.root)) return std::nullopt;
    writer.begin_object().key("root").string(before.root).key("head").string(before.head);
    writer.key("remotes").begin_array();
    for (const auto& [name, id] : before.remotes) writer.begin_array().string(name).string(id).end_array();
    writer.end_array().end_object();
  }
  writer.end_array();
  // No snapshots gives "[]", which reads back as an empty list, not as nullopt.
  return out;
}

std::optional<std::vector<Before>> read_before_record(std::string_view text) {
  std::optional<Json> parsed = parse_without_repeated_keys(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Before> snapshots;
  for (const Json& element : *parsed) {
    std::optional<Before> before = element_of(element);
    if (!before) return std::nullopt;
    snapshots.push_back(std::move(*before));
  }
  return snapshots;
}

}  // namespace tavolin::hook
