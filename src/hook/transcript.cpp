#include "hook/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "platform/canonical_path.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "resource/run_budget.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kReadBufferBytes = size_t{16} << 20;
constexpr std::string_view kEditTools[] = {"Edit", "Write", "MultiEdit", "NotebookEdit"};
constexpr std::string_view kQuotedEditTools[] = {"\"Edit\"", "\"Write\"", "\"MultiEdit\"", "\"NotebookEdit\""};

// The cheap test before any parsing: both quoted substrings on the line.
bool may_name_an_edit(std::string_view line) {
  if (line.find("\"tool_use\"") == std::string_view::npos) return false;
  return std::any_of(std::begin(kQuotedEditTools), std::end(kQuotedEditTools),
                     [&](std::string_view tool) { return line.find(tool) != std::string_view::npos; });
}

// Reads one transcript line's edited paths as its events arrive, with what
// a parsed document would give: the last of repeated keys holds, and a value
// of the wrong type counts as absent. No document is built for the line.
class EditedPathsReader final : public nlohmann::json_sax<Json> {
 public:
  std::vector<std::string> take() { return std::move(paths_); }

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& text) override { return scalar(&text); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool end_object() override { return close(); }
  bool key(string_t& name) override {
    stack_.back().slot = slot_of(stack_.back().role, name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The containers that lead to a path, and the member a value fills.
  enum class Role { kEntry, kMessage, kContent, kElement, kInput, kOther };
  enum class Slot { kNone, kMessage, kContent, kType, kName, kInput, kFilePath, kNotebookPath };
  struct Frame {
    Role role;
    Slot slot = Slot::kNone;
  };
  struct Element {
    std::optional<std::string> type, name, file_path, notebook_path;
    bool has_input = false;
  };

  // A new value for a key replaces the old one: what the old one gave goes.
  Slot slot_of(Role role, std::string_view name) {
    switch (role) {
      case Role::kEntry:
        if (name != "message") return Slot::kNone;
        paths_.clear();
        return Slot::kMessage;
      case Role::kMessage:
        if (name != "content") return Slot::kNone;
        paths_.clear();
        return Slot::kContent;
      case Role::kElement:
        if (name == "type") return Slot::kType;
        if (name == "name") return Slot::kName;
        if (name != "input") return Slot::kNone;
        element_.has_input = true;
        element_.file_path.reset();
        element_.notebook_path.reset();
        return Slot::kInput;
      case Role::kInput:
        if (name == "file_path") return Slot::kFilePath;
        if (name == "notebook_path") return Slot::kNotebookPath;
        return Slot::kNone;
      default:
        return Slot::kNone;
    }
  }

  // The string member a value fills, when it fills one.
  std::optional<std::string>* text_member(Slot slot) {
    switch (slot) {
      case Slot::kType: return &element_.type;
      case Slot::kName: return &element_.name;
      case Slot::kFilePath: return &element_.file_path;
      case Slot::kNotebookPath: return &element_.notebook_path;
      default: return nullptr;
    }
  }

  bool scalar(const string_t* text) {
    if (stack_.empty() || stack_.back().role == Role::kContent) return true;
    if (std::optional<std::string>* member = text_member(stack_.back().slot))
      *member = text ? std::optional<std::string>(*text) : std::nullopt;
    return true;
  }

  bool open(bool object) {
    Role role = Role::kOther;
    if (stack_.empty()) {
      if (object) role = Role::kEntry;
    } else if (stack_.back().role == Role::kContent) {
      if (object) {
        element_ = Element{};
        role = Role::kElement;
      }
    } else {
      const Slot slot = stack_.back().slot;
      if (std::optional<std::string>* member = text_member(slot)) member->reset();
      if (slot == Slot::kMessage && object) role = Role::kMessage;
      if (slot == Slot::kContent && !object) role = Role::kContent;
      if (slot == Slot::kInput && object) role = Role::kInput;
    }
    stack_.push_back(Frame{role});
    return true;
  }

  bool close() {
    if (stack_.back().role == Role::kElement) finish_element();
    stack_.pop_back();
    return true;
  }

  void finish_element() {
    if (element_.type != "tool_use" || !element_.name || !util::is_one_of(*element_.name, kEditTools)) return;
    if (!element_.has_input) return;
    if (element_.file_path) paths_.push_back(std::move(*element_.file_path));
    else if (element_.notebook_path) paths_.push_back(std::move(*element_.notebook_path));
  }

  std::vector<Frame> stack_;
  Element element_;
  std::vector<std::string> paths_;
};

// The paths as written; the file system is asked about each distinct one
// once, after the reading.
using WrittenPaths = std::unordered_set<std::string>;

// Whether parent directories exist, as far as one thread has asked: the
// siblings of a missing file share the answer.
using ParentMemo = std::unordered_map<std::string, bool>;

std::string parent_of(const std::string& path, size_t slash) {
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// lstat of a path under a missing directory fails, so it is not a link.
bool is_symbolic_link(const std::string& path, ParentMemo& parents) {
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? std::string() : parent_of(path, slash);
  if (!parent.empty()) {
    auto known = parents.find(parent);
    if (known != parents.end() && !known->second) return false;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return S_ISLNK(st.st_mode);
  if (!parent.empty() && !parents.contains(parent)) parents.emplace(parent, ::lstat(parent.c_str(), &st) == 0);
  return false;
}

// A path whose canonical form must end in the name it is written with (a
// plain last name, no link) is one of the wanted files only by that name.
bool may_be_wanted(const std::string& path, const WantedNames& wanted, ParentMemo& parents) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                           : std::string_view(path).substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos) return true;
  return wanted.contains(name) || is_symbolic_link(path, parents);
}

std::vector<std::string> wanted_paths_of_line(std::string_view line, const WantedNames& wanted, ParentMemo& parents) {
  std::vector<std::string> kept;
  if (!util::is_valid_utf8(line) || !may_name_an_edit(line)) return kept;
  for (std::string& path : transcript_edited_paths(line))
    if (may_be_wanted(path, wanted, parents)) kept.push_back(std::move(path));
  return kept;
}

// The edited paths of the lines read so far. Lines gather while a block is
// split and are parsed side by side when it is done; a line equal to the one
// before names nothing new, so it is not parsed again.
class EditCollector {
 public:
  explicit EditCollector(const WantedNames& wanted) : wanted_(wanted) {}

  // `line` must stay readable until parse_pending.
  void add(std::string_view line) {
    if (line == previous_) return;
    previous_ = line;
    pending_.push_back(line);
  }

  void parse_pending() {
    std::vector<std::vector<std::string>> kept(pending_.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pending_.size(), kLinesPerTask), [&](const auto& lines) {
      ParentMemo& parents = parents_.local();
      for (size_t i = lines.begin(); i != lines.end(); ++i) kept[i] = wanted_paths_of_line(pending_[i], wanted_, parents);
    });
    for (std::vector<std::string>& paths : kept)
      for (std::string& path : paths) paths_.insert(std::move(path));
    last_line_.assign(previous_);
    previous_ = last_line_;
    pending_.clear();
  }

  WrittenPaths& paths() { return paths_; }

 private:
  static constexpr size_t kLinesPerTask = 8;
  const WantedNames& wanted_;
  std::vector<std::string_view> pending_;
  std::string_view previous_;
  std::string last_line_;
  tbb::enumerable_thread_specific<ParentMemo> parents_;
  WrittenPaths paths_;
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
constexpr size_t kPathsPerPoll = 4096;

// Reads one file line by line, charging each line to the shared budget and
// polling the call's run budget between lines; false when the scope becomes
// unknown (the run stopped included). A block holds what is read past the
// last whole line; only the newly read part is searched for line ends.
bool read_transcript(const std::string& path, uint64_t& budget, EditCollector& edited) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string block;
  uint64_t lines = 0;
  for (;;) {
    const size_t carried = block.size();
    block.resize(carried + kReadBufferBytes);
    const ssize_t n = ::read(fd.get(), block.data() + carried, kReadBufferBytes);
    block.resize(carried + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    size_t start = 0;
    for (size_t newline = block.find('\n', carried); newline != std::string::npos;
         newline = block.find('\n', start)) {
      const size_t size = newline + 1 - start;
      if (size > budget) return false;
      budget -= size;
      edited.add(std::string_view(block).substr(start, size - 1));
      start = newline + 1;
      if (!resource::poll_every(++lines, kLinesPerPoll, 0)) return false;
    }
    edited.parse_pending();
    block.erase(0, start);
    if (block.size() > budget) return false;
  }
  budget -= block.size();
  if (!block.empty()) edited.add(block);
  edited.parse_pending();
  return true;
}

// The canonical forms of the distinct written paths, slice by slice on the
// pool, with a poll of the run budget between slices.
std::optional<pathutil::PathSet> canonical_forms(WrittenPaths& written) {
  std::vector<std::string> paths(std::make_move_iterator(written.begin()), std::make_move_iterator(written.end()));
  written.clear();
  tbb::enumerable_thread_specific<BatchCanonicaliser> canonicalisers;
  pathutil::PathSet edited;
  for (size_t from = 0; from < paths.size(); from += kPathsPerPoll) {
    if (!resource::poll_every(0, 1, 0)) return std::nullopt;
    const size_t to = std::min(paths.size(), from + kPathsPerPoll);
    tbb::parallel_for(tbb::blocked_range<size_t>(from, to, 64), [&](const auto& slice) {
      BatchCanonicaliser& canonicaliser = canonicalisers.local();
      for (size_t i = slice.begin(); i != slice.end(); ++i) paths[i] = canonicaliser.canonical(paths[i]);
    });
    for (size_t i = from; i < to; ++i) edited.insert(paths[i]);
  }
  return edited;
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

std::vector<std::string> transcript_edited_paths(std::string_view line) {
  EditedPathsReader reader;
  if (!Json::sax_parse(line, &reader)) return {};
  return reader.take();
}

WantedNames::WantedNames(const std::vector<std::string>& files) {
  for (const std::string& file : files)
    if (std::optional<std::string_view> name = pathutil::file_name(file)) folded_.insert(util::ascii_lower(*name));
}

bool WantedNames::contains(std::string_view name) const { return folded_.contains(util::ascii_lower(name)); }

std::optional<pathutil::PathSet> session_edited_paths(const std::string& transcript_path, const WantedNames& wanted,
                                                      uint64_t budget) {
  std::vector<std::string> files{transcript_path};
  for (std::string& file : subagent_transcripts(transcript_path)) files.push_back(std::move(file));
  EditCollector written(wanted);
  for (const std::string& file : files) {
    if (!read_transcript(file, budget, written)) return std::nullopt;
  }
  return canonical_forms(written.paths());
}

}  // namespace tavolin::hook
