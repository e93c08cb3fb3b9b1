#include "hook/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/canonical_path.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "resource/run_budget.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kReadBufferBytes = 8192;
constexpr std::string_view kEditTools[] = {"Edit", "Write", "MultiEdit", "NotebookEdit"};
constexpr std::string_view kQuotedEditTools[] = {"\"Edit\"", "\"Write\"", "\"MultiEdit\"", "\"NotebookEdit\""};

// The cheap test before any parsing: both quoted substrings on the line.
bool may_name_an_edit(std::string_view line) {
  if (line.find("\"tool_use\"") == std::string_view::npos) return false;
  return std::any_of(std::begin(kQuotedEditTools), std::end(kQuotedEditTools),
                     [&](std::string_view tool) { return line.find(tool) != std::string_view::npos; });
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The paths as written; the file system is asked about each distinct one
// once, after the reading.
using WrittenPaths = std::unordered_set<std::string>;

// The edited paths of the lines read so far. A line equal to the last one
// parsed names nothing new, so it is not parsed again.
struct EditCollector {
  WrittenPaths paths;
  std::string last_parsed;

  void collect(std::string_view line) {
    if (line == last_parsed || !util::is_valid_utf8(line) || !may_name_an_edit(line)) return;
    last_parsed.assign(line);
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_discarded()) return;
    for (std::string& path : transcript_edited_paths(entry)) paths.insert(std::move(path));
  }
};

// canonical_path's fallback for a path the file system cannot resolve: its
// parent canonicalised (through `parent_of`) joined with its plain name.
template <class ParentOf>
std::string unresolved_path(const std::string& path, ParentOf&& parent_of) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return path;
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (std::optional<std::string> canonical = parent_of(parent)) return pathutil::to_backslashes(*canonical, name);
  return path;
}

std::optional<std::string> canonical_or_none(const std::string& path) {
  auto canonical = platform::canonicalize_without_verbatim_prefix(path);
  if (!canonical.ok()) return std::nullopt;
  return std::move(canonical).value();
}

// canonical_path of many paths, each directory resolved once: a path that is
// not there takes its parent's resolution from the memo.
class BatchCanonicaliser {
 public:
  std::string canonical(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) return canonical_path(path);
    return unresolved_path(path, [&](const std::string& parent) {
      auto [found, fresh] = parents_.try_emplace(parent);
      if (fresh) found->second = canonical_or_none(parent);
      return found->second;
    });
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> parents_;
};

constexpr uint64_t kLinesPerPoll = 64;

// Reads one file line by line, charging each line to the shared budget and
// polling the call's run budget between lines; false when the scope becomes
// unknown (the run stopped included).
bool read_transcript(const std::string& path, uint64_t& budget, EditCollector& edited) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::array<char, kReadBufferBytes> buffer;
  std::string line;
  uint64_t lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (std::string_view chunk(buffer.data(), static_cast<size_t>(n)); !chunk.empty();) {
      const size_t newline = chunk.find('\n');
      const size_t take = newline == std::string_view::npos ? chunk.size() : newline + 1;
      line.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (line.size() > budget) return false;
      if (newline == std::string_view::npos) continue;
      budget -= line.size();
      edited.collect(std::string_view(line).substr(0, line.size() - 1));
      line.clear();
      if (!resource::poll_every(++lines, kLinesPerPoll, 0)) return false;
    }
  }
  budget -= line.size();
  if (!line.empty()) edited.collect(line);
  return true;
}

std::vector<std::string> subagent_transcripts(const std::string& transcript_path) {
  std::string base = transcript_path;
  if (std::optional<std::string_view> name = pathutil::file_name(transcript_path)) {
    if (std::optional<std::string_view> extension = pathutil::file_extension(*name))
      base = transcript_path.substr(0, transcript_path.size() - extension->size() - 1);
  }
  const std::string dir = base + "/subagents";
  std::vector<std::string> files;
  if (std::optional<std::vector<platform::DirEntry>> entries = platform::list_directory(dir)) {
    for (const platform::DirEntry& entry : *entries) {
      if (pathutil::file_extension(entry.name) == std::optional<std::string_view>("jsonl"))
        files.push_back(dir + "/" + entry.name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string canonical_path(const std::string& path) {
  if (std::optional<std::string> canonical = canonical_or_none(path)) return std::move(*canonical);
  return unresolved_path(path, canonical_or_none);
}

std::vector<std::string> transcript_edited_paths(const Json& entry) {
  std::vector<std::string> paths;
  if (!entry.is_object()) return paths;
  auto message = entry.find("message");
  if (message == entry.end() || !message->is_object()) return paths;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return paths;
  for (const Json& element : *content) {
    if (string_member(element, "type") != std::optional<std::string>("tool_use")) continue;
    std::optional<std::string> name = string_member(element, "name");
    if (!name || !util::is_one_of(*name, kEditTools)) continue;
    auto input = element.find("input");
    if (input == element.end()) continue;
    std::optional<std::string> path = string_member(*input, "file_path");
    if (!path) path = string_member(*input, "notebook_path");
    if (path) paths.push_back(std::move(*path));
  }
  return paths;
}

std::optional<pathutil::PathSet> session_edited_paths(const std::string& transcript_path, uint64_t budget) {
  std::vector<std::string> files{transcript_path};
  for (std::string& file : subagent_transcripts(transcript_path)) files.push_back(std::move(file));
  EditCollector written;
  for (const std::string& file : files) {
    if (!read_transcript(file, budget, written)) return std::nullopt;
  }
  pathutil::PathSet edited;
  BatchCanonicaliser canonicaliser;
  uint64_t checked = 0;
  for (const std::string& path : written.paths) {
    if (!resource::poll_every(checked++, kLinesPerPoll, 0)) return std::nullopt;
    edited.insert(canonicaliser.canonical(path));
  }
  return edited;
}

}  // namespace tavolin::hook
