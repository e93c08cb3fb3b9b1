/*
 * Reads shell scripts with patterns and links each fragment to the files and functions it names.
 * build first settles which files are scripts, by extension or by content, then links sourced and
 * run paths through a file index. Calls come last, as they need two tables filled beforehand: the
 * file names each script sources and the fragments that define functions. discover runs the same
 * three path patterns over the whole text of changed scripts and hands the names on without
 * weights.
 */
#include "edges/semantic/shell.hpp"

#include <unordered_map>
#include <unordered_set>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "languages/detection.hpp"
#include "languages/extensions.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::shell {

namespace {

// Words that may stand before a command and are stepped over: "if ! check_env" leads past "if" and
// "!" to check_env.
const util::Lazy<std::unordered_set<std::string_view>> COMMAND_PREFIXES([] {
  return std::unordered_set<std::string_view>{"!",    "if",    "do",    "env",   "then",    "else",   "elif", "time",
                                              "exec", "sudo",  "while", "until", "nohup", "command", "builtin"};
});

// Cutting at brackets as well as at ; & and | finds commands inside substitutions:
// "x=$(build_all)" splits into "x=$", which is dropped for its "=", and build_all.
constexpr std::string_view kSegmentSeparators = "&();{|}`";

bool has_shell_extension(std::string_view path) {
  return languages::SHELL_EXTENSIONS->contains(base::extension_of(path));
}

std::string_view after_last_slash(std::string_view text) {
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool is_command_word(std::string_view word) {
  bool ok = true;
  util::for_each_code_point(word, [&](char32_t c) {
    if (!(util::is_alphabetic_or_numeric(c) || c == '-' || c == '.' || c == ':' || c == '_')) ok = false;
  });
  return ok;
}

// Takes at most one word: "MODE=fast sudo deploy --all" passes over the assignment and sudo, then
// adds deploy.
void add_segment_command(std::string_view segment, NameSet& words) {
  for (std::string_view word : util::split_white(segment)) {
    if (COMMAND_PREFIXES->contains(word) || word.find('=') != std::string_view::npos) continue;
    if (is_command_word(word)) words.emplace(word);
    // Ends the segment even when the word was refused, so in "$TOOL install" the argument is not
    // taken for the command.
    return;
  }
}

void add_captures(const util::Regex& pattern, std::string_view text, NameSet& names) {
  names.merge(base::capture_set(pattern, text));
}

struct Weights {
  edge_weights::EdgeWeight source, script, call;
};

}  // namespace

// The dot needs white space after it, so "./run.sh" is no source line; the capture leaves out
// quotes and a closing semicolon.
const util::Lazy<util::Regex> SOURCE_RE([] { return util::Regex(R"((?m)^\s*(?:source|\.)\s+["']?([^"'\s;]+))"); });
const util::Lazy<util::Regex> INTERPRETER_RE([] { return util::Regex(R"((?:bash|sh|python|python3|node|ruby|perl)\s+(\S+))"); });
// Also matches inside "../lib/a.sh", from the second dot, and yields lib/a.sh.
const util::Lazy<util::Regex> DOT_SLASH_RE([] { return util::Regex(R"(\./(\S+))"); });

bool is_shell_by_content(std::string_view path, std::string_view text) {
  return languages::detect_language(path, text) == std::optional<std::string_view>("bash");
}

NameSet command_words(std::string_view text) {
  NameSet words;
  util::for_each_line(text, [&](std::string_view line) {
    if (util::trim_white_start(line).starts_with('#')) return;
    // The part before the cut is read before the end test, so the text after the last separator
    // counts too. "a && b" gives a, an empty segment that adds nothing, and b.
    while (true) {
      const size_t cut = line.find_first_of(kSegmentSeparators);
      add_segment_command(line.substr(0, cut), words);
      if (cut == std::string_view::npos) break;
      line.remove_prefix(cut + 1);
    }
  });
  return words;
}

EdgeMap ShellEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const base::StopCheck stop;
  std::unordered_set<std::string_view> by_content;
  for (const types::Fragment& f : stop.each(fragments)) {
    if (f.id.start == 1 && is_shell_by_content(f.id.path_view(), f.content_view())) by_content.insert(f.id.path_view());
  }
  // A stopped run links nothing: its file index would only hold up the stop.
  if (!stop.keep_going(0)) return map;
  const auto scripts = base::fragments_of(fragments, [&](std::string_view path) {
    return has_shell_extension(path) || by_content.contains(path);
  });
  if (scripts.empty() || !stop.keep_going(0)) return map;
  const Weights w{edge_weights::EDGE_WEIGHTS->at("shell_source"), edge_weights::EDGE_WEIGHTS->at("shell_script"),
                  edge_weights::EDGE_WEIGHTS->at("shell_call")};
  // Indexes all fragments, not just the scripts, so that "python3 gen.py" can reach a Python file.
  const base::FileIndex files = base::build_file_index(fragments, root);

