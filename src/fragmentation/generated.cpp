#include "fragmentation/generated.hpp"

#include <array>
#include <string>

#include "fragmentation/file_tables.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lines.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::fragmentation {
namespace {

constexpr std::array<std::string_view, 6> kHeaderMarkers = {
    "@generated", "code generated", "auto-generated", "this file is generated", "automatically generated",
    "auto generated"};

bool generated_name(std::string_view name) {
  for (std::string_view suffix : *GENERATED_SUFFIXES) {
    if (name.ends_with(suffix)) return true;
  }
  return name.ends_with("OuterClass.java") || name.ends_with("_generated.");
}

bool in_generated_dir(std::string_view path) {
  for (const pathutil::Component& part : pathutil::components(path)) {
    if (GENERATED_DIRS->contains(util::unicode_lower(part.text))) return true;
  }
  return false;
}

std::string lower_header(std::string_view content) {
  std::string header;
  size_t taken = 0;
  util::for_each_line(content, [&](std::string_view line) {
    if (taken > 0) header += '\n';
    header.append(line);
    return ++taken < SNIFF_LIMITS.second;
  });
  return util::unicode_lower(util::lossy_utf8(header));
}

// "@generated" followed by a lower-case letter is another word ("@generatedvalue").
bool marker_counts(std::string_view header, std::string_view marker) {
  size_t at = header.find(marker);
  if (at == std::string_view::npos) return false;
  if (marker != "@generated") return true;
  size_t after = at + marker.size();
  return after == header.size() || header[after] < 'a' || header[after] > 'z';
}

bool generated_header(std::string_view content) {
  const std::string header = lower_header(content);
  if (header.find("do not edit") != std::string::npos && header.find("generat") != std::string::npos) return true;
  for (std::string_view marker : kHeaderMarkers) {
    if (marker_counts(header, marker)) return true;
  }
  return false;
}

}  // namespace

bool is_generated(std::string_view path, std::string_view content) {
  const std::string text = util::lossy_utf8(path);
  const std::string_view name = pathutil::file_name(text).value_or(std::string_view());
  return generated_name(name) || in_generated_dir(text) || generated_header(content);
}

}  // namespace tavolin::fragmentation
