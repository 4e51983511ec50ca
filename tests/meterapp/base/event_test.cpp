/*
 * Tests that Event_t wakes only on signals given while a wait is in progress. A signal sent before
 * the wait starts is not remembered, by either the timed or the untimed wait. Repeated signals
 * during a wait end it.
 */
#include "event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Event, SignalGivenBeforeTheWaitDoesNotEndIt) {
  Event_t sut;
  Event_Initialize(&sut);
  Event_Signal(&sut);
  // The 50 ms timed wait runs out and reports false.
  EXPECT_FALSE(Event_WaitForNextFor(&sut, 50));
}

TEST(Event, EarlierSignalIsIgnoredByTheUntimedWaitToo) {
  Event_t sut;
  Event_Initialize(&sut);
  Event_Signal(&sut);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    Event_WaitForNext(&sut);
    woke = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(woke.load());
  // Signals given while it waits end the wait.
  while (!woke.load()) {
    Event_Signal(&sut);
    std::this_thread::sleep_for(5ms);
  }
  waiter.join();
  EXPECT_TRUE(woke.load());
}

TEST(Event, SignalDuringTheWaitEndsIt) {
  Event_t sut;
  Event_Initialize(&sut);
  std::atomic<bool> stop{false};
  std::thread signaller([&] {
    while (!stop.load()) {
      Event_Signal(&sut);
      std::this_thread::sleep_for(2ms);
    }
  });
  // The 10 s limit only keeps a broken event from hanging the test.
  EXPECT_TRUE(Event_WaitForNextFor(&sut, 10000));
  stop = true;
  signaller.join();
}

}  // namespace
