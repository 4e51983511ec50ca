// The reading history of a port and the wait for a newer reading: what a
// remote query that must not miss a reading, or must not take an old one,
// relies on. Run under ThreadSanitizer with the meter's unit tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "sensor_data.h"
#include "sensor_reading_history.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPort = sensorPort_Serial1;
constexpr int kOtherPort = sensorPort_USB2;

void publish(int port, float forward, float reflected = 0.0F) {
  SENSOR_MEASUREMENTS reading;
  reading.fwdPwrVal = forward;
  reading.rflPwrVal = reflected;
  sensorPortHandler_publishReading(port, reading);
}

// Every test starts with a new attachment on connected ports and leaves the
// ports without a sensor.
class ReadingHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int port : {kPort, kOtherPort}) {
      sensorPortHandler_resetSensorInformation(port);
      sensorPortHandler_setIsConnected(port, true);
    }
  }
  void TearDown() override {
    sensorPortHandler_stopReadingWaits(false);
    for (int port : {kPort, kOtherPort}) {
      sensorPortHandler_setIsConnected(port, false);
      sensorPortHandler_resetSensorInformation(port);
    }
  }

  // Runs a wait on another thread, as a remote transport would.
  static std::future<SensorReadingWaitResult> waitAsync(int port, SensorReadingMark mark, std::uint64_t newerBy,
                                                        std::uint32_t limit_ms) {
    return std::async(std::launch::async,
                      [=] { return sensorPortHandler_waitForReading(port, mark, newerBy, limit_ms); });
  }
};

TEST_F(ReadingHistoryTest, AReadingThatNeverComesEndsAtTheLimit) {
  publish(kPort, 1.0F);
  const SensorReadingMark mark = sensorPortHandler_readingMark(kPort);
  EXPECT_EQ(mark.sequence, 1U);
  const auto start = Clock::now();
  EXPECT_EQ(sensorPortHandler_waitForReading(kPort, mark, 1, 150), sensorReadingTimedOut);
  EXPECT_GE(Clock::now() - start, 150ms);
  // A reading already there needs no wait.
  EXPECT_EQ(sensorPortHandler_waitForReading(kPort, mark, 0, 10'000), sensorReadingArrived);
}

TEST_F(ReadingHistoryTest, AWaiterWakesOnlyForTheReadingItAskedFor) {
  const SensorReadingMark mark = sensorPortHandler_readingMark(kPort);
  auto waiter = waitAsync(kPort, mark, 2, 10'000);
  publish(kPort, 1.0F);
  // One reading is not enough: the cycle under way when the command came.
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  const auto published = Clock::now();
  publish(kPort, 2.0F);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), sensorReadingArrived);
  EXPECT_LT(Clock::now() - published, 1s) << "woken by the reading, not by the limit";
}

// A sensor pulled out (its connection flag cleared, as detection does) or a
// port reset to a new attachment ends the wait at once; a reading of the new
// attachment never counts as newer than one of the old.
TEST_F(ReadingHistoryTest, ASensorPulledWhileATransportWaitsEndsTheWait) {
  for (const bool resetInstead : {false, true}) {
    SCOPED_TRACE(resetInstead ? "reset" : "pulled");
    SetUp();
    for (int i = 0; i < 5; ++i) publish(kPort, static_cast<float>(i));
    const SensorReadingMark mark = sensorPortHandler_readingMark(kPort);
    auto waiter = waitAsync(kPort, mark, 1, 10'000);
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    const auto pulled = Clock::now();
    if (resetInstead) {
      sensorPortHandler_resetSensorInformation(kPort);
    } else {
      sensorPortHandler_setIsConnected(kPort, false);
    }
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), sensorReadingGone);
    EXPECT_LT(Clock::now() - pulled, 1s);
    if (resetInstead) {
      // The next sensor's readings start again at 1; seven of them are still
      // not "newer" than the old sensor's fifth.
      for (int i = 0; i < 7; ++i) publish(kPort, 100.0F);
      EXPECT_EQ(sensorPortHandler_waitForReading(kPort, mark, 1, 10'000), sensorReadingGone);
    }
  }
}

TEST_F(ReadingHistoryTest, TwoTransportsWaitAtOnceAndBothGetTheirReading) {
  const SensorReadingMark mark = sensorPortHandler_readingMark(kPort);
  const SensorReadingMark other = sensorPortHandler_readingMark(kOtherPort);
  auto first = waitAsync(kPort, mark, 2, 10'000);
  auto second = waitAsync(kPort, mark, 2, 10'000);
  auto elsewhere = waitAsync(kOtherPort, other, 1, 300);
  std::jthread handler([] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(20ms);
      publish(kPort, static_cast<float>(i));
    }
  });
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), sensorReadingArrived);
  EXPECT_EQ(second.get(), sensorReadingArrived);
  EXPECT_EQ(elsewhere.get(), sensorReadingTimedOut) << "another port's readings wake nobody waiting here";
}

