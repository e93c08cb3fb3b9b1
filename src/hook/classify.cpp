/*
 * Reads a command in two ways. classify_invocation takes the runs split_invocations returns, in
 * order, and remembers whether an earlier one may have changed the index by the time a commit is
 * reached. positional_words and short_flag_present share one walk over the options, so they agree
 * on which words are values. find_landing_command instead scans the raw text for constructs that
 * can hide a command and asks LandingPieces whether each span names both "git" and a landing word.
 * Its cursors only move forward, so spans must be asked for in order of their start.
 */
#include "hook/classify.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "hook/command_split.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

// Compared with the action of each run; one match makes a later commit in the same command lose
// its index_only mark.
constexpr std::string_view kIndexChangingSubcommands[] = {
    "rm",      "mv",     "am",     "add",      "pull",      "stage",       "reset",        "stash",         "apply",
    "merge",   "clean",  "switch", "revert",   "rebase",    "restore",     "checkout",     "read-tree",
    "cherry-pick", "update-index", "checkout-index"};
constexpr std::string_view kSummaryOptions[] = {"--stat",      "--numstat", "--shortstat", "--name-only",
                                                "--name-status", "--dirstat", "--summary",  "--compact-summary",
                                                "--quiet",     "-s",        "--no-patch"};
constexpr std::string_view kPatchOptions[] = {"--patch-with-stat", "--patch", "-p", "-u"};
constexpr std::string_view kValueShortOptions[] = {"-m", "-F", "-C", "-c", "-t", "-S", "-G", "-O"};
constexpr std::string_view kValueLongOptions[] = {
    "--file",    "--date",    "--fixup",    "--author",        "--squash",         "--message",
    "--trailer", "--cleanup", "--template", "--reuse-message", "--reedit-message", "--pathspec-from-file"};
constexpr std::string_view kLandingWords[] = {"push", "merge", "commit", "revert", "cherry-pick"};

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "-am" qualifies; "-m" is too short, and "--all" fails because its second character is not a
// letter.
bool is_short_cluster(std::string_view word) {
  return word.size() >= 3 && word[0] == '-' && std::all_of(word.begin() + 1, word.end(), is_ascii_letter);
}

bool is_summary_request(std::string_view arg) {
  for (std::string_view option : kSummaryOptions) {
    // The "=" test accepts a form with a value, such as "--stat=80", without accepting a longer
    // word such as "--stats".
    if (arg == option || (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '='))
      return true;
  }
  return false;
}

// Walks the option words the way the commit and diff rules read them: a
// value-taking option's value is skipped and "--" ends the walk.
template <class OnWord>
void walk_option_words(const std::vector<std::string>& args, OnWord&& on_word) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") return;
    on_word(word);
    // The value is skipped so that it is not read as an option: in "-m -a" the "-a" is the
    // message.
    if (commit_option_takes_value(word)) ++i;
  }
}

bool is_inspection(const std::vector<std::string>& args) {
  const bool summary = std::any_of(args.begin(), args.end(), [](const std::string& a) { return is_summary_request(a); });
  const bool patch =
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return util::is_one_of(a, kPatchOptions); });
  // A summary alone does not show the change itself, but "--stat -p" prints the patch too and
  // still counts.
  if (summary && !patch) return false;
  // Words after "--" are not collected, so "git diff -- a.cpp b.cpp" has no positional word and
  // counts as an inspection.
  const std::vector<std::string> positional = positional_words(args);
  if (positional.size() >= 2) return false;
  if (positional.empty()) return true;
  const std::string& word = positional.front();
  // Tested before the slash below, so that "origin/main..HEAD" is taken for a range and not for a
  // path.
  if (word.find("..") != std::string::npos) return false;
  return word == "HEAD" || word.find('/') != std::string::npos || word.starts_with('.');
}

bool stages_for_itself(const std::vector<std::string>& commit_args) {
  // The shared option table gives "-S" a value, as diff uses it, but commit takes a signing key
  // only when attached. Left in, the "-S" of "commit -S -a" would swallow the "-a".
  std::vector<std::string> args;
  std::copy_if(commit_args.begin(), commit_args.end(), std::back_inserter(args),
               [](const std::string& a) { return a != "-S"; });
  std::vector<std::string> paths = positional_words(args);
  // positional_words stops at "--", so the paths behind it are added here: "commit -- a.cpp" names
  // one path, while a bare trailing "--" adds none.
  if (auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end())
    paths.insert(paths.end(), dashes + 1, args.end());
  return !paths.empty() || find_word(args, "--all") || short_flag_present(args, 'a') ||
         find_word(args, "--include") || short_flag_present(args, 'i') || find_word(args, "--only") ||
         short_flag_present(args, 'o') || find_pathspec_from_file(args);
}

