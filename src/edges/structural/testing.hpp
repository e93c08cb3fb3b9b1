// Test edges: test files paired with the source files they test by naming
// convention (stronger when the test imports the subject's module), and the
// discover step that proposes a changed file's tests, or a changed test's
// subjects, to the request's file set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edges/builder.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::structural::testing {

// A "from X import" line (group 1) or an "import X" line (group 2).
extern const util::Lazy<util::Regex> IMPORT_RE;

// The lower-case subject name a test file's stem names ("test_parser",
// "ParserTests", "ParserIT" give "parser"), or nothing.
std::optional<std::string> test_subject_stems(std::string_view stem);

// One direction only: set when absent and above 0, or when above the stored weight.
void add_test_edge(EdgeMap& map, const types::FragmentId& source, const types::FragmentId& target, double weight);

// A path the test-path rules accept, or a ".t" file.
bool is_test_file(std::string_view path);

class TestEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::optional<std::string_view> category() const override { return "test_edge"; }
  std::string name() const override { return "test"; }
};

}  // namespace tavolin::edges::structural::testing
