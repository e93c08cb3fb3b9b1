// What a fragment's file's other fragments and its language tell about it:
// the class-like definition around it, whether
// it is called through a receiver, and its text with comments and string
// contents blanked for scanning. Name binding and the impact analysis ask these
// of sites and targets.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "change_class/runs.hpp"
#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::bindings {

// One file's fragments as an analysis holds them: pointers into the run's
// fragments, in run order.
using FileFragments = std::vector<const types::Fragment*>;

// "class", "struct" or "interface".
bool is_class_like(types::FragmentKind kind);

// The text from the first line that is neither blank nor a decorator ("@"); "" when none.
std::string_view skip_decorators(std::string_view text);

// The leading white space, in bytes, of that first code line.
size_t code_indent(std::string_view text);

// The class, struct or interface fragment of the file that contains the
// fragment (the smallest span, the first of equals); failing that, for an
// indented fragment, the class-like fragment starting last at or before it
// whose first code line is indented less. Null when none.
const types::Fragment* enclosing_definition(const types::Fragment& fragment,
                                            std::span<const types::Fragment* const> file);

// Inside a type (enclosing_definition, or a class, struct, impl or interface
// spanning it) or a Kotlin extension function ("fun T.name(").
bool has_receiver(const types::Fragment& fragment, std::span<const types::Fragment* const> file);

// Whether both sides hold the same non-blank lines, each compared without its
// trailing white space; read in place, never gathered.
bool same_normalized_lines(const change_class::RunLines& a, const change_class::RunLines& b);

// True when every line of the text is blank, a comment, an import-like line,
// a closing bracket or a list continuation (triple-quoted blocks skipped).
bool is_import_block(std::string_view text);

// The masked text of the path's language when it can be masked, else the text itself.
SharedText shared_name(std::string_view path, std::string_view text);

// Masks the fragments' texts together on the pool, so that the binding which
// reads them next finds them in the process-wide cache; fewer than two are
// left to the binding, and once the thread's budget stops the rest are.
void mask_together(std::span<const types::Fragment* const> fragments);

}  // namespace tavolin::bindings