std::optional<std::string> pr_head(const std::vector<std::string>& args) {
  std::optional<std::string> head = option_value(args, "--head", "-H");
  if (head) {
    // A head written as "owner:branch" is cut to "branch".
    if (const size_t colon = head->find(':'); colon != std::string::npos) head = head->substr(colon + 1);
  }
  return head;
}

std::optional<Classification> pre_tool_use_trigger(const Invocation& run, bool index_changed) {
  if (run.action == "gh pr" && !run.args.empty() && run.args.front() == "create")
    return Classification{run.dir, PrTrigger{option_value(run.args, "--base", "-B"), pr_head(run.args)}};
  if (run.action == "commit" && !find_word(run.args, "--dry-run")) {
    // Both halves are needed: the commit must not stage by its own arguments, and no earlier run
    // in the same command may have touched the index.
    const bool index_only = !stages_for_itself(run.args) && !index_changed;
    return Classification{run.dir, CommitTrigger{find_word(run.args, "--amend"), index_only}};
  }
  return std::nullopt;
}

// For every "$(" in order, the position of its closing ")" (counting depth
// from there over every parenthesis, quotes not considered), else the end of
// the text: one pass that keeps only the open substitutions with their depth.
std::vector<size_t> substitution_ends(std::string_view text) {
  std::vector<size_t> ends;
  std::vector<std::pair<size_t, size_t>> open;  // (depth, index into ends)
  size_t depth = 0;
  for (size_t j = 0; j < text.size(); ++j) {
    while (j < text.size() && text[j] != '(' && text[j] != ')') ++j;
    if (j == text.size()) break;
    if (text[j] == '(') {
      ++depth;
      if (j > 0 && text[j - 1] == '$') {
        // The depth is stored after counting this parenthesis, so only the ")" met at the same
        // depth closes it. In "$(a (b) c)" the ")" at 6 is met at depth 2 and passed over; the one
        // at 9 matches depth 1 and becomes the end.
        open.emplace_back(depth, ends.size());
        // The end of the text stands in until a closing parenthesis is found, and stays for a
        // substitution that is never closed.
        ends.push_back(text.size());
      }
    } else if (depth > 0) {
      if (!open.empty() && open.back().first == depth) {
        ends[open.back().second] = j;
        open.pop_back();
      }
      --depth;
    }
  }
  return ends;
}

// The "$(" that start inside [from, to).
size_t substitutions_in(std::string_view text, size_t from, size_t to) {
  size_t count = 0;
  for (size_t p = text.find("$(", from); p != std::string_view::npos && p < to; p = text.find("$(", p + 1)) ++count;
  return count;
}

// The ASCII bytes a piece is made of: letters, digits and "-".
constexpr std::array<bool, 256> kPieceBytes = [] {
  // Bytes from 128 up stay false, which sends for_each_piece to its code point test for them.
  std::array<bool, 256> piece{};
  for (int c = 0; c < 128; ++c) piece[c] = is_ascii_letter(static_cast<char>(c)) || (c >= '0' && c <= '9') || c == '-';
  return piece;
}();

// A construct added to find_landing_command needs its first byte here too, or the scan jumps over
// it.
constexpr std::array<bool, 256> kConstructStarts = [] {
  std::array<bool, 256> starts{};
  for (unsigned char c : std::string_view("$`e ")) starts[c] = true;
  return starts;
}();

// Calls `on_piece` with each piece of scan_words, in order.
template <class OnPiece>
void for_each_piece(std::string_view text, OnPiece&& on_piece) {
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && kPieceBytes[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    // The start of the separator is kept because `i` moves past it before the piece is handed
    // over.
    const size_t at = i;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (util::is_alphabetic_or_numeric(util::next_code_point(text, i))) {
      // A letter or digit beyond ASCII belongs to the piece, so `start` stays where it is and the
      // piece goes on growing.
      continue;
    }
    on_piece(text.substr(start, at - start));
    start = i;
  }
  // The last piece has no separator behind it. It is reported even when empty, so an empty text
  // gives one empty piece.
  on_piece(text.substr(start));
}

