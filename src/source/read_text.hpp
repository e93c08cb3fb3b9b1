// A stage's text of a repository file for the current request: the one reader
// (`read_source_text`) through the reader that applies on this thread (the
// analysed revision's objects) or from disk, valid UTF-8 only; and the step
// that carries a caller's reader onto the pool thread that runs its work.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "source/source_reader.hpp"

namespace tavolin::source {

// The file's text, or nothing when it cannot be read or is not valid UTF-8
// (failures worth reporting are recorded by source::read_source_text). With
// a reader, a path outside its root gives nothing; without, the working tree
// is read confined to `root`.
std::optional<std::string> read_text(const std::string& root, const std::string& path);

// Runs `work` with this thread's reader override set to `reader` (the one the
// caller saw) and puts the previous override back afterwards, errors included.
template <class Work>
decltype(auto) propagate_reader_job(ReaderHandle reader, Work&& work) {
  ReaderOverrideScope scope(std::move(reader));
  return std::forward<Work>(work)();
}

}  // namespace tavolin::source
