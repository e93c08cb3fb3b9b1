/*
 * Turns a command line into Invocations in one walk from left to right over its shell words.
 * Splitter's step looks at one word, and the branch it picks returns the index to go on from.
 * Directory changes, parentheses and assignments update shared state (the current place, the saved
 * places, the variables), and later runs read it, so word order decides each result. The free
 * functions at the end do the text expansion and path joining the walk relies on.
 */
#include "hook/command_split.hpp"

#include <algorithm>
#include <utility>

#include "env/env.hpp"
#include "pathutil/pathutil.hpp"
#include "hook/shell_words.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::hook {
namespace {

constexpr std::string_view kSearchTools[] = {"rg", "ag", "ack", "grep", "egrep", "fgrep"};
constexpr std::string_view kSkippedCdOptions[] = {"--", "-P", "-L", "-e", "-@"};
// The value is the next word and has to be passed over, or it would be taken for the subcommand:
// in "git -c a=b log" that would be "a=b".
constexpr std::string_view kGitValueOptions[] = {"-c", "--git-dir", "--work-tree", "--namespace", "--config-env"};

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

bool is_pipe(std::string_view word) { return word == "|" || word == "|&"; }

// A text the line could not expand: a parameter, a command substitution or "~" is left in it.
bool is_unexpanded(std::string_view text) {
  return text.find('$') != std::string_view::npos || text.find('`') != std::string_view::npos ||
         text.starts_with('~');
}

std::string expanded(std::string_view text, const VariableMap& variables) {
  return expand_home(expand_variables(text, variables));
}

std::string_view base_name(std::string_view word) {
  std::optional<std::string_view> name = pathutil::file_name(word);
  return name ? *name : std::string_view();
}

// A directory and whether it could be worked out.
struct Place {
  std::optional<std::string> dir;
  bool unresolved = false;

  // Moves to `target`; text the line could not expand leaves the place
  // unresolved (the old directory kept), and so does a relative move from an
  // unresolved place.
  void move_to(const std::string& target) {
    if (is_unexpanded(target)) {
      unresolved = true;
      return;
    }
    if (!is_absolute(target) && unresolved) return;
    // Without a known directory a relative target is kept as it is: "cd a" gives "a", and a
    // following "cd b" gives "a/b".
    dir = resolve_directory(dir, target);
    unresolved = false;
  }
};

// The words a run takes as its arguments are moved into its Invocation: the
// walk goes on at the separator after them and never looks back past it.
class Splitter {
 public:
  explicit Splitter(std::vector<std::string> words) : words_(std::move(words)) {}

  std::vector<Invocation> run() {
    for (size_t i = 0; i < words_.size();) i = step(i);
    return std::move(found_);
  }

 private:
  size_t step(size_t i) {
    const std::string& word = words_[i];
    if (word == ")") {
      restore();
      return i + 1;
    }
    if (word == "(") {
      saved_.push_back(place_);
      return i + 1;
    }
    if (is_assignment(i)) {
      assign(word);
      return i + 1;
    }
    if (word == "cd" || word == "pushd" || word == "popd") return directory_change(i);
    const std::string_view name = base_name(word);
    if (util::is_one_of(name, kSearchTools)) return search_run(i);
    if (name == "git" || name == "gh") return tool_run(i, name == "git");
    // An unrecognised word is passed over alone, so in "sudo git status" the walk still reaches
    // "git".
    return i + 1;
  }

  bool at_separator(size_t i) const { return i >= words_.size() || is_separator_word(words_[i]); }

  size_t next_separator(size_t i) const {
    while (!at_separator(i)) ++i;
    return i;
  }

  void restore() {
    if (saved_.empty()) return;
    place_ = std::move(saved_.back());
    saved_.pop_back();
  }

  // A word counts as an assignment only at the start of a command or right after "export", and
  // with a non-empty name before its first "=": "A=1" does, "=1" does not.
  bool is_assignment(size_t i) const {
    const bool command_position = i == 0 || words_[i - 1] == "export" || is_separator_word(words_[i - 1]);
    if (!command_position) return false;
    const std::string& word = words_[i];
    const size_t equals = word.find('=');
    return equals != std::string::npos && equals > 0 &&
           std::all_of(word.begin(), word.begin() + static_cast<ptrdiff_t>(equals),
                       [](char c) { return util::is_ascii_word_byte(c); });
  }

  void assign(const std::string& word) {
    const size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::string value = expanded(std::string_view(word).substr(equals + 1), variables_);
    if (is_unexpanded(value)) {
      // An earlier value must go too: after "D=/a; D=$X" with X unknown, "$D" would otherwise
      // still give "/a".
      variables_.erase(name);
    } else {
      variables_[std::move(name)] = std::move(value);
    }
  }

  // Follows the change as far as the words tell and returns the index to go on from. No stack is
  // kept for "pushd", so a "popd" or a bare "pushd" leaves the place unresolved.
  size_t directory_change(size_t i) {
    const std::string& command = words_[i];
    size_t next = i + 1;
    while (next < words_.size() && util::is_one_of(words_[next], kSkippedCdOptions)) ++next;
    if (at_separator(next)) {
      if (command == "cd") {
        // A bare "cd" goes home; while HOME is unset the "~" survives and the move leaves the
        // place unresolved.
        place_.move_to(expanded("~", variables_));
      } else {
        place_.unresolved = true;
      }
      return next;
    }
    const std::string& argument = words_[next];
    if (command == "popd" || argument.starts_with('-')) {
      place_.unresolved = true;
    } else {
      place_.move_to(expanded(argument, variables_));
    }
    return next + 1;
  }

