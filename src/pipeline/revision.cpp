/*
 * Interprets the range text of a request. One function opens a reader on the head side, the other
 * resolves the sides to object ids; both split the text with git::split_range, so they agree on
 * what counts as two-sided.
 */
#include "pipeline/revision.hpp"

#include <algorithm>
#include <cctype>

#include "git/range.hpp"

namespace tavolin::pipeline {
namespace {

bool all_hex_digits(const std::string& text) {
  // Taking each character as unsigned char matters: isxdigit is undefined for negative values.
  return std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

source::ReaderHandle open_revision_reader(const std::string& root, const std::optional<std::string>& range_text) {
  if (!range_text) return nullptr;
  std::optional<std::pair<std::string, std::string>> sides = git::split_range(*range_text);
  if (!sides) return nullptr;
  return std::make_shared<source::SourceReader>(root, sides->second);
}

ProvenanceRequest resolve_provenance_input(const std::string& root, const std::optional<std::string>& range_text,
                                           effective_config::EffectiveConfig effective_config) {
  ProvenanceRequest request{std::move(effective_config), {}};
  effective_config::ProvenanceInput& input = request.input;
  // These defaults describe a request without a range. A one-sided text replaces only the base, so
  // working_tree stays true and head stays absent.
  std::string base_text = "HEAD";
  input.working_tree = true;
  if (range_text) {
    if (std::optional<std::pair<std::string, std::string>> sides = git::split_range(*range_text)) {
      base_text = sides->first;
      input.head = git::verify_rev(root, sides->second);
      if (!input.head && all_hex_digits(sides->second)) input.head = sides->second;
      input.working_tree = false;
    } else {
      base_text = *range_text;
    }
  }
  input.base = git::verify_rev(root, base_text);
  input.diff_range = range_text;
  return request;
}

}  // namespace tavolin::pipeline
