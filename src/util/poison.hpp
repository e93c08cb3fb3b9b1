// PoisonOnUnwind: marks a lock's guarded state broken when an exception leaves
// the scope that holds the lock, so later users treat the state as unusable.
#pragma once

#include <exception>

namespace tavolin::util {

struct PoisonOnUnwind {
  bool& poisoned;
  int exceptions = std::uncaught_exceptions();
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions) poisoned = true;
  }
};

}  // namespace tavolin::util