  size_t search_run(size_t i) {
    const size_t end = next_separator(i + 1);
    const bool reads_pipe = i > 0 && is_pipe(words_[i - 1]);
    // A search fed by a pipe, or in a directory that could not be worked out, is passed over
    // without an Invocation; tool_run instead reports the latter with dir_unresolved set.
    if (place_.unresolved || reads_pipe) return end;
    Invocation run{"grep", {}, place_.dir, end < words_.size() && is_pipe(words_[end]), false};
    for (size_t k = i + 1; k < end; ++k)
      if (words_[k] != REDIRECT_TO_FILE_MARKER) run.args.push_back(std::move(words_[k]));
    found_.push_back(std::move(run));
    return end;
  }

  // git -C with its directory word; a run's place changes, the line's does not.
  void change_run_directory(Place& run_place, const std::string& written) const {
    // Called once per -C, so they add up: with no directory yet, "-C a -C b" gives "a/b". A
    // relative target keeps an unresolved mark, an absolute one clears it.
    const std::string target = expanded(written, variables_);
    if (is_unexpanded(target)) {
      run_place.unresolved = true;
    } else if (is_absolute(target)) {
      run_place = {target, false};
    } else {
      run_place.dir = resolve_directory(run_place.dir, target);
    }
  }

  // Reads in two stages: options up to the subcommand, then arguments up to the separator. "git -C
  // sub grep x" at the start of a line gives the action "git grep", the argument "x" and the
  // directory "sub", while place_ stays as it was.
  size_t tool_run(size_t i, bool git) {
    Place run_place = place_;
    bool captured = false;
    size_t k = i + 1;
    for (; !at_separator(k); ++k) {
      const std::string& word = words_[k];
      // An option at the end of its command must not swallow the separator, or the words of the
      // next command would become part of this run.
      const bool has_value = !at_separator(k + 1);
      if (git && word == "-C") {
        if (has_value) change_run_directory(run_place, words_[++k]);
      } else if (git && util::is_one_of(word, kGitValueOptions)) {
        if (has_value) ++k;
      } else if (word == REDIRECT_TO_FILE_MARKER) {
        captured = true;
      } else if (!word.starts_with('-')) {
        break;
      }
    }
    if (at_separator(k)) return k;
    const std::string& subcommand = words_[k];
    Invocation run;
    run.action = git ? (subcommand == "grep" ? std::string("git grep") : subcommand) : "gh " + subcommand;
    const size_t end = next_separator(k + 1);
    for (size_t a = k + 1; a < end; ++a) {
      if (words_[a] == REDIRECT_TO_FILE_MARKER) {
        captured = true;
      } else {
        run.args.push_back(std::move(words_[a]));
      }
    }
    run.output_captured = captured || (end < words_.size() && is_pipe(words_[end]));
    run.dir = run_place.dir;
    run.dir_unresolved = run_place.unresolved;
    found_.push_back(std::move(run));
    return end;
  }

  std::vector<std::string> words_;
  Place place_;
  std::vector<Place> saved_;
  VariableMap variables_;
  std::vector<Invocation> found_;
};

}  // namespace

bool is_separator_word(std::string_view word) {
  return word == ";" || word == "&" || word == "|" || word == "(" || word == ")" || word == "&&" || word == "||" ||
         word == "|&";
}

std::vector<Invocation> split_invocations(std::string_view command) {
  return Splitter(shell_words(command)).run();
}

// Copies the text up to each "$", then either the value or the bare "$". In the second case only
// the "$" is passed, so what follows is scanned again: with B=1 and no other variable, "${A$B}"
// becomes "${A1}".
std::string expand_variables(std::string_view text, const VariableMap& variables) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos) break;
    out.append(text.substr(i, dollar - i));
    i = dollar + 1;
    std::string_view name;
    size_t after = i;
    if (i < text.size() && text[i] == '{') {
      const size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        name = text.substr(i + 1, close - i - 1);
        after = close + 1;
      }
    } else {
      while (after < text.size() && util::is_ascii_word_byte(text[after])) ++after;
      name = text.substr(i, after - i);
    }
    auto known = variables.find(name);
    // Nothing was read as a name when `after` is still at i: a lone "$" or an unclosed "${".
    if (after > i && known != variables.end()) {
      out += known->second;
      i = after;
    } else {
      out += '$';
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::string expand_home(std::string_view text) {
  // A form such as "~name" keeps its "~", by which is_unexpanded finds it.
  if (text != "~" && !text.starts_with("~/")) return std::string(text);
  std::optional<std::string> home = env::raw_value("HOME");
  if (!home) return std::string(text);
  std::string dir = util::lossy_utf8(*home);
  while (dir.ends_with('/')) dir.pop_back();
  const std::string_view rest = text.size() > 2 ? text.substr(2) : std::string_view();
  return rest.empty() ? dir : dir + "/" + std::string(rest);
}

std::string resolve_directory(const std::optional<std::string>& base, std::string_view target) {
  if (!base || is_absolute(target)) return std::string(target);
  // A base of "/" becomes empty here, so that "/" and "a" give "/a" and not "//a".
  std::string dir = *base;
  while (dir.ends_with('/')) dir.pop_back();
  return dir + "/" + std::string(target);
}

}  // namespace tavolin::hook
