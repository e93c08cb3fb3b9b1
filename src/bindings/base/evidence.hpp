// Binding verdicts and evidence: how every cross-file resolver (Go, Kotlin,
// imports and receivers, the text-based fallback) reports whether a use of a
// name denotes a changed definition, and the one fold that turns the verdicts
// of all uses in a site fragment into a single record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavolin::bindings {

// In increasing strength; the codes are stable.
enum class Verdict : uint8_t { Rejected = 0, Unresolved = 1, Bound = 2 };

// One occurrence's verdict; an unresolved one carries a static reason word.
struct BindingVerdict {
  Verdict verdict = Verdict::Rejected;
  std::string_view reason;  // static text; empty unless unresolved

  static BindingVerdict rejected() { return {Verdict::Rejected, {}}; }
  static BindingVerdict unresolved(std::string_view reason_word) { return {Verdict::Unresolved, reason_word}; }
  static BindingVerdict bound() { return {Verdict::Bound, {}}; }
  bool operator==(const BindingVerdict&) const = default;
};

// The verdicts of all occurrences of a name in one site fragment, folded.
struct BindingEvidence {
  std::optional<Verdict> verdict;  // none: no occurrence gave a verdict
  std::string_view reason;         // of the occurrence that first set an unresolved verdict
  std::vector<uint32_t> lines;     // 1-based, each once, in first-seen order, at the kept verdict
  bool reference_only = true;      // every occurrence at the kept verdict was a non-call use
  bool implementation = false;     // an overriding member rather than a use
};

// Folds one occurrence in: a stronger verdict replaces the record (lines
// become [line]); an equal one adds the line once and clears reference_only
// when `non_call_use` is false; a weaker one changes nothing.
void merge_verdict(BindingEvidence& evidence, const BindingVerdict& verdict, bool non_call_use, uint32_t line);

}  // namespace tavolin::bindings
