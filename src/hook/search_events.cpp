/*
 * Answers a code search with what references the searched names that the pending change edits.
 * detect_search takes pattern and path from the event, searched_names reduces the pattern to
 * symbol names, and handle_search filters those before it starts one detached worker. answer_names
 * then picks each name's text out of the worker's result, which covers the whole change. State
 * kept between calls lives in records named by fingerprint and session: one per answered name and
 * one attempt counter.
 */
#include "hook/search_events.hpp"

#include <algorithm>
#include <array>

#include "hook/answers.hpp"
#include "hook/fingerprint.hpp"
#include "hook/records.hpp"
#include "hook/repository.hpp"
#include "hook/search_worker.hpp"
#include "hook/worker_wait.hpp"
#include "pipeline/change_collection.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

// Words that name no symbol of their own: "fn main" searches for main.
constexpr std::array<std::string_view, 24> kStopWords = {
    "def",    "class",  "fn",     "func", "function", "struct", "enum", "trait",
    "impl",   "interface", "type", "let", "const",    "var",    "pub",  "async",
    "static", "export", "import", "from", "new",      "self",   "this", "return"};

// Options of grep-like tools whose value is the next argument, never the pattern.
constexpr std::array<std::string_view, 23> kOptionsWithValue = {
    "-f",      "--file",    "-A",     "-B",    "-C",       "--context",  "--after-context", "--before-context",
    "-m",      "--max-count", "-g",   "--glob", "--iglob", "-t",         "--type",          "-T",
    "--type-not", "-j",     "--threads", "-M", "--max-columns", "-d",    "--max-depth"};

bool is_listed(std::string_view word, auto const& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Continues after the inserted text, so a replacement that contains `from` is not replaced
  // again. `from` must not be empty, since an empty one matches at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The pattern's "\|" alternatives; a plain "|" does not split.
std::vector<std::string> split_alternatives(std::string_view pattern) {
  std::vector<std::string> alternatives;
  size_t from = 0;
  // The separator is two bytes long: in "a\|b" it is found at 1, "a" is stored, and the rest
  // starts at 3. A separator at the end leaves an empty last piece, which later yields no token
  // and is dropped.
  for (size_t at = pattern.find("\\|"); at != std::string_view::npos; at = pattern.find("\\|", from)) {
    alternatives.emplace_back(pattern.substr(from, at - from));
    from = at + 2;
  }
  alternatives.emplace_back(pattern.substr(from));
  return alternatives;
}

// Letters, digits, "." and "_" (non-ASCII letters and numbers too) belong to names.
bool kept_character(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '.' || cp == '_';
  return util::is_alphabetic_or_numeric(cp);
}

// Escapes and punctuation become spaces, so only name characters and "." remain.
std::string name_characters(std::string_view alternative) {
  std::string out;
  for (size_t i = 0; i < alternative.size();) {
    // The backslash and the character after it become one space together, so "\brun\b" gives " run
    // " and not "brunb".
    if (alternative[i] == '\\') {
      out += ' ';
      ++i;
      if (i < alternative.size()) util::next_code_point(alternative, i);
      continue;
    }
    const size_t start = i;
    const char32_t cp = util::next_code_point(alternative, i);
    if (kept_character(cp))
      out.append(alternative.substr(start, i - start));
    else
      out += ' ';
  }
  return out;
}

// Counts characters rather than bytes, so that a single "é", two bytes in UTF-8, still fails the
// two-character minimum.
size_t code_point_count(std::string_view text) {
  size_t count = 0;
  util::for_each_code_point(text, [&](char32_t) { ++count; });
  return count;
}

// "pkg.mod.run" names run; a word of dots only names nothing.
std::optional<std::string> last_dotted_part(std::string_view word) {
  std::optional<std::string> last;
  size_t from = 0;
  // In "pkg.mod.run" the dots at 3 and 7 leave the last part starting at 8; no further dot is
  // found, so `dot` becomes 11, "run" is kept and `from` moves to 12, which ends the loop. Empty
  // parts are passed over, so "run." still names run.
  while (from <= word.size()) {
    size_t dot = word.find('.', from);
    if (dot == std::string_view::npos) dot = word.size();
    if (dot > from) last = std::string(word.substr(from, dot - from));
    from = dot + 1;
  }
  return last;
}

bool is_test_name(std::string_view name) { return name == "test" || name == "tests" || name.starts_with("test_"); }

// The search text chosen for one name from the worker's result; nothing when a partial result cannot tell.
std::optional<std::string> search_text(const std::string& name, const SearchResult& result) {
  if (auto text = result.texts.find(name); text != result.texts.end()) return reported_name_text(name, text->second);
  if (result.cosmetic.contains(name)) return cosmetic_edit_text(name);
  // Only a complete analysis can claim that a name has no callers; a partial one may have stopped
  // before reaching them.
  if (!result.partial) return no_caller_text(name);
  return std::nullopt;
}

// The worker's result turned into the answer; each name's text is stored so it is not shown again.
Response answer_names(const std::vector<std::pair<std::string, std::string>>& names, const SearchResult& result) {
  std::vector<std::string> texts;
  for (const auto& [name, record] : names) {
    std::optional<std::string> text = search_text(name, result);
    // A name left without a text gets no record either, so a later search can ask about it again.
    if (!text) continue;
    record_shown_report(record, *text, result.partial);
    texts.push_back(std::move(*text));
  }
  if (texts.empty()) return silence("partial");
  return answer(search_answer(texts));
}

// The names the pending change edits, in their order.
std::vector<std::string> edited_names(const std::vector<std::string>& names, const std::string& root) {
  const std::vector<std::string> changed = pipeline::working_tree_changes(root);
  std::vector<std::string> edited;
  for (const std::string& name : names)
    if (std::find(changed.begin(), changed.end(), name) != changed.end()) edited.push_back(name);
  return edited;
}

// Each name with its record name, for the names without a fresh record.
std::vector<std::pair<std::string, std::string>> unanswered_names(const std::vector<std::string>& names,
                                                                  const std::string& fingerprint,
                                                                  const HookLogLine& log) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const std::string& name : names) {
    // The searched name is part of the record name, so answering one name of a change does not
    // silence another.
    std::string record = key_with_suffix("id-" + fingerprint + "." + name, log.session);
    if (!read_shown_report(record, kSessionRecordMaxAge)) kept.emplace_back(name, std::move(record));
  }
  return kept;
}

}  // namespace

