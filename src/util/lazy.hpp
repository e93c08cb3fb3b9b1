// Lazy<T>: a process-wide constant built on first use, once, under a once-only
// guard (concurrent first users wait for the one build), then only read. The
// value is never destroyed, so pool threads may still read it while the
// process exits.
#pragma once

#include <mutex>

namespace tavolin::util {

template <class T>
class Lazy {
 public:
  using Build = T (*)();
  constexpr explicit Lazy(Build build) : build_(build) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  const T& get() const {
    std::call_once(once_, [this] { value_ = new T(build_()); });
    return *value_;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

 private:
  Build build_;
  mutable std::once_flag once_;
  mutable const T* value_ = nullptr;
};

}  // namespace tavolin::util