TEST_F(ReadingHistoryTest, StoppingTheWaitsEndsRunningAndNewOnes) {
  const SensorReadingMark mark = sensorPortHandler_readingMark(kPort);
  auto waiter = waitAsync(kPort, mark, 1, 10'000);
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  sensorPortHandler_stopReadingWaits(true);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), sensorReadingStopped);
  EXPECT_EQ(sensorPortHandler_waitForReading(kPort, mark, 1, 10'000), sensorReadingStopped);
  sensorPortHandler_stopReadingWaits(false);
  EXPECT_EQ(sensorPortHandler_waitForReading(kPort, mark, 1, 20), sensorReadingTimedOut);
}

TEST_F(ReadingHistoryTest, InvalidPortsAreGone) {
  for (int port : {-1, 4, 255}) {
    EXPECT_EQ(sensorPortHandler_waitForReading(port, {}, 1, 10'000), sensorReadingGone);
    SensorReadingCursor cursor;
    std::vector<SensorReadingEntry> out(4);
    EXPECT_EQ(sensorPortHandler_readingsSince(port, &cursor, out, nullptr), 0U);
    EXPECT_EQ(sensorPortHandler_readingInterval_ms(port), 0U);
  }
}

// The block a reader gets: every reading since its previous call, in order,
// none twice; what the ring or the reader's room could not keep is counted.
TEST_F(ReadingHistoryTest, AReaderGetsEveryReadingOnceInOrderAndIsToldWhatWasLost) {
  std::vector<SensorReadingEntry> out(1000);
  SensorReadingCursor cursor;
  std::uint64_t dropped = 99;
  EXPECT_EQ(sensorPortHandler_readingsSince(kPort, &cursor, out, &dropped), 0U);
  EXPECT_EQ(dropped, 0U);

  struct Step {
    int published;          // readings published before the call
    std::size_t returned;   // readings the call hands out
    std::uint64_t dropped;  // and how many it reports lost
  };
  const Step steps[] = {
      {3, 3, 0},                     // a few
      {0, 0, 0},                     // nothing new
      {1000, 1000, 0},               // exactly what the reader has room for
      {1001, 1000, 1},               // one more than its room: the oldest is lost
      {1500, 1000, 500}, {1, 1, 0},  // back in step
  };
  float next = 1.0F;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.published);
    const float first = next;
    for (int i = 0; i < step.published; ++i) publish(kPort, next++, -1.0F);
    const std::size_t n = sensorPortHandler_readingsSince(kPort, &cursor, out, &dropped);
    ASSERT_EQ(n, step.returned);
    EXPECT_EQ(dropped, step.dropped);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(out[i].fwdPwrVal, first + static_cast<float>(step.dropped + i)) << i;
      EXPECT_EQ(out[i].rflPwrVal, -1.0F);
      if (i > 0) {
        EXPECT_EQ(out[i].sequence, out[i - 1].sequence + 1);
      }
    }
  }
  EXPECT_EQ(sensorPortHandler_readingsOverwritten(kPort), 3U + 1000 + 1001 + 1500 + 1 - kSensorReadingHistoryLength);

  // A new attachment: the cursor starts again with the new sensor's readings.
  sensorPortHandler_resetSensorInformation(kPort);
  EXPECT_EQ(sensorPortHandler_readingsOverwritten(kPort), 0U);
  publish(kPort, 42.0F);
  ASSERT_EQ(sensorPortHandler_readingsSince(kPort, &cursor, out, &dropped), 1U);
  EXPECT_EQ(out[0].fwdPwrVal, 42.0F);
  EXPECT_EQ(out[0].sequence, 1U);
  EXPECT_EQ(dropped, 0U);
}