std::optional<SearchQuery> search_arguments(const Invocation& invocation) {
  const bool git_grep = invocation.action == "git grep";
  // In git grep a free word after the pattern can be a revision, so it counts as a path only once
  // "--" has been seen.
  bool path_allowed = !git_grep;
  std::optional<std::string> pattern;
  std::optional<std::string> path;
  const std::vector<std::string>& args = invocation.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (git_grep && arg == "--") {
      path_allowed = true;
    } else if (arg == "-e" || arg == "--regexp") {
      // The value is taken even when it starts with a dash, and it replaces any earlier pattern.
      if (i + 1 < args.size())
        pattern = args[++i];
      else
        pattern.reset();
    } else if (arg.starts_with("--regexp=")) {
      pattern = arg.substr(9);
    } else if (is_listed(arg, kOptionsWithValue)) {
      // Steps over the option's value as well: with the arguments "-A 3 run src" the 3 would
      // otherwise become the pattern and "run" the path.
      ++i;
    } else if (arg.starts_with("-")) {
      continue;
    } else if (!pattern) {
      pattern = arg;
    } else if (path_allowed) {
      path = resolve_directory(invocation.dir, expand_home(arg));
      break;
    }
  }
  if (!pattern) return std::nullopt;
  return SearchQuery{std::move(*pattern), path ? std::move(path) : invocation.dir};
}

std::optional<SearchQuery> detect_search(const HookInput& input) {
  if (input_text(input, {"tool_name"}) == "Grep") {
    std::optional<std::string> pattern = input_text(input, {"tool_input", "pattern"});
    if (!pattern) return std::nullopt;
    return SearchQuery{std::move(*pattern), input_text(input, {"tool_input", "path"})};
  }
  const std::string command = input_text(input, {"tool_input", "command"}).value_or("");
  for (const Invocation& invocation : split_invocations(command))
    if ((invocation.action == "grep" || invocation.action == "git grep") && !invocation.dir_unresolved)
      return search_arguments(invocation);
  return std::nullopt;
}

