/*
 * Splits each NAME=value string of the process's environment at its first equals sign, so A=b=c
 * gives A and b=c, and skips entries without one.
 */
#include "platform/environment.hpp"

#include <cstring>

extern char** environ;

namespace tavolin::platform {

Environment environment() {
  Environment out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    const char* name = *entry;
    out.emplace_back(std::string(name, static_cast<size_t>(equals - name)), std::string(equals + 1));
  }
  return out;
}

}  // namespace tavolin::platform
