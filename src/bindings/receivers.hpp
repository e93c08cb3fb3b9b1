// Whether one occurrence of a name in a referring fragment is a use of the
// target definition, judged from the text around it: the receiver written
// before it (x.f, self.f, mod.f, Foo().f), the fragment's parameters, local
// assignments, with-statements and annotations, and the import tables. No
// syntax tree is built; types of variables are looked for in the masked text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "bindings/context.hpp"
#include "types/fragment.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::bindings {

// The referring side.
struct ReferenceSite {
  std::string path;  // repository-relative
  std::string text;
  std::optional<std::string> class_name;    // the enclosing class-like definition's symbol
  std::optional<std::string> class_header;  // that definition's first line
  uint32_t start_line = 1;
};

// The definition looked for.
inline constexpr std::string_view OBJECT_OWNER = "<object>";
struct ReferenceTarget {
  std::string path;
  std::string name;
  std::optional<std::string> owner;  // the class, variable or OBJECT_OWNER holding it; none: a free function
};

// A judged occurrence: its verdict, and whether it is a mention rather than a call.
struct ReceiverAnswer {
  BindingVerdict verdict;
  bool mention = false;
};

extern const util::Lazy<util::Regex> FUNCTION_HEADER_RE;
extern const util::Lazy<util::Regex> CLASS_HEADER_RE;

// None when the occurrence says nothing (part of a longer word, being
// defined or assigned, or certainly something else); never a rejection.
std::optional<ReceiverAnswer> resolve_receiver_call(BindingContext& context, const ReferenceSite& site,
                                                    const ReferenceTarget& target, std::string_view line,
                                                    size_t position, std::string_view name,
                                                    const std::unordered_set<std::string>& parameters);

// Whether the type text denotes the owner class in the target's file.
BindingVerdict resolve_receiver_type(BindingContext& context, const std::string& site_path, std::string_view type,
                                     const std::string& target_path, const std::string& owner);

// The receiver written before the member access ending at `position`: none
// when there is no "." before it; "" when it cannot be read (f(x).g).
std::optional<std::string> receiver_before(std::string_view line, size_t position);

// The text before `position`, trailing white space removed, is "as" or ends
// in "as" after a space, a tab or ")".
bool preceded_by_as(std::string_view line, size_t position);

// The parameter names of a fragment that opens with a function header.
std::unordered_set<std::string> function_parameters(std::string_view text);

// A variable fragment of the target's file that spans it and is assigned an object literal.
bool is_object_literal_owner(const types::Fragment& candidate, const types::Fragment& target);

// The base types named by the first class header in `header` (after the last ".").
std::vector<std::string> base_type_names(std::string_view header);

}  // namespace tavolin::bindings
