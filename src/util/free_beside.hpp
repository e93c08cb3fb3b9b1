// free_beside: large values given back on a thread of their own. Hundreds of
// megabytes freed on a request's thread held up its answer, a stopped one
// most of all.
#pragma once

#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace tavolin::util {

// Frees the values given on a thread of its own, in their order; the handle
// joins it when its last holder lets go. Without room for a thread they are
// freed on the calling thread, with the lambda that holds them.
template <class... Values>
std::shared_ptr<std::jthread> free_beside(Values... values) {
  try {
    return std::make_shared<std::jthread>([... held = std::move(values)]() mutable { ((held = Values()), ...); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace tavolin::util
