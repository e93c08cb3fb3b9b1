#include "hook/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "platform/canonical_path.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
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

void collect_line(std::string_view line, pathutil::PathSet& edited) {
  if (!util::is_valid_utf8(line) || !may_name_an_edit(line)) return;
  Json entry = Json::parse(line, nullptr, false);
  if (entry.is_discarded()) return;
  for (const std::string& path : transcript_edited_paths(entry)) edited.insert(canonical_path(path));
}

// Reads one file line by line, charging each line to the shared budget; false when the scope becomes unknown.
bool read_transcript(const std::string& path, uint64_t& budget, pathutil::PathSet& edited) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::array<char, kReadBufferBytes> buffer;
  std::string line;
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
      collect_line(std::string_view(line).substr(0, line.size() - 1), edited);
      line.clear();
    }
  }
  budget -= line.size();
  if (!line.empty()) collect_line(line, edited);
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
  if (auto canonical = platform::canonicalize_without_verbatim_prefix(path); canonical.ok())
    return std::move(canonical).value();
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return path;
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (auto canonical = platform::canonicalize_without_verbatim_prefix(parent); canonical.ok())
    return pathutil::to_backslashes(canonical.value(), name);
  return path;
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
  pathutil::PathSet edited;
  for (const std::string& file : files) {
    if (!read_transcript(file, budget, edited)) return std::nullopt;
  }
  return edited;
}

}  // namespace tavolin::hook