// The next occurrence of any of `characters` at or after a position that
// only moves forward: each byte is looked at once over the whole walk.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view characters) : text_(text), characters_(characters) {}
  size_t from(size_t position) {
    // `searched_` is needed because the initial 0 would otherwise pass for a match at the first
    // byte. Once nothing more is found, `found_` is npos, which is never below the position, so
    // the text is not searched again.
    if (!searched_ || found_ < position) {
      found_ = text_.find_first_of(characters_, position);
      searched_ = true;
    }
    return std::min(found_, text_.size());
  }

 private:
  std::string_view text_, characters_;
  size_t found_ = 0;
  bool searched_ = false;
};

// The start and end of every "git" piece and every landing-word piece of the
// whole text. Each span starts and ends at a byte no piece holds (or at
// "eval", a piece of its own), so a span's pieces are the text's pieces inside
// it; spans start in increasing order, so a cursor per kind finds them.
class LandingPieces {
 public:
  explicit LandingPieces(std::string_view text) {
    for_each_piece(text, [&](std::string_view piece) {
      // Pieces are views into `text`, so the pointer difference is the piece's offset.
      const size_t start = static_cast<size_t>(piece.data() - text.data());
      if (piece == "git") git_.emplace_back(start, start + piece.size());
      if (util::is_one_of(piece, kLandingWords)) landing_.emplace_back(start, start + piece.size());
    });
  }
  // Whether [from, to) holds a "git" piece and a landing piece; `from` never decreases between calls.
  bool lands(size_t from, size_t to) { return holds(git_, git_next_, from, to) && holds(landing_, landing_next_, from, to); }

 private:
  using Pieces = std::vector<std::pair<size_t, size_t>>;
  static bool holds(const Pieces& pieces, size_t& next, size_t from, size_t to) {
    while (next < pieces.size() && pieces[next].first < from) ++next;
    // Pieces are ordered and do not overlap, so the first one at or after `from` also ends first;
    // if it runs past `to`, no later one can fit.
    return next < pieces.size() && pieces[next].second <= to;
  }
  Pieces git_, landing_;
  size_t git_next_ = 0, landing_next_ = 0;
};

// At `i`: a space, "-", ASCII letters ending in "c", a space and a quote; the quote's position.
std::optional<size_t> inline_script_quote(std::string_view text, size_t i) {
  // For the text " -lc \"" with `i` at 0, the letters end at 4, the byte before is "c", and the
  // quote's position 5 is returned.
  if (i + 1 >= text.size() || text[i] != ' ' || text[i + 1] != '-') return std::nullopt;
  size_t j = i + 2;
  while (j < text.size() && is_ascii_letter(text[j])) ++j;
  if (j == i + 2 || text[j - 1] != 'c') return std::nullopt;
  if (j + 1 >= text.size() || text[j] != ' ' || (text[j + 1] != '\'' && text[j + 1] != '"')) return std::nullopt;
  return j + 1;
}

}  // namespace

std::optional<Classification> classify_invocation(std::string_view command, bool post_event) {
  std::optional<Classification> status;
  bool index_changed = false;
  for (const Invocation& run : split_invocations(command)) {
    if (run.dir_unresolved) continue;
    // Recorded before the trigger test, so in "git add a.cpp && git commit" the commit already
    // sees a changed index.
    if (util::is_one_of(run.action, kIndexChangingSubcommands)) index_changed = true;
    if (post_event) {
      // A diff returns at once and so wins over a status seen earlier.
      if (run.action == "diff" && !run.output_captured && is_inspection(run.args))
        return Classification{run.dir, InspectTrigger{std::nullopt, 0, find_word(run.args, "--cached") ||
                                                                           find_word(run.args, "--staged")}};
      // Only remembered, not returned, since a diff later in the command takes precedence.
      if (run.action == "status" && !run.output_captured && !status)
        status = Classification{run.dir, InspectTrigger{}};
    } else if (std::optional<Classification> found = pre_tool_use_trigger(run, index_changed)) {
      return found;
    }
  }
  return status;
}

