/*
 * Places a fragment among the others of its file: the class around it and whether it has a
 * receiver. Line ranges decide first; indentation, measured on the first line after blanks and
 * decorators, is the fallback when no class-like range contains the fragment. The receiver answer
 * starts from that search and adds extension headers and impl blocks.
 */
#include "impact/fragment_context.hpp"

#include <memory>

#include "parsers/parse_health.hpp"
#include "util/text.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;
using types::FragmentKind;

bool is_class_like(FragmentKind kind) {
  return kind == FragmentKind::Class || kind == FragmentKind::Struct || kind == FragmentKind::Interface;
}

bool is_receiver_kind(FragmentKind kind) { return is_class_like(kind) || kind == FragmentKind::Impl; }

bool is_other_in_file(const Fragment& candidate, const Fragment& fragment) {
  return candidate.id.path_view() == fragment.id.path_view() && !(candidate.id == fragment.id);
}

bool contains(const Fragment& outer, const Fragment& inner) {
  return outer.id.start <= inner.id.start && outer.id.end >= inner.id.end;
}

uint32_t span(const Fragment& f) { return f.id.end - f.id.start; }

}  // namespace

std::string_view skip_decorators(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view code = util::trim_white_start(line);
    // The result starts at the line and not at the trimmed code, so its indentation is kept for
    // code_indent.
    if (!code.empty() && code != "\r" && !code.starts_with('@')) return text.substr(start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

size_t code_indent(std::string_view text) {
  std::string_view rest = skip_decorators(text);
  std::string_view line = rest.substr(0, rest.find('\n'));
  return line.size() - util::trim_white_start(line).size();
}

const Fragment* enclosing_definition(const Fragment& fragment, std::span<const Fragment> file) {
  const Fragment* best = nullptr;
  for (const Fragment& candidate : file) {
    if (!is_other_in_file(candidate, fragment) || !is_class_like(candidate.kind) || !contains(candidate, fragment))
      continue;
    // The narrowest container wins: for a method at 12-15, a class at 10-20 beats one at 1-90.
    if (!best || span(candidate) < span(*best)) best = &candidate;
  }
  if (best) return best;
  size_t indent = code_indent(fragment.content_view());
  if (indent == 0) return nullptr;
  for (const Fragment& candidate : file) {
    if (!is_other_in_file(candidate, fragment) || !is_class_like(candidate.kind) ||
        candidate.id.start > fragment.id.start || code_indent(candidate.content_view()) >= indent)
      continue;
    // Without containment the nearest earlier class with a smaller indent is taken: for code
    // indented by 4, a class at column 0 starting at 30 beats one starting at 10.
    if (!best || candidate.id.start >= best->id.start) best = &candidate;
  }
  return best;
}

bool has_receiver(const Fragment& fragment, std::span<const Fragment> file) {
  if (enclosing_definition(fragment, file)) return true;
  std::string_view code = util::trim_white_start(skip_decorators(fragment.content_view()));
  if (code.starts_with("fun ")) {
    std::string_view head = code.substr(4);
    // Cut at the parenthesis so that only a dot before the parameters counts: "fun String.shout()"
    // passes, "fun shout(x: a.B)" does not.
    head = head.substr(0, head.find('('));
    if (head.find('.') != std::string_view::npos) return true;
  }
  // enclosing_definition passes over impl blocks; this pass admits them, by line range only.
  for (const Fragment& candidate : file)
    if (is_other_in_file(candidate, fragment) && is_receiver_kind(candidate.kind) && contains(candidate, fragment))
      return true;
  return false;
}

SharedText shared_name(std::string_view path, std::string_view text) {
  if (SharedText masked = parsers::tree_sitter_strategy::masked_source(path, text)) return masked;
  return std::make_shared<const std::string>(text);
}

}  // namespace tavolin::impact
