/*
 * Folds verdicts one by one into a record that describes only the strongest verdict met so far.
 */
#include "bindings/base/evidence.hpp"

#include <algorithm>

namespace tavolin::bindings {

void merge_verdict(BindingEvidence& evidence, const BindingVerdict& verdict, bool non_call_use, uint32_t line) {
  if (!evidence.verdict || verdict.verdict > *evidence.verdict) {
    evidence.verdict = verdict.verdict;
    evidence.reason = verdict.reason;
    evidence.lines.assign(1, line);
    evidence.reference_only = non_call_use;
    return;
  }
  // The stored verdict is set and at least as strong here, so only an equal one goes on to add its
  // line.
  if (verdict.verdict < *evidence.verdict) return;
  if (std::find(evidence.lines.begin(), evidence.lines.end(), line) == evidence.lines.end()) {
    evidence.lines.push_back(line);
  }
  if (!non_call_use) evidence.reference_only = false;
}

}  // namespace tavolin::bindings