bool commit_option_takes_value(std::string_view word) {
  if (util::is_one_of(word, kValueShortOptions) || util::is_one_of(word, kValueLongOptions)) return true;
  if (!is_short_cluster(word)) return false;
  // Only the last letter counts: "-am" needs the next word as its message, while in "-ma" the "a"
  // is already the message.
  const char last = word.back();
  return last == 'm' || last == 'F' || last == 'C' || last == 'c' || last == 't';
}

// For "-m msg a.cpp -- b.cpp" the result is "a.cpp" alone.
std::vector<std::string> positional_words(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  walk_option_words(args, [&](const std::string& word) {
    if (!word.starts_with('-')) positional.push_back(word);
  });
  return positional;
}

bool short_flag_present(const std::vector<std::string>& args, char letter) {
  bool present = false;
  walk_option_words(args, [&](const std::string& word) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return;
    // Reading stops at the first character that is not a letter, so "-U3a" shows a "U" but no "a".
    for (size_t k = 1; k < word.size() && is_ascii_letter(word[k]); ++k) present |= word[k] == letter;
  });
  return present;
}

std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view long_option,
                                        std::string_view short_option) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == long_option || arg == short_option) {
      // The next argument is taken as it stands, even if it looks like an option itself.
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    // "--base=main" gives "main" and "--base=" gives an empty string, which differs from no value
    // at all.
    if (arg.size() > long_option.size() && arg.starts_with(long_option) && arg[long_option.size()] == '=')
      return arg.substr(long_option.size() + 1);
    // Relies on a short option of two characters, as in "-Bmain", which gives "main".
    if (arg.size() != 2 && arg.starts_with(short_option)) return arg.substr(short_option.size());
  }
  return std::nullopt;
}

// Unlike the option walk, this looks at every argument, including option values and words after
// "--".
bool find_word(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

bool find_pathspec_from_file(const std::vector<std::string>& args) {
  // The prefix covers both the "=" form and the form with the file as the next word.
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a.starts_with("--pathspec-from-file"); });
}

// The pieces point into `text`, which must outlive them.
std::vector<std::string_view> scan_words(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

bool landing_subcommand(std::string_view text) {
  bool git = false;
  bool landing = false;
  for_each_piece(text, [&](std::string_view piece) {
    // Whole pieces are compared, so "legit commit" does not count, nor does "git-push", which is
    // one piece.
    git |= piece == "git";
    landing |= util::is_one_of(piece, kLandingWords);
  });
  return git && landing;
}

bool find_landing_command(std::string_view text) {
  const std::vector<size_t> closing = substitution_ends(text);
  size_t substitution = 0;  // the number of "$(" before i
  LandingPieces pieces(text);
  ForwardFinder separator(text, "\n;&|"), single_quote(text, "'"), double_quote(text, "\"");
  size_t i = 0;
  while (i < text.size()) {
    // Every construct looked for starts with "$", "`", "e" or a space.
    while (i < text.size() && !kConstructStarts[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    if (text.substr(i, 2) == "$(") {
      // `closing` is indexed by the running count, so each "$(" passed must be counted exactly
      // once or later ones get the wrong end.
      if (pieces.lands(i, closing[substitution++])) return true;
    } else if (text[i] == '`') {
      const size_t close = text.find('`', i + 1);
      if (pieces.lands(i, std::min(close, text.size()))) return true;
      // The span just tested ran to the end of the text, so no later span could hold a pair it
      // lacked.
      if (close == std::string_view::npos) return false;
      // The jump skips these substitutions, so they are counted here: in "`$(a)` $(b)" the second
      // one must read closing[1].
      substitution += substitutions_in(text, i + 1, close);
      i = close + 1;
      continue;
    } else if (text.size() - i >= 5 && text.substr(i, 5) == "eval ") {
      // An eval is taken to reach up to the next newline, ";", "&" or "|", or the end of the text.
      if (pieces.lands(i, separator.from(i))) return true;
    } else if (std::optional<size_t> quote = inline_script_quote(text, i)) {
      ForwardFinder& finder = text[*quote] == '\'' ? single_quote : double_quote;
      if (pieces.lands(i, finder.from(*quote + 1))) return true;
    }
    // One byte only, so constructs inside the span just tested are tried as well; theirs may end
    // later than it does.
    ++i;
  }
  return false;
}

}  // namespace tavolin::hook
