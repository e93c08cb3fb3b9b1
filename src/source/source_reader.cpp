#include "source/source_reader.hpp"

namespace tavolin::source {
namespace {

ReaderHandle& override_slot() {
  thread_local ReaderHandle slot;
  return slot;
}

}  // namespace

ReaderHandle current_reader() {
  if (const ReaderHandle& reader = override_slot()) return reader;
  if (resource::BudgetHandle budget = resource::current_budget()) return budget->blob_reader();
  return nullptr;
}

ReaderHandle install_reader_override(ReaderHandle reader) { return std::exchange(override_slot(), std::move(reader)); }

void restore_reader_override(ReaderHandle previous) { override_slot() = std::move(previous); }

}  // namespace tavolin::source
