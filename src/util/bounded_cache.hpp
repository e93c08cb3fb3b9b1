// BoundedCache: a process-wide map from a 64-bit key to a value behind its own
// mutex, held only for one lookup or one insertion, and emptied whole just
// before an insertion once it holds `limit` entries. A cache whose lock was
// left by an exception is no cache from then on: lookups miss, inserts are
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "util/poison.hpp"

namespace tavolin::util {

template <class Value>
class BoundedCache {
 public:
  explicit BoundedCache(size_t limit) : limit_(limit) {}

  std::optional<Value> find(uint64_t key) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  void insert(uint64_t key, Value value) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    PoisonOnUnwind guard{poisoned_};
    if (entries_.size() >= limit_) entries_.clear();
    entries_.insert_or_assign(key, std::move(value));
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  const size_t limit_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::unordered_map<uint64_t, Value> entries_;
};

}  // namespace tavolin::util
