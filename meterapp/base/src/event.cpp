/*
 * Provides a wake-up built from a mutex, a condition variable and a flag. A waiter clears the flag
 * on entry, so only a signal sent after the wait began wakes it. Any system_error from the lock or
 * the wait ends the calling thread through endThread.
 */
#include "event.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "log_manager.h"

namespace {

// A failing lock or wait leaves the hand-off in an unknown state: the
// calling thread reports it and ends, as it cannot carry on meaningfully.
[[noreturn]] void endThread(const char* call, const std::system_error& error) {
  DIAGNOSTIC("%s: %s\n", call, error.code().message().c_str());
  USER_ERROR("\n");
  ::pthread_exit(nullptr);
}

}  // namespace

void Event_Initialize(Event_t* event) {
  try {
    std::lock_guard guard(event->mutex);
    event->signalled = false;
  } catch (const std::system_error& error) {
    endThread("pthread_mutex_lock", error);
  }
}

void Event_WaitForNext(Event_t* event) {
  try {
    std::unique_lock lock(event->mutex);
    // Clearing first drops a signal sent before this call.
    event->signalled = false;
    // The predicate makes spurious wake-ups go back to waiting.
    event->condition.wait(lock, [event] { return event->signalled; });
    event->signalled = false;
  } catch (const std::system_error& error) {
    endThread("pthread_cond_wait", error);
  }
}

bool Event_WaitForNextFor(Event_t* event, std::uint32_t timeoutMs) {
  try {
    std::unique_lock lock(event->mutex);
    event->signalled = false;
    // Returns false when the time runs out without a signal.
    const bool woken = event->condition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                 [event] { return event->signalled; });
    event->signalled = false;
    return woken;
  } catch (const std::system_error& error) {
    endThread("pthread_cond_wait", error);
  }
}

void Event_Signal(Event_t* event) {
  try {
    {
      std::lock_guard guard(event->mutex);
      event->signalled = true;
    }
    // Notifies after releasing the lock, and wakes at most one waiter.
    event->condition.notify_one();
  } catch (const std::system_error& error) {
    endThread("pthread_mutex_lock", error);
  }
}
