/*
 * Decides whether a definition that others can reach has a different header from the one at the
 * base revision. public_api_changed sends Kotlin paths to a comparison of resolved declarations,
 * and the rest through a text test for export and then a search for the header in the base file.
 * The cheaper visibility tests come first, so git is read only for definitions that pass them.
 * Where the base offers nothing to compare with, the answer is that the API changed.
 */
#include "impact/public_api.hpp"

#include "bindings/fragment_context.hpp"
#include "bindings/reference.hpp"
#include "bindings/targets.hpp"
#include "git/queries.hpp"
#include "impact/compatible.hpp"
#include "impact/rust_visibility.hpp"
#include "pathutil/pathutil.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::impact {
namespace {

using facts::kotlin::KotlinDeclaration;
using facts::kotlin::KotlinVisibility;

bool is_kotlin_path(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  std::optional<std::string_view> extension = name ? pathutil::file_extension(*name) : std::nullopt;
  if (!extension) return false;
  // Lower-casing lets "Main.KT" count as Kotlin too.
  std::string lower = util::ascii_lower(*extension);
  return lower == "kt" || lower == "kts";
}

// The signature is left out on purpose: two declarations can then be the same one with a changed
// signature, which is what kotlin_api_changed looks for.
bool same_declaration(const KotlinDeclaration& a, const KotlinDeclaration& b) {
  return a.owners == b.owners && a.name == b.name && a.kind == b.kind && a.receiver == b.receiver;
}

bool kotlin_api_changed(AnalysisContext& analysis, const types::Fragment& definition) {
  kotlin_bindings::KotlinResolver& resolver = *analysis.resolvers.kotlin;
  auto target = bindings::jvm_definition_target(resolver, analysis.state->root, definition);
  if (!target || target->declaration.effective_visibility < KotlinVisibility::Public) return false;
  auto base = kotlin_bindings::facts_at_revision(resolver, analysis.base_revision, target->path);
  if (!base || base->declarations.empty()) return true;
  for (const KotlinDeclaration& old : base->declarations)
    if (same_declaration(old, target->declaration)) return old.signature != target->declaration.signature;
  // No base declaration matches, so this one is new to the public surface.
  return true;
}

bool header_changed(AnalysisContext& analysis, const types::Fragment& definition) {
  const std::string& root = analysis.state->root;
  // Without a budget there is no shared blob reader, and the module check is given null.
  source::SourceReader* reader = analysis.state->budget ? analysis.state->budget->blob_reader().get() : nullptr;
  if (!rust_module_is_public(reader, root, std::string(definition.id.path_view()))) return false;
  auto base = git::show_text(root, analysis.base_revision, bindings::relative_path(root, definition.id.path_view()));
  if (!base.ok()) return true;
  std::string header = util::collapse_white(definition_header(definition.content_view()));
  if (header.empty()) return true;
  // The whole base file is searched, so a header that only moved, or was wrapped over other lines,
  // still counts as unchanged.
  return util::collapse_white(base.value()).find(header) == std::string::npos;
}

}  // namespace

bool is_exported(std::string_view path, const std::optional<std::string>& symbol, std::string_view text) {
  if (path.ends_with(".go")) return symbol && !symbol->empty() && (*symbol)[0] >= 'A' && (*symbol)[0] <= 'Z';
  std::string_view code = util::trim_white_start(text);
  return code.starts_with("pub ") || code.starts_with("export ") || code.starts_with("public ") ||
         code.starts_with("module.exports") || code.starts_with("exports.");
}

bool public_api_changed(AnalysisContext& analysis, const types::Fragment& definition) {
  if (is_kotlin_path(definition.id.path_view())) return kotlin_api_changed(analysis, definition);
  // Decorators are skipped first, since one standing before "export " would hide it from the
  // prefix test.
  if (!is_exported(definition.id.path_view(), definition.symbol, bindings::skip_decorators(definition.content_view())))
    return false;
  return header_changed(analysis, definition);
}

}  // namespace tavolin::impact
