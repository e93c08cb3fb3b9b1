// Test helpers: an environment variable set for one scope, a clean TAVOLIN_* slate.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/environment.hpp"

namespace tavolin::test_support {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// Unsets every TAVOLIN_* variable the test process inherited.
inline void clear_tavolin_variables() {
  for (const auto& [name, value] : platform::environment())
    if (name.starts_with("TAVOLIN_")) unsetenv(name.c_str());
}

}  // namespace tavolin::test_support
