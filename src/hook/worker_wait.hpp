// Starting a hook worker and waiting for its one reply. The handler's wait
// ends 30 seconds after hook_respond began, whatever the worker does; the
// worker is never joined, so one that overruns goes on detached and its late
// reply is dropped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "platform/clock.hpp"
#include "resource/run_budget.hpp"
#include "util/channel.hpp"

namespace tavolin::hook {

// How long a hook call may wait for its worker, counted from the call's start.
inline constexpr std::chrono::seconds kHookAnswerWindow{30};

// Runs `body` on a new detached thread under the calling thread's cancel
// flag, so that a cancel of the call stops the worker's run as promptly as
// the call's own; a thread that cannot be started throws (an internal
// failure, which hook_respond turns into no answer).
template <class Body>
void start_detached(Body&& body) {
  std::thread([cancel = resource::current_cancel_flag(), body = std::forward<Body>(body)]() mutable {
    resource::CancelFlagScope cancelling(std::move(cancel));
    body();
  }).detach();
}

// Waits for the reply until `start` + kHookAnswerWindow and drops the
// receiving end. The reply, or the outcome "timeout" (the window passed) or
// "error:panic" (the worker ended without replying).
template <class T>
std::variant<T, std::string> wait_for_reply(util::Receiver<T> receiver, platform::Instant start) {
  const platform::Instant until = start + kHookAnswerWindow;
  std::optional<T> reply;
  switch (receiver.recv_until(until, reply)) {
    case util::RecvStatus::Received:
      return std::move(*reply);
    case util::RecvStatus::TimedOut:
      return std::string("timeout");
    case util::RecvStatus::Disconnected:
      break;
  }
  return std::string("error:panic");
}

}  // namespace tavolin::hook
