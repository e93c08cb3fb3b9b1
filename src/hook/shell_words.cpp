#include "hook/shell_words.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

struct PendingHeredoc {
  std::u32string delimiter;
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

std::u32string code_points(std::string_view text) {
  std::u32string cps;
  cps.reserve(text.size());
  util::for_each_code_point(text, [&](char32_t cp) { cps += cp; });
  return cps;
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

// The scanner over one command line with one character of look-ahead.
class Scanner {
 public:
  explicit Scanner(std::string_view command) : text_(code_points(command)) {}

  std::vector<std::string> run() {
    while (!at_end()) unquoted(take());
    end_word();
    return std::move(words_);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char32_t peek() const { return text_[pos_]; }
  bool peek_is(char32_t c) const { return !at_end() && text_[pos_] == c; }
  char32_t take() { return text_[pos_++]; }
  void add(char32_t c) { append_utf8(word_, c); }
  void emit(std::string word) { words_.push_back(std::move(word)); }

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
    while (!at_end() && peek() != '\n') take();
  }

  void operator_word(char32_t first) {
    std::string op(1, static_cast<char>(first));
    if (peek_is(first) || (first == '|' && peek_is('&'))) append_utf8(op, take());
    emit(std::move(op));
  }

  void single_quoted() {
    while (!at_end()) {
      const char32_t c = take();
      if (c == '\'') return;
      add(c);
    }
  }

  void double_quoted() {
    while (!at_end()) {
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
    if (copy_delimiter)
      for (char32_t c : doc.delimiter) add(c);
    return doc;
  }

  void skip_blanks() {
    while (peek_is(' ') || peek_is('\t')) take();
  }

  // One word with quotes removed: unquoted characters up to white space or an operator character.
  std::u32string read_word() {
    std::u32string word;
    while (!at_end() && !ends_unquoted_word(peek())) {
      const char32_t c = take();
      if (c == '\'' || c == '"') {
        while (!at_end()) {
          const char32_t q = take();
          if (q == c) break;
          word += q;
        }
      } else if (c == '\\') {
        if (!at_end()) word += take();
      } else {
        word += c;
      }
    }
    return word;
  }

  // One line up to and consuming its newline (which is not part of it).
  std::u32string read_line() {
    std::u32string line;
    while (!at_end()) {
      const char32_t c = take();
      if (c == '\n') break;
      line += c;
    }
    return line;
  }

  static bool ends_body(std::u32string_view line, const PendingHeredoc& doc) {
    if (doc.strip_tabs) line.remove_prefix(std::min(line.size(), line.find_first_not_of(U'\t')));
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
      const std::u32string line = read_line();
      for (char32_t c : line) add(c);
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

  std::u32string text_;
  size_t pos_ = 0;
  std::string word_;
  std::vector<std::string> words_;
  std::vector<PendingHeredoc> pending_;
};

}  // namespace

std::vector<std::string> shell_words(std::string_view command) { return Scanner(command).run(); }

}  // namespace tavolin::hook
