/*
 * Reads one file through the context's reader and turns both a failed read and invalid UTF-8 into
 * an empty string, which callers cannot tell from an empty file.
 */
#include "bindings/context.hpp"

#include "pathutil/pathutil.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::bindings {

std::string read_text_or_empty(const BindingContext& context, const std::string& path) {
  auto bytes = source::read_source_text(context.reader.get(), context.root,
                                          pathutil::to_backslashes(context.root, path));
  if (!bytes || !util::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

}  // namespace tavolin::bindings
