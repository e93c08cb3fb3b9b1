#include "pipeline/resolve_path.hpp"

#include "graph/pathutil.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::pipeline {

std::string resolve_path(std::string_view path, std::string_view base) {
  std::string joined = path.starts_with('/') ? std::string(path) : pathutil::to_backslashes(base, path);
  auto canonical = platform::canonicalize_without_verbatim_prefix(joined);
  return canonical.ok() ? std::move(canonical).value() : joined;
}

}  // namespace tavolin::pipeline
