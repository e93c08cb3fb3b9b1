// Which test file statically reaches a fragment (the fragment itself, or a
// fragment that uses it, at most two "uses" steps away), and whether a
// framework registers a definition as an entry point (a routing, scheduling
// or listener annotation imported from a framework, or a registering
// decorator). Answers come from the run's graph, fragments and binding
// models; test reach is memoised for one analysis.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "impact/analysis_context.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

// A test file that reaches a fragment, and the intermediate fragment's symbol when there is one.
struct TestReach {
  std::string tested_by;  // as the test fragment's identity stores it
  std::optional<std::string> tested_via;
  bool operator==(const TestReach&) const = default;
};

// One analysis's answers of nearest_test, absent answers included; never cleared.
using TestReachCache = types::FragmentIdMap<std::optional<TestReach>>;

// The nearest test of the fragment: its own test file, a test fragment that
// names and refers to it, or one that reaches a semantic user of it within
// two steps. Memoised in `cache`.
std::optional<TestReach> nearest_test(AnalysisContext& analysis, TestReachCache& cache,
                                      const types::Fragment& fragment);

// The path of the fragment's own test file, or of the first test fragment
// that names it (names longer than 2 bytes) and refers to it.
std::optional<std::string> direct_test(AnalysisContext& analysis, const types::Fragment& fragment);

// Whether the user really refers to the target: through the binding model
// the two share, else reaching package roots, a mention in code and a
// reference to the target's module.
bool refers_to(AnalysisContext& analysis, const types::Fragment& user, const types::Fragment& target);

// The registering annotation (JVM files) or decorator (others, or the
// enclosing class's) of a definition.
std::optional<std::string> registered_by(AnalysisContext& analysis, const types::Fragment& definition);

// The first leading decorator that registers: not a pytest one, not one of
// the decorators that never register; whole, dots included.
std::optional<std::string> decorator_registration(std::string_view text);

// The simple names of the text's leading annotations, in order.
std::vector<std::string> annotation_names(std::string_view text);

// Whether a line of the text imports the name (or a wildcard) from a framework package.
bool imports_from_framework(std::string_view name, std::string_view text);

}  // namespace tavolin::impact
