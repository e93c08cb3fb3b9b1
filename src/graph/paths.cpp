/*
 * Answers both questions from the path text alone, working on components instead of raw
 * characters, so a root `src` does not claim `src2/a.py`. The display form falls back to the given
 * path when the root is no prefix of it. The test check tries directories first, then words in the
 * last name's stem, then CamelCase markers, and stops at the first hit.
 */
#include "graph/paths.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "pathutil/pathutil.hpp"
#include "util/text.hpp"

namespace tavolin::graph {
namespace {

using pathutil::Component;
using pathutil::ComponentKind;

constexpr std::array<std::string_view, 5> TEST_DIR_NAMES = {"__tests__", "test", "tests", "spec", "specs"};
constexpr std::array<std::string_view, 6> TEST_STEM_WORDS = {"test", "tests", "spec", "specs", "selftest",
                                                             "selftests"};
constexpr std::array<std::string_view, 4> kCamelMarkers = {"Test", "Tests", "Spec", "Specs"};
constexpr size_t kShortStem = 4;

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool has_test_dir(const std::vector<Component>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](const Component& c) {
    return c.kind == ComponentKind::Normal && listed(TEST_DIR_NAMES, c.text);
  });
}

bool has_test_word(std::string_view stem) {
  size_t start = 0;
  // Runs one step past the last character so that the final word is tested too: `foo_test` gives
  // `foo`, then `test`, while `contest` stays one word and does not match.
  for (size_t i = 0; i <= stem.size(); ++i) {
    if (i < stem.size() && stem[i] != '-' && stem[i] != '.' && stem[i] != '_') continue;
    if (listed(TEST_STEM_WORDS, stem.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

bool has_camel_marker(std::string_view stem) {
  for (std::string_view marker : kCamelMarkers) {
    if (stem.ends_with(marker)) return true;
    // `TestParser` passes and `Testing` does not; `TestsParser` fails with `Test` but passes with
    // `Tests`.
    if (stem.starts_with(marker) && util::starts_with_uppercase(stem.substr(marker.size()))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> relative_below(std::string_view path, std::string_view root) {
  std::vector<Component> parts = pathutil::components(path);
  std::vector<Component> root_parts = pathutil::components(root);
  // The length test must come first, because this form of std::equal would read past the end of a
  // shorter path.
  if (root_parts.size() > parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
    return std::nullopt;
  std::string out;
  for (size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (i > root_parts.size() && parts[i - 1].kind != ComponentKind::Root) out.push_back('/');
    out.append(parts[i].text);
  }
  return pathutil::to_forward_slashes(std::move(out));
}

std::string relative_display_path(std::string_view path, std::string_view root) {
  return relative_below(path, root).value_or(std::string(path));
}

bool is_test_path(std::string_view path) {
  std::vector<Component> parts = pathutil::components(path);
  if (has_test_dir(parts)) return true;
  if (parts.empty() || parts.back().kind != ComponentKind::Normal) return false;
  std::string_view stem = pathutil::file_stem(parts.back().text);
  if (has_test_word(stem)) return true;
  // Each camel marker is at least four bytes long, so this early exit loses no match.
  if (stem.size() < kShortStem) return false;
  return has_camel_marker(stem);
}

}  // namespace tavolin::graph
