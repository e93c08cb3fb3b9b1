#include "bindings/import_tables.hpp"

#include <algorithm>
#include <optional>

#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::bindings {
namespace {

bool begins_statement(std::string_view line) { return line.starts_with("import ") || line.starts_with("from "); }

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
  std::vector<std::string> statements;
  std::optional<std::string> pending;
  long balance = 0;
  util::for_each_line(text, [&](std::string_view raw) {
    std::string_view line = code_of(raw);
    bool continues = line.ends_with('\\');
    if (!pending) {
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
  if (pending) statements.push_back(std::move(*pending));
  return statements;
}

// Each comma-separated item of a list, split into its words.
std::vector<std::vector<std::string_view>> list_items(std::string_view list) {
  std::vector<std::vector<std::string_view>> items;
  while (true) {
    size_t comma = list.find(',');
    items.push_back(util::split_white(list.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

bool is_alias(const std::vector<std::string_view>& words) { return words.size() == 3 && words[1] == "as"; }

void bind(ImportBindings& table, std::string_view local, ImportBinding binding) {
  table.names.insert_or_assign(std::string(local), std::move(binding));
}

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
      std::string_view top = words[0].substr(0, words[0].find('.'));
      bind(table, top, Namespace{std::string(top)});
    } else if (is_alias(words)) {
      bind(table, words[2], Namespace{std::string(words[0])});
    }
  }
}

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

}  // namespace

const std::string& module_of(const ImportBinding& binding) {
  return std::visit([](const auto& b) -> const std::string& { return b.module; }, binding);
}

constinit const util::Lazy<util::Regex> PY_FROM_IMPORT_RE(
    [] { return util::Regex(R"(^from\s+([.\w]+)\s+import\s+(.+)$)"); });
constinit const util::Lazy<util::Regex> PY_IMPORT_RE([] { return util::Regex(R"(^import\s+(.+)$)"); });

ImportBindings python_imports(std::string_view text) {
  ImportBindings table;
  for (std::string& statement : collect_statements(text)) bind_statement(table, std::move(statement));
  return table;
}

}  // namespace tavolin::bindings