TEST_F(ReadingHistoryTest, ReadersOnOtherThreadsSeeEveryReadingWhileTheHandlerPublishes) {
  constexpr int kReadings = 3000;
  std::atomic<bool> done{false};
  std::jthread handler([&] {
    for (int i = 1; i <= kReadings; ++i) {
      publish(kPort, static_cast<float>(i));
      if (i % 64 == 0) std::this_thread::sleep_for(1ms);
    }
    done = true;
  });
  auto reader = [&] {
    std::vector<SensorReadingEntry> out(1000);
    SensorReadingCursor cursor;
    std::vector<float> seen;
    std::uint64_t lost = 0;
    for (;;) {
      const bool last = done.load();
      std::uint64_t dropped = 0;
      const std::size_t n = sensorPortHandler_readingsSince(kPort, &cursor, out, &dropped);
      lost += dropped;
      for (std::size_t i = 0; i < n; ++i) seen.push_back(out[i].fwdPwrVal);
      if (last) break;
      sensorPortHandler_waitForReading(kPort, sensorPortHandler_readingMark(kPort), 1, 50);
    }
    return std::make_pair(seen, lost);
  };
  auto a = std::async(std::launch::async, reader);
  auto b = std::async(std::launch::async, reader);
  // A reader held up by the scheduler for more than a ring's worth may lose
  // readings, but never silently: what it saw and what it was told it lost
  // add up, in order, none twice.
  for (auto* f : {&a, &b}) {
    const auto [seen, lost] = f->get();
    EXPECT_EQ(seen.size() + lost, static_cast<std::size_t>(kReadings));
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << i;
    if (lost == 0) {
      for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<float>(i + 1)) << i;
    }
  }
}

TEST_F(ReadingHistoryTest, TheIntervalFollowsTheReadingTimes) {
  EXPECT_EQ(sensorPortHandler_readingInterval_ms(kPort), 0U);
  for (int i = 0; i < 6; ++i) {
    publish(kPort, 1.0F);
    std::this_thread::sleep_for(20ms);
  }
  const std::uint32_t interval = sensorPortHandler_readingInterval_ms(kPort);
  EXPECT_GE(interval, 19U);
  EXPECT_LT(interval, 500U);
}

// Until every handler publishes whole cycles the signal of a new reading
// stamps the record; the history follows the record whichever stamped it,
// and takes each reading once.
TEST_F(ReadingHistoryTest, TheHistoryFollowsTheRecordOnEitherPath) {
  publish(kPort, 5.0F);
  sensorPortHandler_signalReadingAvailable(kPort);
  const std::uint64_t sequence = sensorPortHandler_getSensorMeasurements(kPort).readingSequence;
  EXPECT_EQ(sensorPortHandler_readingMark(kPort).sequence, sequence);
  std::vector<SensorReadingEntry> out(8);
  SensorReadingCursor cursor;
  EXPECT_EQ(sensorPortHandler_readingsSince(kPort, &cursor, out, nullptr), sequence);
}

// A query that must answer a reading begun after it: the handler's next
// reading will do when its cycle began after the query, else it takes the
// one after, whose cycle began after the next was published.
TEST_F(ReadingHistoryTest, AReadingBegunAfterTheCommandIsTheNextOneOrTheOneAfter) {
  auto beginCycle = [](double at_ms) {
    std::lock_guard guard(sensorPortMeasureMutex[kPort]);
    sensorSerialHandlerData[kPort].start_time_ms = at_ms;
  };
  beginCycle(sensorPortHandler_cycleClock_ms());
  publish(kPort, 1.0F);
  struct Case {
    const char* name;
    bool cycleBeganAfterCommand;
    int readingsNeeded;
  };
  for (const Case& c : {Case{"under way", false, 2}, Case{"not begun yet", true, 1}}) {
    SCOPED_TRACE(c.name);
    if (!c.cycleBeganAfterCommand) beginCycle(sensorPortHandler_cycleClock_ms());
    std::this_thread::sleep_for(2ms);
    const double command = sensorPortHandler_cycleClock_ms();
    const SensorReadingMark mark = sensorPortHandler_readingMark(kPort);
    auto waiter = std::async(std::launch::async,
                             [=] { return sensorPortHandler_waitForReadingBegunAfter(kPort, mark, command, 10'000); });
    std::this_thread::sleep_for(2ms);
    if (c.cycleBeganAfterCommand) beginCycle(sensorPortHandler_cycleClock_ms());
    publish(kPort, 2.0F);
    if (c.readingsNeeded == 2) {
      EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << "the reading under way began before";
      beginCycle(sensorPortHandler_cycleClock_ms());
      publish(kPort, 3.0F);
    }
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), sensorReadingArrived);
  }
  // Without a cycle start (0) the second reading is needed.
  beginCycle(0.0);
  const SensorReadingMark mark = sensorPortHandler_readingMark(kPort);
  publish(kPort, 4.0F);
  EXPECT_EQ(sensorPortHandler_waitForReadingBegunAfter(kPort, mark, sensorPortHandler_cycleClock_ms(), 50),
            sensorReadingTimedOut);
  publish(kPort, 5.0F);
  EXPECT_EQ(sensorPortHandler_waitForReadingBegunAfter(kPort, mark, 0.0, 50), sensorReadingArrived);
}

}  // namespace