// The filters look at the last dotted part, not at the whole word: "self.run" yields run although
// "self" is a stop word, while "pkg.new" is dropped because of "new".
std::vector<std::string> pattern_identifiers(std::string_view text) {
  std::vector<std::string> tokens;
  for (std::string_view word : util::split_white(text)) {
    std::optional<std::string> part = last_dotted_part(word);
    if (!part || code_point_count(*part) < 2) continue;
    if ((*part)[0] >= '0' && (*part)[0] <= '9') continue;
    if (is_listed(*part, kStopWords)) continue;
    tokens.push_back(std::move(*part));
  }
  return tokens;
}

std::vector<std::string> searched_names(std::string_view pattern) {
  std::vector<std::string> names;
  for (std::string alternative : split_alternatives(pattern)) {
    // Has to happen before punctuation turns into spaces: "impact::run" becomes "impact.run", a
    // single word that names run. Left as it was, it would split into two tokens and be rejected
    // below.
    alternative = replace_all(replace_all(std::move(alternative), "\\.", "."), "::", ".");
    std::vector<std::string> tokens = pattern_identifiers(name_characters(alternative));
    // Several tokens are a phrase and not one symbol: "open file" is dropped, while "fn main"
    // passes because "fn" was already filtered out.
    if (tokens.size() != 1 || is_test_name(tokens[0])) continue;
    if (std::find(names.begin(), names.end(), tokens[0]) == names.end()) names.push_back(std::move(tokens[0]));
  }
  // The cap comes after duplicates are gone, so repeated names do not use up places.
  if (names.size() > kMaxSearchedNames) names.resize(kMaxSearchedNames);
  return names;
}

Response handle_search(const SearchQuery& query, const HookInput& input, HookLogLine& log, platform::Instant start) {
  log.trigger = "grep";
  const std::vector<std::string> names = searched_names(query.pattern);
  if (names.empty()) return silence("no-symbol");
  std::optional<std::string> root = repository_root(input, query.path);
  if (!root) return silence("not-git");
  log.detail = *root;
  log.range = "HEAD";
  const PendingChange pending = pending_change(*root, "HEAD");
  if (pending.state == PendingChange::State::Unknown) return silence("incomplete");
  if (pending.state == PendingChange::State::Clean) return silence("clean");
  const std::string& fingerprint = pending.fingerprint;
  const std::vector<std::string> edited = edited_names(names, *root);
  if (edited.empty()) return silence("no-symbol");
  const auto kept = unanswered_names(edited, fingerprint, log);
  if (kept.empty()) return silence("seen");
  // Built the same way as try_name in record_keys, so for an equal fingerprint and session
  // searches and reviews share one counter.
  const std::string try_name = key_with_suffix("try-" + fingerprint, log.session);
  const uint32_t attempts = read_attempts(try_name);
  if (attempts >= 2) return silence("retry-exhausted");
  // Written before the worker starts, so a run that times out or fails still counts. Reading 0
  // stores 1, reading 1 stores 2, and reading 2 gives up above without another analysis.
  write_seen_record(try_name, std::to_string(attempts + 1));
  auto [sender, receiver] = util::make_channel<SearchReply>();
  // The thread may outlive this call when the wait gives up, so it owns its copy of the root and
  // the sending end; captured references would dangle.
  start_detached([root = *root, sender = std::move(sender)]() mutable {
    impact_worker(std::move(root), std::move(sender));
  });
  auto reply = wait_for_reply(std::move(receiver), start);
  // Two layers can carry a tag: the outer one comes from the wait itself, the inner one from a
  // worker that ran but has no result.
  if (auto* outcome = std::get_if<std::string>(&reply)) return silence(*outcome);
  auto& worker_reply = std::get<SearchReply>(reply);
  if (auto* outcome = std::get_if<std::string>(&worker_reply)) return silence(*outcome);
  // Reached only with a result in hand, so the counter adds up just the attempts that brought
  // none. A partial result clears it too.
  remove_seen_record(try_name);
  return answer_names(kept, std::get<SearchResult>(worker_reply));
}

}  // namespace tavolin::hook
