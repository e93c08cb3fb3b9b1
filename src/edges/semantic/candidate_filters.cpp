/*
 * Narrows a candidate list to one language's files, one candidate per call, so that a caller may
 * stop before the end. The changed entries become a key set through path_keys, which the JVM and
 * Go filters test against; the Rust filter is given none.
 */
#include "edges/semantic/candidate_filters.hpp"

#include "edges/base.hpp"
#include "pathutil/pathutil.hpp"
#include "source/read_text.hpp"

namespace tavolin::edges::semantic {

PathKeys path_keys(std::span<const CandidateEntry> entries) {
  PathKeys keys;
  for (const CandidateEntry& entry : entries) keys.insert(pathutil::comparison_key(entry.path));
  return keys;
}

std::optional<CandidateEntry> CandidateFilter::next() {
  while (at_ < candidates_.size()) {
    // The position moves on before the tests, so a rejected or returned candidate is not looked at
    // again.
    const CandidateEntry& candidate = candidates_[at_++];
    if (!extensions_.contains(base::extension_of(candidate.path))) continue;
    // Tested after the extension, so that keys are built only for files of the language; a null
    // set excludes nothing.
    if (excluded_ != nullptr && excluded_->contains(pathutil::comparison_key(candidate.path))) continue;
    return candidate;
  }
  return std::nullopt;
}


}  // namespace tavolin::edges::semantic

namespace tavolin::edges::semantic::rust_lang {
CandidateFilter candidate_files(std::span<const CandidateEntry> candidates) {
  return CandidateFilter(candidates, *languages::RUST_EXTENSIONS, nullptr);
}
}  // namespace tavolin::edges::semantic::rust_lang

namespace tavolin::edges::semantic::jvm {
CandidateFilter candidate_files(std::span<const CandidateEntry> candidates, const PathKeys& changed) {
  return CandidateFilter(candidates, *languages::JVM_EXTENSIONS, &changed);
}
}  // namespace tavolin::edges::semantic::jvm

namespace tavolin::edges::semantic::go {
CandidateFilter candidate_files(std::span<const CandidateEntry> candidates, const PathKeys& changed) {
  return CandidateFilter(candidates, *languages::GO_EXTENSIONS, &changed);
}
}  // namespace tavolin::edges::semantic::go
