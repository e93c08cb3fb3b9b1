/*
 * Judges a fragment by its own text and by the other fragments of its file: what encloses it,
 * whether it has a receiver, and whether it holds only imports and comments. Enclosure is read
 * from line ranges first and from indentation second, with leading decorators skipped so that they
 * do not distort the measure. The remaining functions compare runs of lines and obtain masked
 * source, for one text or for many fragments in parallel.
 */
#include "bindings/fragment_context.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "parsers/parse_health.hpp"
#include "resource/run_budget.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"

namespace tavolin::bindings {
namespace {

using types::Fragment;
using types::FragmentKind;

bool is_receiver_kind(FragmentKind kind) { return is_class_like(kind) || kind == FragmentKind::Impl; }

bool is_other_in_file(const Fragment& candidate, const Fragment& fragment) {
  return candidate.id.path_view() == fragment.id.path_view() && !(candidate.id == fragment.id);
}

// Equal ranges contain each other, so callers rule out the fragment itself first.
bool contains(const Fragment& outer, const Fragment& inner) {
  return outer.id.start <= inner.id.start && outer.id.end >= inner.id.end;
}

uint32_t span(const Fragment& f) { return f.id.end - f.id.start; }

bool has_triple_quote(std::string_view text) {
  return text.find("\"\"\"") != std::string_view::npos || text.find("'''") != std::string_view::npos;
}

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes)
    if (line.starts_with(prefix)) return true;
  return false;
}

// The "*" takes the inner lines of a block comment, and "#" also takes lines such as "#include".
bool is_comment_line(std::string_view line) { return starts_with_any(line, {"//", "#", "/*", "*"}); }

bool has_text(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_import_like(std::string_view line) {
  if (line.starts_with("import ") && line.size() > 6) return true;
  if (starts_with_any(line, {"from ", "use ", "pub use ", "require ", "require(", "mod ", "using ", "package ",
                             "extern crate "}))
    return true;
  // So "const fs = require('fs')" counts as an import and "const x = 1" does not.
  if (line.starts_with("const ") && has_text(line, "require(")) return true;
  return line.starts_with("export ") && has_text(line, " from ");
}

bool is_closing_line(std::string_view line) { return line == ")" || line == "}" || line == "," || line == "};"; }

bool is_list_continuation(std::string_view line) { return line.ends_with(',') && !has_text(line, "("); }

}  // namespace

bool is_class_like(FragmentKind kind) {
  return kind == FragmentKind::Class || kind == FragmentKind::Struct || kind == FragmentKind::Interface;
}

