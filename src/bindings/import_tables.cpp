/*
 * Turns the import statements of a source text into a table of local names and wildcard modules by
 * pattern matching, without a full parse. For Python, collect_statements first joins continued
 * lines into whole statements, and bind_statement then splits each into bindings. For scripts,
 * four patterns run over the whole text and hand their groups to a binder for each form. Named
 * bindings on both paths end in `bind`, where the last one for a name wins, so the order of
 * statements and passes matters. Tables own copies of their strings, while the helpers pass views
 * into the text being parsed.
 */
#include "bindings/import_tables.hpp"

#include <algorithm>
#include <optional>

#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::bindings {
namespace {

// The trailing space keeps out words that merely start alike, such as "importlib.reload(x)".
bool begins_statement(std::string_view line) { return line.starts_with("import ") || line.starts_with("from "); }

// Opening minus closing parentheses; a positive sum over the lines so far means that the statement
// goes on.
long paren_balance(std::string_view line) {
  return static_cast<long>(std::count(line.begin(), line.end(), '(')) -
         static_cast<long>(std::count(line.begin(), line.end(), ')'));
}

std::string_view without_trailing_backslashes(std::string_view line) {
  while (line.ends_with('\\')) line.remove_suffix(1);
  return line;
}

// The line without its comment, trimmed; a "#" inside a string cuts too.
std::string_view code_of(std::string_view line) { return util::trim_white(line.substr(0, line.find('#'))); }

// Import statements with their continuation lines joined by one space.
std::vector<std::string> collect_statements(std::string_view text) {
  // A statement stays in `pending` until its parentheses balance and no backslash follows. "from m
  // import (a," leaves a balance of 1; the next line "b)" brings it to 0 and completes "from m
  // import (a, b)".
  std::vector<std::string> statements;
  std::optional<std::string> pending;
  long balance = 0;
  util::for_each_line(text, [&](std::string_view raw) {
    std::string_view line = code_of(raw);
    // Tested after the comment and outer white space are cut, and before the backslashes are
    // removed.
    bool continues = line.ends_with('\\');
    if (!pending) {
      // Lines are already trimmed here, so imports indented inside functions or conditions are
      // collected as well.
      if (!begins_statement(line)) return;
      balance = paren_balance(line);
      if (balance > 0 || continues)
        pending.emplace(without_trailing_backslashes(line));
      else
        statements.emplace_back(line);
      return;
    }
    pending->push_back(' ');
    pending->append(without_trailing_backslashes(line));
    balance += paren_balance(line);
    if (balance < 1 && !continues) {
      statements.push_back(std::move(*pending));
      pending.reset();
    }
  });
  // Text that ends inside an open statement still yields what was gathered so far.
  if (pending) statements.push_back(std::move(*pending));
  return statements;
}

// Each comma-separated item of a list, split into its words.
std::vector<std::vector<std::string_view>> list_items(std::string_view list) {
  // "a, b as c," gives the word lists [a], [b, as, c] and an empty one for the trailing comma.
  // Callers accept one word or an alias of three, so empty and malformed items fall away there.
  std::vector<std::vector<std::string_view>> items;
  while (true) {
    size_t comma = list.find(',');
    items.push_back(util::split_white(list.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

bool is_alias(const std::vector<std::string_view>& words) { return words.size() == 3 && words[1] == "as"; }

// All named bindings pass through here: an empty name is ignored, and a repeated one replaces the
// earlier binding.
void bind(ImportBindings& table, std::string_view local, ImportBinding binding) {
  if (local.empty()) return;
  table.names.insert_or_assign(std::string(local), std::move(binding));
}

// "from pkg import a as b, *" binds "b" to member "a" of "pkg" and notes "pkg" as a wildcard
// module. The module text keeps its leading dots for the resolver.
void bind_from_import(ImportBindings& table, std::string_view module, std::string_view list) {
  for (const std::vector<std::string_view>& words : list_items(list)) {
    if (words.size() == 1 && words[0] == "*")
      table.wildcard_modules.emplace_back(module);
    else if (words.size() == 1)
      bind(table, words[0], Member{std::string(module), std::string(words[0])});
    else if (is_alias(words))
      bind(table, words[2], Member{std::string(module), std::string(words[0])});
  }
}

void bind_plain_import(ImportBindings& table, std::string_view list) {
  for (const std::vector<std::string_view>& words : list_items(list)) {
    if (words.size() == 1) {
      // "import a.b" makes just "a" visible, so the name and its module are both "a", and users
      // write the rest out again. With "import a.b as c" the name "c" stands for the whole "a.b".
      std::string_view top = words[0].substr(0, words[0].find('.'));
      bind(table, top, Namespace{std::string(top)});
    } else if (is_alias(words)) {
      bind(table, words[2], Namespace{std::string(words[0])});
    }
  }
}

// Parentheses become spaces instead of being removed, so that "import(a" still splits into two
// words. The statement is taken by value because it is edited here and the match groups point into
// it.
void bind_statement(ImportBindings& table, std::string statement) {
  std::replace(statement.begin(), statement.end(), '(', ' ');
  std::replace(statement.begin(), statement.end(), ')', ' ');
  std::string_view text = util::trim_white(statement);
  if (std::optional<util::RegexMatch> from = PY_FROM_IMPORT_RE->find(text)) {
    bind_from_import(table, *from->group(text, 1), *from->group(text, 2));
  } else if (std::optional<util::RegexMatch> plain = PY_IMPORT_RE->find(text)) {
    bind_plain_import(table, *plain->group(text, 1));
  }
}

// The name after "* as", when it is an identifier.
std::optional<std::string_view> star_namespace(std::string_view clause) {
  // Expects a clause that starts with "*": "* as ns" gives "ns".
  std::string_view rest = util::trim_white(clause.substr(1));
  if (rest.size() < 2 || !rest.starts_with("as")) return std::nullopt;
  std::string_view name = util::trim_white(rest.substr(2));
  if (!is_js_identifier(name)) return std::nullopt;
  return name;
}

// Takes a trimmed clause in one of the forms "X", "{ a }", "* as ns", or "X" followed by a comma
// and one of the other two. "X, { a as b }" binds "X" to member "default" and "b" to member "a".
void bind_import_clause(ImportBindings& table, const std::string& module, std::string_view clause) {
  std::string_view rest = clause;
  // A comma after an opening brace belongs to the list and does not part a default import from the
  // rest.
  if (clause.find(',') != std::string_view::npos && !clause.starts_with('{')) {
    size_t comma = clause.find(',');
    std::string_view default_part = util::trim_white(clause.substr(0, comma));
    if (is_js_identifier(default_part)) bind(table, default_part, Member{module, "default"});
    rest = util::trim_white(clause.substr(comma + 1));
  } else if (!clause.empty() && !clause.starts_with('*') && !clause.starts_with('{')) {
    if (is_js_identifier(clause)) bind(table, clause, Member{module, "default"});
    return;
  }
  if (rest.starts_with('{')) {
    bind_named_list(rest, module, " as ", table);
  } else if (rest.starts_with('*')) {
    if (auto name = star_namespace(rest)) bind(table, *name, Namespace{module});
  }
}

// The names bound here are those the file offers to its importers, which lets re-exports be
// followed through the same table: "export { a as b } from './m'" stores "b" as member "a" of
// "./m".
void bind_export_clause(ImportBindings& table, const std::string& module, std::string_view clause) {
  if (clause == "*") {
    table.wildcard_modules.push_back(module);
    return;
  }
  if (clause.size() > 1 && clause.starts_with('*')) {
    if (auto name = star_namespace(clause)) {
      bind(table, *name, Namespace{module});
      return;
    }
  }
  // A star clause whose name is no identifier, such as "* as 9x", also ends up here and binds
  // nothing, since its items fail the identifier check.
  bind_named_list(clause, module, " as ", table);
}

// "const { a: b } = require('m')" binds "b" to member "a"; "const m = require('m')" binds "m" to
// the module itself.
void bind_required(ImportBindings& table, const std::string& module, std::string_view target) {
  if (target.starts_with('{'))
    bind_named_list(target, module, ":", table);
  else if (is_js_identifier(target))
    bind(table, target, Namespace{module});
}

template <class OnMatch>
void each_match(const util::Lazy<util::Regex>& pattern, std::string_view text, OnMatch&& on_match) {
  pattern->for_each_match(text, [&](const util::RegexMatch& m) {
    // An optional group that took no part in the match reads as empty text.
    auto group = [&](size_t i) { return m.group(text, i).value_or(std::string_view()); };
    on_match(group);
  });
}

}  // namespace

const std::string& module_of(const ImportBinding& binding) {
  // The lambda spells out its reference return type, since plain deduction would return a copy.
  // The result lives as long as the binding passed in.
  return std::visit([](const auto& b) -> const std::string& { return b.module; }, binding);
}

// The binders rely on the group numbers of these patterns, so a new capturing group means changing
// the callers too. constinit makes the holders ready before any dynamic initialisation runs.
constinit const util::Lazy<util::Regex> PY_FROM_IMPORT_RE(
    [] { return util::Regex(R"(^from\s+([.\w]+)\s+import\s+(.+)$)"); });
constinit const util::Lazy<util::Regex> PY_IMPORT_RE([] { return util::Regex(R"(^import\s+(.+)$)"); });

// The clause may not contain quotes or semicolons, so a bare "import './a'" cannot stretch to the
// "from" of a later statement. Group 2 is the clause and group 3 the module.
constinit const util::Lazy<util::Regex> JS_IMPORT_FROM_RE([] {
  return util::Regex(R"re((?s)\bimport\s+(type\s+)?([^'"`;]*?)\s+from\s+['"]([^'"]+)['"])re");
});
// The "from" is required, so "export { a }" of a file's own names leaves no entry.
constinit const util::Lazy<util::Regex> JS_EXPORT_FROM_RE([] {
  return util::Regex(R"re((?s)\bexport\s+(type\s+)?(\*|\*\s+as\s+\w+|\{[^}]*\})\s+from\s+['"]([^'"]+)['"])re");
});
// Group 1 is the declared target and group 2 the module; the braces may span several lines.
constinit const util::Lazy<util::Regex> JS_REQUIRE_RE([] {
  return util::Regex(
      R"re((?s)\b(?:const|let|var)\s+(\{[^}]*\}|[\w$]+)\s*=\s*(?:require|await\s+import)\(\s*['"]([^'"]+)['"]\s*\))re");
});
// Group 2 is the first parameter of the callback: "import('./m').then((m) => m.run())" binds "m"
// to the module "./m". A destructured parameter does not match.
constinit const util::Lazy<util::Regex> JS_DYNAMIC_IMPORT_RE([] {
  return util::Regex(
      R"re(\bimport\(\s*['"]([^'"]+)['"]\s*\)\s*\.then\(\s*(?:async\s+)?(?:function\s*)?\(?\s*([A-Za-z_$][\w$]*))re");
});

// The order of the passes decides which binding of a repeated name remains, whatever the order in
// the text.
ImportBindings script_imports(std::string_view text) {
  ImportBindings table;
  each_match(JS_IMPORT_FROM_RE, text, [&](auto group) {
    bind_import_clause(table, std::string(group(3)), util::trim_white(group(2)));
  });
  each_match(JS_EXPORT_FROM_RE, text, [&](auto group) { bind_export_clause(table, std::string(group(3)), group(2)); });
  each_match(JS_REQUIRE_RE, text, [&](auto group) { bind_required(table, std::string(group(2)), group(1)); });
  each_match(JS_DYNAMIC_IMPORT_RE, text, [&](auto group) { bind(table, group(2), Namespace{std::string(group(1))}); });
  return table;
}

// "{ a, type B as C }" binds "a" to member "a" and "C" to member "B". The spaces in the separator
// " as " keep a name like "alias" whole, and an item without a separator keeps its name. The empty
// item after a trailing comma is skipped.
void bind_named_list(std::string_view list, const std::string& module, std::string_view separator,
                     ImportBindings& table) {
  while (!list.empty() && (list.front() == '{' || list.front() == '}')) list.remove_prefix(1);
  while (!list.empty() && (list.back() == '{' || list.back() == '}')) list.remove_suffix(1);
  while (true) {
    size_t comma = list.find(',');
    // Trimmed first too: items after a comma start with a space before any "type ".
    std::string_view item = util::trim_white(list.substr(0, comma));
    while (item.starts_with("type ")) item.remove_prefix(5);
    item = util::trim_white(item);
    if (!item.empty()) {
      size_t split = item.find(separator);
      std::string_view imported = split == std::string_view::npos ? item : util::trim_white(item.substr(0, split));
      std::string_view local =
          split == std::string_view::npos ? item : util::trim_white(item.substr(split + separator.size()));
      if (is_js_identifier(imported) && is_js_identifier(local))
        bind(table, local, Member{module, std::string(imported)});
    }
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// The space after the keyword matters: a line starting with the call "import(" is not counted.
bool is_import_line(std::string_view line) {
  std::string_view text = util::trim_white_start(line);
  if (text.starts_with("import ") || text.starts_with("from ")) return true;
  return text.starts_with("export ") && text.find(" from ") != std::string_view::npos;
}

// Non-ASCII letters are accepted, as the walk goes by code point. Its callback cannot end it
// early, so one bad character clears `valid` for good.
bool is_js_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  bool valid = true;
  util::for_each_code_point(text, [&](char32_t cp) {
    if (cp != '_' && cp != '$' && !util::is_alphabetic_or_numeric(cp)) valid = false;
  });
  return valid;
}

ImportBindings python_imports(std::string_view text) {
  ImportBindings table;
  // Statements are bound in source order, which is what makes the later of two equal names win.
  for (std::string& statement : collect_statements(text)) bind_statement(table, std::move(statement));
  return table;
}

}  // namespace tavolin::bindings
