/*
 * Chooses by file extension one of three ways to judge a site against a definition, and folds what
 * it finds into one BindingEvidence. The Kotlin and Go ways first turn the definition into their
 * resolver's own target and return empty evidence when there is none. The generic way works out
 * the definition's owner and the site's enclosing class, gathers the names to look for, and hands
 * each textual hit to resolve_receiver_call. Fragments are looked up by the path as their
 * identifier spells it, while resolvers and import tables get repository-relative paths, so the
 * two forms must not be mixed.
 */
#include "bindings/reference.hpp"

#include <algorithm>
#include <span>

#include "bindings/fragment_context.hpp"
#include "bindings/import_resolution.hpp"
#include "bindings/receivers.hpp"
#include "bindings/targets.hpp"
#include "git/repo_paths.hpp"
#include "go_bindings/visibility.hpp"
#include "kotlin_bindings/binding.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::bindings {
namespace {

using types::Fragment;

enum class Branch { Kotlin, Go, Generic };

// Gives the extension in lower case without its dot, so "a/B.KTS" yields "kts". A name whose only
// dot comes first, such as ".go", has none, and dots in directory names are not seen because the
// search starts after the last slash or backslash.
std::string extension_of(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {};
  return util::ascii_lower(name.substr(dot + 1));
}

// Both sides must belong to the same language: a "kt" site with a "java" definition falls to the
// generic scan, while "kt" with "kts" still counts as a Kotlin pair.
Branch branch_of(const Fragment& site, const Fragment& definition) {
  auto kotlin = [](const std::string& e) { return e == "kt" || e == "kts"; };
  std::string a = extension_of(site.id.path_view()), b = extension_of(definition.id.path_view());
  if (kotlin(a) && kotlin(b)) return Branch::Kotlin;
  if (a == "go" && b == "go") return Branch::Go;
  return Branch::Generic;
}

// The span only views the fragments held by the context's map, so it must not outlive that entry.
// A path without an entry gives an empty span.
std::span<const Fragment* const> file_fragments(const BindContext& context, const Fragment& fragment) {
  auto it = context.fragments_by_path.find(std::string(fragment.id.path_view()));
  if (it == context.fragments_by_path.end()) return {};
  return it->second;
}

BindingEvidence kotlin_branch(BindContext& context, const Fragment& site, const Fragment& definition) {
  auto target = jvm_definition_target(context.kotlin, context.repository, definition);
  if (!target) return {};
  return kotlin_bindings::bind_references(context.kotlin, relative_path(context.repository, site.id.path_view()),
                                          site.id.start, site.id.end, *target);
}

BindingEvidence go_branch(BindContext& context, const Fragment& site, const Fragment& definition) {
  auto target = definition_target(context.go, context.repository, definition);
  if (!target) return {};
  std::string site_path = relative_path(context.repository, site.id.path_view());
  // Most files cannot see the target's package, which may be told without their parse.
  if (!go_bindings::may_see_package(context.go, site_path, *target)) return {};
  go_bindings::SharedGoFacts facts = go_bindings::file_facts(context.go, site_path);
  if (!facts) return {};
  auto visibility = go_bindings::package_visibility(context.go, site_path, *facts, *target);
  if (!visibility) return {};
  BindingEvidence evidence;
  const auto& references = facts->references;
  // The references must be in ascending line order: the search jumps to the first one at or after
  // the site's start, and the loop stops once past the site's last line, which is itself included.
  auto it = std::lower_bound(references.begin(), references.end(), site.id.start,
                             [](const go_bindings::GoReference& r, uint32_t line) { return r.line < line; });
  for (; it != references.end() && it->line <= site.id.end; ++it) {
    if (it->name != target->name) continue;
    // A use inside the target's own declaration, such as a recursive call, is no outside
    // reference. The end byte is exclusive.
    if (site_path == target->path && it->start_byte >= target->start_byte && it->start_byte < target->end_byte)
      continue;
    BindingVerdict verdict = go_bindings::call_verdict(*visibility, *it, *target);
    // A call counts unless it is rejected, so an uncertain verdict still leaves evidence; a
    // mention that is not a call has to be Bound to count.
    if (it->is_call && verdict.verdict != Verdict::Rejected)
      merge_verdict(evidence, verdict, false, it->line);
    else if (!it->is_call && verdict.verdict == Verdict::Bound)
      merge_verdict(evidence, verdict, true, it->line);
  }
  return evidence;
}

// The colon must follow at once: for the name "run", text opening with run: or "run": matches, but
// run followed by a space and a colon does not.
bool starts_as_property(std::string_view text, const std::string& name) {
  std::string_view code = util::trim_white_start(text);
  return code.starts_with(name + ":") || code.starts_with("\"" + name + "\":") || code.starts_with("'" + name + "':");
}

std::optional<std::string> owner_of(std::span<const Fragment* const> file, const Fragment& definition,
                                    const std::string& name) {
  const Fragment* holder = nullptr;
  for (const Fragment* f : file)
    if (is_object_literal_owner(*f, definition) &&
        (!holder || f->id.end - f->id.start < holder->id.end - holder->id.start))
      holder = f;
  if (holder && holder->symbol) return holder->symbol;
  if (!name.empty() && starts_as_property(definition.content_view(), name)) return std::string(OBJECT_OWNER);
  if (!has_receiver(definition, file)) return std::nullopt;
  const Fragment* enclosing = enclosing_definition(definition, file);
  return enclosing ? enclosing->symbol : std::nullopt;
}

ReferenceSite site_context(const BindContext& context, const Fragment& site) {
  ReferenceSite out{relative_path(context.repository, site.id.path_view()), std::string(site.content_view()),
                    std::nullopt, std::nullopt, site.id.start};
  const Fragment* enclosing = enclosing_definition(site, file_fragments(context, site));
  if (enclosing && enclosing->symbol) {
    out.class_name = enclosing->symbol;
    // For a one-line fragment find gives npos and substr then takes the whole text. The carriage
    // return left by a CRLF line end is dropped below.
    std::string_view header = enclosing->content_view().substr(0, enclosing->content_view().find('\n'));
    if (header.ends_with('\r')) header.remove_suffix(1);
    out.class_header = std::string(header);
  }
  return out;
}

// The name, and for a free function the local names it is imported under (by name or as a default).
std::vector<std::string> search_names(BindContext& context, const ReferenceSite& site, const ReferenceTarget& target) {
  std::vector<std::string> names = {target.name};
  if (target.owner) return names;
  SharedImportBindings table = import_bindings(context.imports, site.path);
  std::vector<std::string> aliases;
  for (const auto& [local, binding] : table->names) {
    const Member* member = std::get_if<Member>(&binding);
    // Only the names are compared here, not the module they come from, so a default import of
    // another module also adds its local name; judging its hits is left to resolve_receiver_call.
    if (member && local != target.name && (member->name == target.name || member->name == "default"))
      aliases.push_back(local);
  }
  // Sorting keeps the order in which hits are merged independent of the table's iteration order.
  std::sort(aliases.begin(), aliases.end());
  names.insert(names.end(), aliases.begin(), aliases.end());
  return names;
}

BindingEvidence generic_branch(BindContext& context, const Fragment& site, const Fragment& definition,
                               const std::string& name) {
  // An empty name would also keep the search below from ending, since each step advances by the
  // name's length.
  if (name.empty()) return {};
  std::span<const Fragment* const> definition_file = file_fragments(context, definition);
  const Fragment* function = enclosing_function(definition_file, definition);
  bool same_file = site.id.path_view() == definition.id.path_view();
  if (function && !(same_file && site.id.start >= function->id.start && site.id.end <= function->id.end)) return {};
  ReferenceTarget target{relative_path(context.repository, definition.id.path_view()), name,
                         function ? std::nullopt : owner_of(definition_file, definition, name)};
  ReferenceSite where = site_context(context, site);
  std::vector<std::string> names = search_names(context, where, target);
  std::unordered_set<std::string> parameters = function_parameters(where.text);
  SharedText searched = shared_name(where.path, where.text);
  BindingEvidence evidence;
  uint32_t index = 0;
  util::for_each_line(*searched, [&](std::string_view line) {
    uint32_t line_number = where.start_line + index++;
    // Most lines name none of the names; the import test trims Unicode white space, so it goes second.
    auto names_one = [&](const std::string& searched_name) { return line.find(searched_name) != line.npos; };
    if (std::none_of(names.begin(), names.end(), names_one) || is_import_line(line)) return;
    for (const std::string& searched_name : names)
      for (size_t p = line.find(searched_name); p != std::string_view::npos;
           p = line.find(searched_name, p + searched_name.size())) {
        auto answer = resolve_receiver_call(context.imports, where, target, line, p, searched_name, parameters);
        if (answer) merge_verdict(evidence, answer->verdict, answer->mention, line_number);
      }
  });
  return evidence;
}

}  // namespace

// The function must start on an earlier line than the definition, but both may end on the same
// one. The first match in the file's order is returned, which need not be the innermost.
const Fragment* enclosing_function(std::span<const Fragment* const> file, const Fragment& definition) {
  for (const Fragment* f : file)
    if (!(f->id == definition.id) && f->kind == types::FragmentKind::Function && f->id.start < definition.id.start &&
        f->id.end >= definition.id.end)
      return f;
  return nullptr;
}

BindingEvidence bind_reference(BindContext& context, const Fragment& site, const Fragment& definition,
                               const std::string& name) {
  switch (branch_of(site, definition)) {
    case Branch::Kotlin: return kotlin_branch(context, site, definition);
    case Branch::Go: return go_branch(context, site, definition);
    case Branch::Generic: break;
  }
  return generic_branch(context, site, definition, name);
}

std::string relative_path(std::string_view root, std::string_view path) {
  // An empty root skips the lookup, so the path stays whole and only its slashes may change.
  std::optional<std::string> relative = root.empty() ? std::nullopt : git::relative_under(path, root);
  return pathutil::to_forward_slashes(relative ? std::move(*relative) : std::string(path));
}

}  // namespace tavolin::bindings