  auto link_matches = [&](const types::Fragment& f, const util::Regex& pattern, const edge_weights::EdgeWeight& kind) {
    const std::string_view content = f.content_view();
    pattern.for_each_match(content, [&](const util::RegexMatch& m) {
      base::link_by_name(f.id, *m.group(content, 1), files, map, kind.forward, kind.reverse_factor);
    });
  };
  for (const types::Fragment* f : stop.each(scripts)) {
    link_matches(*f, *SOURCE_RE, w.source);
    link_matches(*f, *INTERPRETER_RE, w.script);
    link_matches(*f, *DOT_SLASH_RE, w.script);
  }

  // Gathered per file, since the source line and the call may lie in different fragments. Only the
  // last path part is kept: "source lib/util.sh" stores util.sh, which stands for a util.sh in any
  // directory.
  std::unordered_map<std::string_view, std::unordered_set<std::string>> sourced;
  for (const types::Fragment* f : stop.each(scripts)) {
    const std::string_view content = f->content_view();
    SOURCE_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      sourced[f->id.path_view()].emplace(after_last_slash(*m.group(content, 1)));
    });
  }

  std::vector<const types::Fragment*> definitions;
  for (const types::Fragment* f : stop.each(scripts)) {
    if (f->kind == types::FragmentKind::Function && f->symbol) definitions.push_back(f);
  }

  for (const types::Fragment* caller : stop.each(scripts)) {
    const NameSet words = command_words(caller->content_view());
    if (words.empty()) continue;
    const auto caller_sources = sourced.find(caller->id.path_view());
    for (const types::Fragment* definition : definitions) {
      const std::string_view path = definition->id.path_view();
      // In the caller's own file any other fragment will do; the caller itself is left out because
      // "deploy() {" yields deploy as a command word. Another file must be sourced directly by the
      // caller's file: sources of sources do not count.
      const bool candidate =
          path == caller->id.path_view()
              ? definition->id != caller->id
              : caller_sources != sourced.end() && caller_sources->second.contains(std::string(after_last_slash(path)));
      if (candidate && words.contains(*definition->symbol))
        base::add_edge(map, caller->id, definition->id, w.call.forward, w.call.reverse_factor);
    }
  }
  return map;
}

std::vector<CandidateEntry> ShellEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  NameSet names;
  for (const CandidateEntry& entry : changed) {
    const bool by_extension = has_shell_extension(entry.path);
    // Only a file without extension can be a script by its content.
    if (!by_extension && !base::extension_of(entry.path).empty()) continue;
    const std::optional<std::string> text = base::file_text(entry.path, root, cache);
    if (!text || !(by_extension || is_shell_by_content(entry.path, *text))) continue;
    add_captures(*SOURCE_RE, *text, names);
    add_captures(*INTERPRETER_RE, *text, names);
    add_captures(*DOT_SLASH_RE, *text, names);
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::shell
