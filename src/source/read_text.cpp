/*
 * Reads a file through the thread's current reader, or from disk without one, and drops bytes that
 * are not UTF-8.
 */
#include "source/read_text.hpp"

#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::source {

std::optional<std::string> read_text(const std::string& root, const std::string& path) {
  ReaderHandle reader = current_reader();
  std::optional<std::string> bytes = source::read_source_text(reader.get(), root, path);
  // Bytes from a revision arrive unchecked; only the disk path has validated them already.
  if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace tavolin::source