// Returns the rest of the text from the start of the first code line, with that line's indentation
// kept for code_indent to measure. Text with nothing but decorators and blank lines gives an empty
// view.
std::string_view skip_decorators(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view code = util::trim_white_start(line);
    // A lone "\r" is what remains of a blank line that ended in CR LF.
    if (!code.empty() && code != "\r" && !code.starts_with('@')) return text.substr(start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

// Counts bytes of leading white space, so a tab weighs as much as one space; text without code
// gives 0.
size_t code_indent(std::string_view text) {
  std::string_view rest = skip_decorators(text);
  std::string_view line = rest.substr(0, rest.find('\n'));
  return line.size() - util::trim_white_start(line).size();
}

const Fragment* enclosing_definition(const Fragment& fragment, std::span<const Fragment* const> file) {
  const Fragment* best = nullptr;
  for (const Fragment* candidate : file) {
    if (!is_other_in_file(*candidate, fragment) || !is_class_like(candidate->kind) || !contains(*candidate, fragment))
      continue;
    // The smallest enclosing range is the innermost definition; of equal ranges the first in the
    // file list stays.
    if (!best || span(*candidate) < span(*best)) best = candidate;
  }
  if (best) return best;
  size_t indent = code_indent(fragment.content_view());
  if (indent == 0) return nullptr;
  for (const Fragment* candidate : file) {
    if (!is_other_in_file(*candidate, fragment) || !is_class_like(candidate->kind) ||
        candidate->id.start > fragment.id.start || code_indent(candidate->content_view()) >= indent)
      continue;
    if (!best || candidate->id.start >= best->id.start) best = candidate;
  }
  return best;
}

bool has_receiver(const Fragment& fragment, std::span<const Fragment* const> file) {
  if (enclosing_definition(fragment, file)) return true;
  std::string_view code = util::trim_white_start(skip_decorators(fragment.content_view()));
  if (code.starts_with("fun ")) {
    std::string_view head = code.substr(4);
    // Only the text before the first "(" is searched, so "fun String.shout()" has a receiver,
    // while the dot in "fun run(x: a.B)" does not count.
    head = head.substr(0, head.find('('));
    if (head.find('.') != std::string_view::npos) return true;
  }
  // Impl fragments are not class-like, so enclosing_definition passes over them and they need this
  // check of their own.
  for (const Fragment* candidate : file)
    if (is_other_in_file(*candidate, fragment) && is_receiver_kind(candidate->kind) && contains(*candidate, fragment))
      return true;
  return false;
}

// Walks both runs in step and skips blank lines on each side before every comparison, so blank
// lines may differ in number and place, at the end too.
bool same_normalized_lines(const change_class::RunLines& a, const change_class::RunLines& b) {
  auto is_blank = [](std::string_view line) { return util::trim_white(line).empty(); };
  auto next_kept = [&](change_class::RunLines::Iterator& at, const change_class::RunLines::Iterator& end) {
    while (at != end && is_blank(*at)) ++at;
  };
  auto left = a.begin(), right = b.begin();
  const auto left_end = a.end(), right_end = b.end();
  for (;;) {
    next_kept(left, left_end);
    next_kept(right, right_end);
    if (left == left_end || right == right_end) return left == left_end && right == right_end;
    // Only trailing white space is ignored; a change of indentation makes the runs differ.
    if (util::trim_white_end(*left) != util::trim_white_end(*right)) return false;
    ++left;
    ++right;
  }
}

// Each line is judged alone, so a list spread over "from a import (", "b," and ")" passes line by
// line. Text that is empty or blank counts as an import block as well.
bool is_import_block(std::string_view text) {
  bool in_block = false;
  for (std::string_view raw : util::split_lines(text)) {
    std::string_view line = util::trim_white(raw);
    if (line.empty()) continue;
    if (in_block) {
      if (has_triple_quote(line)) in_block = false;
      continue;
    }
    if (line.starts_with("\"\"\"") || line.starts_with("'''")) {
      // The search starts after the opening quotes, so a docstring that closes on its own line
      // does not open a block.
      in_block = !has_triple_quote(line.substr(3));
      continue;
    }
    if (!is_comment_line(line) && !is_import_like(line) && !is_closing_line(line) && !is_list_continuation(line))
      return false;
  }
  return true;
}

// The fallback copies the text, so the result does not depend on how long the caller's view lives.
SharedText shared_name(std::string_view path, std::string_view text) {
  if (SharedText masked = parsers::tree_sitter_strategy::masked_source(path, text)) return masked;
  return std::make_shared<const std::string>(text);
}

void mask_together(std::span<const types::Fragment* const> fragments) {
  std::vector<const types::Fragment*> distinct(fragments.begin(), fragments.end());
  // Sorting by address brings repeats of one fragment together, so no fragment object is handed to
  // two tasks.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // A single fragment is left unmasked here, as there is nothing to run in parallel.
  if (distinct.size() < 2) return;
  // The budget is taken on the calling thread and installed again inside each task, because tasks
  // may run on other threads of the pool.
  resource::BudgetHandle budget = resource::current_budget();
  // Isolation keeps this thread, while it waits for the loop, from picking up unrelated tasks from
  // outside it.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, distinct.size(), [&](size_t i) {
      // Once the budget check fails, the remaining tasks return at once, so some fragments may be
      // left unmasked.
      if (budget && !budget->check()) return;
      resource::BudgetScope installed(budget);
      parsers::tree_sitter_strategy::masked_source(distinct[i]->id.path_view(), distinct[i]->content_view());
    });
  });
}

}  // namespace tavolin::bindings
