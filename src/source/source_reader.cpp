/*
 * Keeps one override slot per thread, swapped by scopes and consulted before the budget.
 */
#include "source/source_reader.hpp"

namespace tavolin::source {
namespace {

ReaderOverride& override_slot() {
  thread_local ReaderOverride slot;
  return slot;
}

}  // namespace

ReaderHandle current_reader() {
  // Also true for a set but null handle, which returns here before the budget is asked.
  if (const ReaderOverride& set = override_slot()) return *set;
  if (resource::BudgetHandle budget = resource::current_budget()) return budget->blob_reader();
  return nullptr;
}

ReaderOverride install_reader_override(ReaderOverride reader) {
  return std::exchange(override_slot(), std::move(reader));
}

// Nested overrides must be restored innermost first.
void restore_reader_override(ReaderOverride previous) { override_slot() = std::move(previous); }

}  // namespace tavolin::source
