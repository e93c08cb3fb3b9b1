#include "hook/shell_words.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/clock.hpp"
#include "resource/run_budget.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

// The scan looks at the clock once per this many bytes.
constexpr size_t kClockStride = 1 << 20;

struct PendingHeredoc {
  std::string delimiter;  // UTF-8 of its code points, invalid bytes as U+FFFD
  bool strip_tabs = false;
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends the text as its code points would be added one by one: the bytes
// themselves when they are valid UTF-8.
void append_lossy(std::string& out, std::string_view text) {
  if (util::is_ascii(text) || util::is_valid_utf8(text)) {
    out.append(text);
  } else {
    out += util::lossy_utf8(text);
  }
}

// The ASCII bytes that mean nothing to an unquoted word but themselves, in any
// place of it: a run of them is added whole.
const std::array<bool, 128>& plain_ascii() {
  static const std::array<bool, 128> table = [] {
    std::array<bool, 128> plain{};
    for (char32_t c = 0; c < 128; ++c)
      plain[c] = !util::is_white_space(c) && std::strchr("\n'\"\\#()&;|<>", static_cast<int>(c)) == nullptr;
    return plain;
  }();
  return table;
}

bool is_ascii_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ends_unquoted_word(char32_t c) {
  return util::is_white_space(c) || c == '&' || c == ';' || c == '|' || c == '<' || c == '>';
}

bool ends_redirection_target(char32_t c) { return util::is_white_space(c) || c == '&' || c == ';' || c == '|'; }

// The scanner over one command line (UTF-8, read as code points) with one
// character of look-ahead. Once the call's deadline has passed it reads no
// further: the words found so far are the answer.
class Scanner {
 public:
  explicit Scanner(std::string_view command) : text_(command) {
    if (resource::BudgetHandle budget = resource::current_budget()) deadline_ = budget->deadline();
  }

  std::vector<std::string> run() {
    while (!at_end()) {
      if (!plain_run()) unquoted(take());
    }
    end_word();
    return std::move(words_);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char32_t peek() const {
    size_t at = pos_;
    return util::next_code_point(text_, at);
  }
  // Every character asked for is ASCII, and no ASCII byte is part of a longer sequence.
  bool peek_is(char32_t c) const { return !at_end() && static_cast<unsigned char>(text_[pos_]) == c; }
  // A blank stands for the text the deadline skipped, ending the word at hand.
  char32_t take() {
    if (pos_ >= next_clock_) look_at_clock();
    if (at_end()) return ' ';
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte < 0x80) {
      ++pos_;
      return byte;
    }
    return util::next_code_point(text_, pos_);
  }
  void add(char32_t c) { append_utf8(word_, c); }
  void emit(std::string word) { words_.push_back(std::move(word)); }

  // Past the deadline the rest of the text is skipped.
  void look_at_clock() {
    next_clock_ = pos_ + kClockStride;
    if (deadline_ && platform::now() >= *deadline_) pos_ = text_.size();
  }

  // Consumes the text up to `end` and returns it; `end` is the text's end or
  // next to an ASCII byte, so no sequence is cut.
  std::string_view take_span(size_t end) {
    if (pos_ >= next_clock_) look_at_clock();
    const std::string_view span = text_.substr(pos_, end > pos_ ? end - pos_ : 0);
    pos_ += span.size();
    return span;
  }

  // A run of plain ASCII bytes in an unquoted word, added whole (one copy,
  // however long); false when none starts here.
  bool plain_run() {
    const std::array<bool, 128>& plain = plain_ascii();
    size_t end = pos_;
    while (end < text_.size() && static_cast<unsigned char>(text_[end]) < 0x80 &&
           plain[static_cast<unsigned char>(text_[end])])
      ++end;
    if (end == pos_) return false;
    word_.append(take_span(end));
    return true;
  }

  // The position of the first of `characters` at or after the current one, or the end.
  size_t find_next(std::string_view characters) const {
    size_t at = pos_;
    while (at < text_.size() && characters.find(text_[at]) == std::string_view::npos) ++at;
    return at;
  }

  void end_word() {
    if (!word_.empty()) emit(std::move(word_));
    word_.clear();
  }

  void unquoted(char32_t c) {
    switch (c) {
      case '\n':
        end_word();
        emit(";");
        skip_pending_heredocs();
        return;
      case '\'': single_quoted(); return;
      case '"': double_quoted(); return;
      case '\\': escaped(); return;
      case '#':
        if (word_.empty()) {
          skip_comment();
        } else {
          add(c);
        }
        return;
      case '(':
        if (word_.empty()) {
          emit("(");
        } else {
          add(c);
        }
        return;
      case ')':
        end_word();
        emit(")");
        return;
      case '&':
        if (peek_is('>')) {
          both_outputs_redirection();
          return;
        }
        [[fallthrough]];
      case ';':
      case '|':
        end_word();
        operator_word(c);
        return;
      case '>': output_redirection(); return;
      case '<':
        if (peek_is('<')) {
          take();
          here_document();
        } else {
          input_redirection();
        }
        return;
      default:
        if (util::is_white_space(c)) {
          end_word();
        } else {
          add(c);
        }
    }
  }

  void escaped() {
    if (at_end()) return;
    const char32_t next = take();
    if (next != '\n') add(next);
  }

  void skip_comment() {
    while (!at_end() && peek() != '\n') take_span(find_next("\n"));
  }

  void operator_word(char32_t first) {
    std::string op(1, static_cast<char>(first));
    if (peek_is(first) || (first == '|' && peek_is('&'))) append_utf8(op, take());
    emit(std::move(op));
  }

  void single_quoted() {
    while (!at_end()) {
      if (!peek_is('\'')) {
        append_lossy(word_, take_span(find_next("'")));
        continue;
      }
      take();
      return;
    }
  }

