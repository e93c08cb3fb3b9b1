/*
 * Maps a definition fragment to the declaration that the Go or Kotlin resolver knows it by. Both
 * lookups start from the bare symbol, giving none when the fragment has no symbol, and use the
 * fragment's first line to tell apart declarations sharing a name. Paths are made relative to the
 * root before a resolver is asked.
 */
#include "bindings/targets.hpp"

#include "bindings/reference.hpp"

namespace tavolin::bindings {

std::optional<std::string> bare_symbol(const types::Fragment& definition) {
  if (!definition.symbol) return std::nullopt;
  // Without a "[" find gives npos, and substr keeps the whole symbol.
  return definition.symbol->substr(0, definition.symbol->find('['));
}

std::optional<std::string> go_declaration_name(const types::Fragment& definition) {
  std::optional<std::string> symbol = bare_symbol(definition);
  if (!symbol) return std::nullopt;
  // "Server.Close" gives "Close"; a symbol without a dot is kept whole.
  return symbol->substr(symbol->rfind('.') == std::string::npos ? 0 : symbol->rfind('.') + 1);
}

std::optional<go_bindings::GoTarget> definition_target(go_bindings::GoResolver& resolver, const std::string& root,
                                                       const types::Fragment& definition) {
  std::optional<std::string> declared = go_declaration_name(definition);
  if (!declared) return std::nullopt;
  const std::string& name = *declared;
  std::string path = bindings::relative_path(root, definition.id.path_view());
  go_bindings::SharedGoFacts facts = go_bindings::file_facts(resolver, path);
  if (!facts) return std::nullopt;
  uint32_t line = definition.id.start;
  const go_bindings::GoDeclaration* chosen = nullptr;
  for (const auto& declaration : facts->declarations)
    if (declaration.name == name && declaration.start_line <= line && declaration.end_line >= line) {
      chosen = &declaration;
      break;
    }
  if (!chosen)
    for (const auto& declaration : facts->declarations)
      if (declaration.name == name && declaration.start_line >= line &&
          (!chosen || declaration.start_line < chosen->start_line))
        chosen = &declaration;
  if (!chosen) return std::nullopt;
  return go_bindings::GoTarget{path,           facts->package,      chosen->name,     chosen->receiver,
                               chosen->start_byte, chosen->end_byte, chosen->start_line, chosen->end_line};
}

std::optional<kotlin_bindings::KotlinSymbol> jvm_definition_target(kotlin_bindings::KotlinResolver& resolver,
                                                                   const std::string& root,
                                                                   const types::Fragment& definition) {
  std::optional<std::string> name = bare_symbol(definition);
  if (!name) return std::nullopt;
  return kotlin_bindings::resolve_name_at(resolver, bindings::relative_path(root, definition.id.path_view()), *name,
                                          definition.id.start);
}

}  // namespace tavolin::bindings
