/*
 * Decides whether one occurrence of a name in a piece of source refers to a given target
 * definition. resolve_receiver_call sorts the occurrence into call, mention or neither, reads the
 * receiver written before the dot, and sends it on: bare names to file-level lookup, self to the
 * enclosing class and its bases, others to an inferred type or a module member. Inference works on
 * text and regular expressions, not a syntax tree, so a receiver whose type cannot be found ends
 * as unresolved with RECEIVER_UNRESOLVED. The remaining functions read parameters, base classes
 * and object-literal owners from source text.
 */
#include "bindings/receivers.hpp"

#include <array>
#include <memory>

#include "bindings/fragment_context.hpp"
#include "bindings/import_resolution.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::bindings {
namespace {

// The dot is included so that a chain such as "a.b.c" is read as one receiver.
bool is_receiver_char(char c) { return util::is_script_word_byte(c) || c == '.'; }

bool is_self_receiver(std::string_view receiver) {
  return receiver == "self" || receiver == "this" || receiver == "cls";
}

std::string_view trim_dots(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

std::string_view after_last_dot(std::string_view text) {
  size_t dot = text.rfind('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

bool imports_name(BindingContext& context, const std::string& file, std::string_view name) {
  return import_bindings(context, file)->names.contains(std::string(name));
}

// None marks text that is no reference: part of a longer word, the name in a definition, or
// something being assigned.
enum class Use { None, Call, Mention };

Use classify(std::string_view line, size_t p, std::string_view name) {
  bool longer = (p > 0 && util::is_script_word_byte(line[p - 1])) ||
                (p + name.size() < line.size() && util::is_script_word_byte(line[p + name.size()]));
  std::string_view before = util::trim_white_end(line.substr(0, p));
  bool defined = before.ends_with("def") || before.ends_with("class") || before.ends_with("function");
  std::string_view rest = util::trim_white_start(line.substr(p + name.size()));
  if (longer || defined) return Use::None;
  // "x = 1" binds the name and is no use of it, and "x => x" falls in the same case, while "x ==
  // 1" mentions it.
  if (rest.starts_with('=')) return rest.starts_with("==") ? Use::Mention : Use::None;
  if (rest.starts_with('(') || rest.starts_with("?.(")) return Use::Call;
  return Use::Mention;
}

// "name = ...", "name: T = ...", "for name in", "... as name:" on some line.
bool bound_locally(std::string_view text, std::string_view name) {
  bool bound = false;
  std::string as_form = " as " + std::string(name) + ":";
  std::string for_form = "for " + std::string(name) + " in ";
  util::for_each_line(text, [&](std::string_view line) {
    std::string_view rest = util::trim_white_start(line);
    for (std::string_view keyword : {"let ", "const ", "var "})
      if (rest.starts_with(keyword)) {
        rest.remove_prefix(keyword.size());
        break;
      }
    // Needs no word-boundary test: for "names = 1" and the name "name", what follows begins with
    // "s", so neither check below succeeds.
    if (rest.starts_with(name)) {
      std::string_view after = util::trim_white_start(rest.substr(name.size()));
      if (after.starts_with('=') && !after.starts_with("==")) bound = true;
      // An annotation counts only with a value: "x: int = 3" binds x, a lone "x: int" does not.
      if (after.starts_with(':') && after.find('=') != std::string_view::npos) bound = true;
    }
    if (rest.starts_with(for_form) || rest.find(as_form) != std::string_view::npos) bound = true;
    return !bound;
  });
  return bound;
}

BindingVerdict bare_name(BindingContext& context, const ReferenceSite& site, const ReferenceTarget& target,
                         std::string_view name, const std::unordered_set<std::string>& parameters) {
  // A parameter or local binding hides the file-level name, so this must come before the lookup,
  // which knows nothing of the local scope.
  if (parameters.contains(std::string(name)) || bound_locally(site.text, name)) return BindingVerdict::rejected();
  return resolve_name_in_file(context, site.path, std::string(name), target.path, target.name);
}

// The caller has checked that target.owner is set. Without a known enclosing class the receiver
// stays unresolved. The owner's own class in the target's file binds at once; otherwise the bases
// named in the class header are resolved against the owner and the strongest verdict is kept. A
// class without bases is rejected.
BindingVerdict through_self(BindingContext& context, const ReferenceSite& site, const ReferenceTarget& target) {
  const std::string& owner = *target.owner;
  if (!site.class_name) return BindingVerdict::unresolved(RECEIVER_UNRESOLVED);
  if (*site.class_name == owner && site.path == target.path) return BindingVerdict::bound();
  std::optional<BindingVerdict> best;
  for (const std::string& base : base_type_names(site.class_header.value_or(std::string()))) {
    BindingVerdict verdict = resolve_name_in_file(context, site.path, base, target.path, owner);
    best = best ? stronger(*best, verdict) : verdict;
  }
  return best.value_or(BindingVerdict::rejected());
}

// "with Conn(...) as c": the capitalised callee before "as".
std::optional<std::string> with_statement_type(std::string_view line, std::string_view head) {
  for (size_t at = line.find(head); at != std::string_view::npos; at = line.find(head, at + 1)) {
    // Both neighbours must be non-word bytes, so the variable "c" is not found inside "cls".
    bool whole = (at == 0 || !util::is_script_word_byte(line[at - 1])) &&
                 (at + head.size() >= line.size() || !util::is_script_word_byte(line[at + head.size()]));
    if (!whole || !preceded_by_as(line, at)) continue;
    std::string_view before = util::trim_white_end(line.substr(0, at));
    // Takes off the "as" that preceded_by_as has just confirmed.
    before.remove_suffix(2);
    before = util::trim_white_end(before);
    if (!before.ends_with(')')) continue;
    // Walks back to the parenthesis that opens the call, counting nested pairs. The text ends with
    // ")", so depth is at least one before the first "(" is met and cannot wrap below zero.
    size_t depth = 0, open = before.size();
    while (open > 0) {
      char c = before[--open];
      if (c == ')') ++depth;
      if (c == '(' && --depth == 0) break;
    }
    if (depth != 0) continue;
    std::string_view callee = util::trim_white_end(before.substr(0, open));
    size_t start = callee.size();
    // Bytes from 0x80 up are accepted so that a name with non-ASCII letters is not cut in the
    // middle.
    while (start > 0 && (is_receiver_char(callee[start - 1]) || static_cast<unsigned char>(callee[start - 1]) >= 0x80))
      --start;
    std::string_view type = trim_dots(callee.substr(start));
    std::string_view last = after_last_dot(type);
    // For "with db.Conn(url) as c:" the type is "db.Conn", since "Conn" starts with an ASCII
    // capital. "with open(f) as c:" gives none, because a lower-case callee says nothing about its
    // result type.
    if (!type.empty() && !last.empty() && last[0] >= 'A' && last[0] <= 'Z') return std::string(type);
  }
  return std::nullopt;
}

// The variable name goes into a regular expression, where an unescaped "$" would act as an anchor
// instead of a character.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}-/#").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Group 2 of the first match whose variable is not written after "as".
std::optional<std::string> pattern_type(const util::Regex& pattern, std::string_view line) {
  std::optional<std::string> type;
  pattern.for_each_match(line, [&](const util::RegexMatch& m) {
    if (type || !m.groups[1] || preceded_by_as(line, m.groups[1]->first)) return;
    type = std::string(*m.group(line, 2));
  });
  return type;
}

// Guesses a variable's type from the text of the site. A "with" statement or an assignment from a
// call, on whichever line comes first, beats any annotation, even an earlier one. If the patterns
// cannot be built, the type is unknown and the caller reports the receiver as unresolved.
std::optional<std::string> variable_type(const ReferenceSite& site, std::string_view head) {
  std::unique_ptr<util::Regex> assignment, annotation;
  try {
    // Captures the callee of the assigned call, skipping an annotation, "new" or "await": "c: Conn
    // = db.Conn(" gives "db.Conn". Unlike the annotation pattern, it does not ask for a capital
    // letter.
    assignment = std::make_unique<util::Regex>("(?:^|[^\\w$.])(" + escaped(head) +
                                               ")\\s*(?::\\s*[\\w$.\\[\\]<>]+\\s*)?=\\s*(?:new\\s+|await\\s+)?([\\w$.]+)\\s*\\(");
    annotation = std::make_unique<util::Regex>("(?:^|[^\\w$.])(" + escaped(head) + ")\\s*:\\s*[\"']?([A-Z][\\w$.]*)");
  } catch (...) {
    return std::nullopt;
  }
  SharedText masked = shared_name(site.path, site.text);
  std::optional<std::string> type;
  util::for_each_line(*masked, [&](std::string_view line) {
    type = with_statement_type(line, head);
    if (!type) type = pattern_type(*assignment, line);
    return !type;
  });
  if (type) return type;
  // Annotations are searched in the site's own text rather than the shared one, and the pattern
  // allows an opening quote, as in c: "Conn".
  util::for_each_line(site.text, [&](std::string_view line) {
    type = pattern_type(*annotation, line);
    return !type;
  });
  return type;
}

BindingVerdict through_variable(BindingContext& context, const ReferenceSite& site, const ReferenceTarget& target,
                                const std::string& receiver) {
  const std::string& owner = *target.owner;
  std::string_view head = std::string_view(receiver).substr(0, receiver.find('.'));
  if (receiver.find('.') == std::string::npos) {
    BindingVerdict verdict = resolve_name_in_file(context, site.path, receiver, target.path, owner);
    // A single name may be the class itself, as in "Conn.open()". A rejection is final only when
    // the file imports that name; otherwise it may be a variable, whose type is tried next.
    if (verdict.verdict != Verdict::Rejected || imports_name(context, site.path, receiver)) return verdict;
  }
  std::optional<std::string> type = variable_type(site, head);
  if (!type) return BindingVerdict::unresolved(RECEIVER_UNRESOLVED);
  return resolve_receiver_type(context, site.path, *type, target.path, owner);
}

BindingVerdict through_receiver(BindingContext& context, const ReferenceSite& site, const ReferenceTarget& target,
                                const std::string& receiver) {
  // A target without an owner can be reached through a dot only as a member of a module, so self
  // and an unreadable receiver are rejected.
  if (!target.owner) {
    if (receiver.empty() || is_self_receiver(receiver)) return BindingVerdict::rejected();
    return resolve_module_member(context, site.path, receiver, target.path);
  }
  if (receiver.empty() || *target.owner == OBJECT_OWNER) return BindingVerdict::unresolved(RECEIVER_UNRESOLVED);
  if (is_self_receiver(receiver)) return through_self(context, site, target);
  // "Conn().open" calls a method on a fresh object, so the text before "()" is taken as the type.
  // The length test demands at least one character there.
  if (receiver.size() >= 3 && receiver.ends_with("()"))
    return resolve_receiver_type(context, site.path, std::string_view(receiver).substr(0, receiver.size() - 2),
                                 target.path, *target.owner);
  return through_variable(context, site, target, receiver);
}

}  // namespace

// Covers three shapes: "def" or "function" with a parenthesis, a method "name(...) {", and a
// variable set to a parenthesis. The last also fits a plain expression such as "const x = (a +
// b)", which function_parameters has to tell apart.
constinit const util::Lazy<util::Regex> FUNCTION_HEADER_RE([] {
  return util::Regex(
      R"re(^\s*(?:(?:export|default|public|private|protected|static|async|get|set|override)\s+)*(?:(?:def|function)\s*\*?\s*[\w$]*\s*\(|[\w$]+\s*\((?:[^()]*)\)\s*(?::[^{=]*)?\{|(?:const|let|var)\s+[\w$]+\s*=\s*(?:async\s*)?\())re");
});
// Group 1 is a parenthesised base list, group 2 the name after "extends", group 3 the list after
// "implements". base_type_names depends on these numbers.
constinit const util::Lazy<util::Regex> CLASS_HEADER_RE([] {
  return util::Regex(R"re(class\s+[\w$]+\s*(?:\(([^)]*)\)|extends\s+([\w$.]+)(?:\s+implements\s+([\w$.,\s]+))?))re");
});

std::optional<ReceiverAnswer> resolve_receiver_call(BindingContext& context, const ReferenceSite& site,
                                                    const ReferenceTarget& target, std::string_view line,
                                                    size_t position, std::string_view name,
                                                    const std::unordered_set<std::string>& parameters) {
  Use use = classify(line, position, name);
  if (use == Use::None) return std::nullopt;
  std::optional<std::string> receiver = receiver_before(line, position);
  BindingVerdict verdict;
  // A name that differs from the target's can refer to it only as a bare name, such as an import
  // alias, and only if the target has no owner.
  if (name != target.name)
    verdict = receiver || target.owner ? BindingVerdict::rejected() : bare_name(context, site, target, name, parameters);
  else if (!receiver)
    verdict = target.owner ? BindingVerdict::rejected() : bare_name(context, site, target, name, parameters);
  else
    verdict = through_receiver(context, site, target, *receiver);
  bool mention = use == Use::Mention;
  // A rejected verdict gives the same empty answer as text that is no reference at all.
  if (verdict.verdict == Verdict::Rejected) return std::nullopt;
  // A mere mention on a receiver of unknown type is dropped, since any object may have a member of
  // that name; a call is still reported as unresolved.
  if (mention && verdict.verdict == Verdict::Unresolved && verdict.reason == RECEIVER_UNRESOLVED) return std::nullopt;
  return ReceiverAnswer{verdict, mention};
}

BindingVerdict resolve_receiver_type(BindingContext& context, const std::string& site_path, std::string_view type,
                                     const std::string& target_path, const std::string& owner) {
  // These types tell nothing about which class the object has, so they can neither bind nor
  // reject.
  if (type == "Any" || type == "t.Any" || type == "object" || type == "typing.Any")
    return BindingVerdict::unresolved(RECEIVER_UNRESOLVED);
  size_t dot = type.rfind('.');
  if (dot == std::string_view::npos) {
    if (site_path == target_path && type == owner) return BindingVerdict::bound();
    if (imports_name(context, site_path, type))
      return resolve_name_in_file(context, site_path, std::string(type), target_path, owner);
    // The name is neither the owner in its own file nor imported, so its origin is unknown and
    // rejecting would claim too much.
    return BindingVerdict::unresolved(RECEIVER_UNRESOLVED);
  }
  std::string_view last = type.substr(dot + 1);
  std::string_view prefix = type.substr(0, dot);
  if (last == owner) {
    BindingVerdict verdict = resolve_module_member(context, site_path, prefix, target_path);
    // For "db.Conn" a rejection stands only if the file imports "db". Otherwise "db" may be a
    // variable, and the result is weakened to unresolved.
    if (imports_name(context, site_path, prefix.substr(0, prefix.find('.')))) return verdict;
    return verdict.verdict == Verdict::Rejected ? BindingVerdict::unresolved(RECEIVER_UNRESOLVED) : verdict;
  }
  if (after_last_dot(prefix) != owner) return BindingVerdict::rejected();
  // Handles a call on the class, such as "Conn.create()": what it returns is unknown, so even a
  // bound "Conn" yields unresolved, while a "Conn" that is a different class rejects. The prefix
  // ends in the owner's name, so the recursion goes no deeper than this.
  BindingVerdict verdict = resolve_receiver_type(context, site_path, prefix, target_path, owner);
  return verdict.verdict == Verdict::Rejected ? verdict : BindingVerdict::unresolved(RECEIVER_UNRESOLVED);
}

// Has three outcomes: nullopt when no dot precedes the name, an empty string when the dot follows
// something that cannot be read, such as "f(x).", and otherwise the receiver's text. Callers treat
// the first two differently.
std::optional<std::string> receiver_before(std::string_view line, size_t position) {
  std::string_view before = util::trim_white_end(line.substr(0, position));
  // Three dots are a spread, so in "...items" the name is bare and has no receiver.
  if (before.empty() || !before.ends_with('.') || (before.size() > 2 && before.ends_with("...")))
    return std::nullopt;
  before.remove_suffix(1);
  // Drops the question mark of "a?.b", so it reads like "a.b".
  if (before.ends_with('?')) before.remove_suffix(1);
  if (before.size() > 1 && before.ends_with("()")) {
    size_t start = before.size() - 2;
    while (start > 0 && is_receiver_char(before[start - 1])) --start;
    if (start == before.size() - 2) return std::string();
    // The parentheses stay in the result, because through_receiver recognises a constructor call
    // by the ending "()".
    return std::string(before.substr(start));
  }
  size_t start = before.size();
  while (start > 0 && is_receiver_char(before[start - 1])) --start;
  return std::string(trim_dots(before.substr(start)));
}

bool preceded_by_as(std::string_view line, size_t position) {
  std::string_view before = util::trim_white_end(line.substr(0, position));
  if (before == "as") return true;
  if (!before.ends_with("as") || before.size() < 3) return false;
  // What stands before "as" must be a blank or ")", so that "alias c" is not taken for "as c".
  char c = before[before.size() - 3];
  return c == ' ' || c == '\t' || c == ')';
}

std::unordered_set<std::string> function_parameters(std::string_view text) {
  std::string joined;
  bool first = true;
  // Joins the lines with spaces so that a header spread over several lines can be matched as one.
  util::for_each_line(text, [&](std::string_view line) {
    if (!first) joined.push_back(' ');
    joined.append(line);
    first = false;
  });
  std::unordered_set<std::string> names;
  auto header = FUNCTION_HEADER_RE->find(joined);
  // The header must open the text; one found further in belongs to something else, and no
  // parameters are returned.
  if (!header || header->start != 0) return names;
  size_t open = joined.find('(', header->start);
  if (open == std::string::npos) return names;
  size_t depth = 0, close = open + 1;
  // Counts all three bracket kinds, so a default such as "(1, 2)" does not end the list early. If
  // the closing bracket never comes, the list runs to the end of the text.
  for (; close < joined.size(); ++close) {
    char c = joined[close];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    }
  }
  std::string_view list = std::string_view(joined).substr(open + 1, close - open - 1);
  std::string_view matched = util::trim_white_end(header->text(joined));
  // This is the variable shape of the pattern. "const x = (a + b) * 2" has no parameters, so "=>"
  // or ":" must follow the closing parenthesis.
  if (matched.ends_with('(') && matched.find('=') != std::string_view::npos) {
    std::string_view after = close < joined.size() ? util::trim_white_start(std::string_view(joined).substr(close + 1))
                                                   : std::string_view();
    if (!after.starts_with("=>") && !after.starts_with(':')) return names;
  }
  while (true) {
    size_t comma = list.find(',');
    // Leading stars and dots are stripped below, so "*args", "**kw" and "...rest" give their plain
    // names.
    std::string_view piece = util::trim_white(list.substr(0, comma));
    while (piece.starts_with('*') || piece.starts_with('.')) piece.remove_prefix(1);
    size_t end = 0;
    // The name ends at the first character that cannot belong to it: "count: int = 0" gives
    // "count". Decoding whole code points keeps non-ASCII letters intact, and a piece such as a
    // lone "*" yields nothing.
    while (end < piece.size()) {
      size_t length = 0;
      char32_t cp = util::decode_utf8_at(piece, end, length);
      if (cp != '_' && cp != '$' && !util::is_alphabetic_or_numeric(cp)) break;
      end += length;
    }
    if (end > 0) names.emplace(piece.substr(0, end));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

// The candidate must be another fragment of the same file whose span encloses the target's; equal
// bounds are allowed.
bool is_object_literal_owner(const types::Fragment& candidate, const types::Fragment& target) {
  if (candidate.kind != types::FragmentKind::Variable || candidate.id == target.id ||
      candidate.id.path_view() != target.id.path_view() || candidate.id.start > target.id.start ||
      candidate.id.end < target.id.end)
    return false;
  std::string_view text = candidate.content_view();
  // Only the first "=" counts: "const api = { get() {} }" qualifies, while "const f = () => {"
  // does not, as "(" follows its first "=".
  size_t equals = text.find('=');
  return equals != std::string_view::npos && util::trim_white_start(text.substr(equals + 1)).starts_with('{');
}

std::vector<std::string> base_type_names(std::string_view header) {
  std::vector<std::string> names;
  auto match = CLASS_HEADER_RE->find(header);
  if (!match) return names;
  for (size_t group = 1; group <= 3; ++group) {
    std::optional<std::string_view> text = match->group(header, group);
    if (!text) continue;
    while (true) {
      size_t comma = text->find(',');
      std::string_view piece = util::trim_white(text->substr(0, comma));
      piece = util::trim_white(piece.substr(0, piece.find_first_of("(<[")));
      // Keyword arguments are skipped and qualifiers cut: "class A(models.Base, Generic[T],
      // metaclass=M)" gives "Base" and "Generic".
      if (!piece.empty() && piece.find('=') == std::string_view::npos) names.emplace_back(after_last_dot(piece));
      if (comma == std::string_view::npos) break;
      text->remove_prefix(comma + 1);
    }
  }
  return names;
}

}  // namespace tavolin::bindings