  void double_quoted() {
    while (!at_end()) {
      if (!peek_is('"') && !peek_is('\\') && !peek_is('$')) {
        append_lossy(word_, take_span(find_next("\"\\$")));
        continue;
      }
      const char32_t c = take();
      if (c == '"') return;
      if (c == '\\') {
        quoted_escape();
      } else if (c == '$' && peek_is('(')) {
        add(c);
        add(take());
        substitution_copy();
      } else {
        add(c);
      }
    }
  }

  void quoted_escape() {
    if (at_end()) {
      add('\\');
      return;
    }
    const char32_t next = peek();
    if (next == '"' || next == '\\' || next == '$' || next == '`') {
      add(take());
    } else if (next == '\n') {
      take();
    } else {
      add('\\');
    }
  }

  // The rest of a "$(" inside double quotes, copied whole up to its closing parenthesis.
  void substitution_copy() {
    std::vector<PendingHeredoc> inner;
    for (int depth = 1; !at_end();) {
      const char32_t c = take();
      add(c);
      if (c == '\\') {
        if (!at_end()) add(take());
      } else if (c == '\'' || c == '"') {
        copy_inner_quote(c);
      } else if (c == '<' && peek_is('<')) {
        add(take());
        if (peek_is('<')) {
          add(take());
        } else {
          inner.push_back(read_heredoc_operator(true));
        }
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return;
      } else if (c == '\n') {
        for (const PendingHeredoc& doc : inner) copy_heredoc_body(doc);
        inner.clear();
      }
    }
  }

  void copy_inner_quote(char32_t quote) {
    while (!at_end()) {
      const char32_t c = take();
      add(c);
      if (c == quote) return;
      if (quote == '"' && c == '\\' && !at_end()) add(take());
    }
  }

  // After "<<": an optional "-", spaces and tabs, then the delimiter word;
  // inside a substitution the delimiter is copied (without its quotes).
  PendingHeredoc read_heredoc_operator(bool copy_delimiter) {
    PendingHeredoc doc;
    if (peek_is('-')) {
      take();
      doc.strip_tabs = true;
    }
    skip_blanks();
    doc.delimiter = read_word();
    if (copy_delimiter) word_ += doc.delimiter;
    return doc;
  }

  void skip_blanks() {
    while (peek_is(' ') || peek_is('\t')) take();
  }

  // One word with quotes removed: unquoted characters up to white space or an operator character.
  std::string read_word() {
    std::string word;
    while (!at_end() && !ends_unquoted_word(peek())) {
      const char32_t c = take();
      if (c == '\'' || c == '"') {
        while (!at_end()) {
          const char32_t q = take();
          if (q == c) break;
          append_utf8(word, q);
        }
      } else if (c == '\\') {
        if (!at_end()) append_utf8(word, take());
      } else {
        append_utf8(word, c);
      }
    }
    return word;
  }

  // One line up to and consuming its newline (which is not part of it).
  std::string read_line() {
    std::string line;
    while (!at_end()) {
      if (peek_is('\n')) {
        take();
        break;
      }
      append_lossy(line, take_span(find_next("\n")));
    }
    return line;
  }

  static bool ends_body(std::string_view line, const PendingHeredoc& doc) {
    if (doc.strip_tabs) line.remove_prefix(std::min(line.size(), line.find_first_not_of('\t')));
    return line == doc.delimiter;
  }

  void skip_pending_heredocs() {
    std::vector<PendingHeredoc> docs = std::move(pending_);
    pending_.clear();
    for (const PendingHeredoc& doc : docs) {
      while (!at_end() && !ends_body(read_line(), doc)) {
      }
    }
  }

  void copy_heredoc_body(const PendingHeredoc& doc) {
    while (!at_end()) {
      const std::string line = read_line();
      word_ += line;
      add('\n');
      if (ends_body(line, doc)) return;
    }
  }

  // The word gathered right before ">" or "<": a descriptor number is
  // dropped, anything else was glued to the operator and is a word.
  std::string take_descriptor_field() {
    std::string field = std::move(word_);
    word_.clear();
    if (!field.empty() && !is_ascii_digits(field)) emit(field);
    return field;
  }

  // Consumes the rest of the operator and its target; true when the rest held "&".
  bool skip_redirection_target() {
    bool saw_ampersand = false;
    while (peek_is('>') || peek_is('&')) saw_ampersand |= take() == '&';
    while (!at_end() && util::is_white_space(peek())) take();
    while (!at_end() && !ends_redirection_target(peek())) take();
    return saw_ampersand;
  }

  void output_redirection() {
    const std::string descriptor = take_descriptor_field();
    const bool to_stdout = descriptor.empty() || descriptor == "1";
    if (!skip_redirection_target() && to_stdout) emit(std::string(REDIRECT_TO_FILE_MARKER));
  }

  void both_outputs_redirection() {
    end_word();
    take();  // the ">" of "&>"
    if (!skip_redirection_target()) emit(std::string(REDIRECT_TO_FILE_MARKER));
  }

  void input_redirection() {
    take_descriptor_field();
    skip_redirection_target();
  }

  void here_document() {
    take_descriptor_field();
    if (peek_is('<')) {
      take();
      skip_blanks();
      read_word();
      return;
    }
    pending_.push_back(read_heredoc_operator(false));
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::optional<platform::Instant> deadline_;
  size_t next_clock_ = 0;
  std::string word_;
  std::vector<std::string> words_;
  std::vector<PendingHeredoc> pending_;
};

}  // namespace

std::vector<std::string> shell_words(std::string_view command) { return Scanner(command).run(); }

}  // namespace tavolin::hook
