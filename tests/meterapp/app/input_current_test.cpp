// The charger's input current limit against the simulator's charger files: a
// charger that does not take the limit is reported once when that starts and
// once when it ends, however many 5 s passes it lasts.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "battery_monitor.h"
#include "device_fixtures.h"
#include "i2c_lock.h"
#include "meter_loops.h"
#include "simulator.h"

namespace {

using test_support::ScratchRoot;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class InputCurrentTest : public ::testing::Test {
 protected:
  InputCurrentTest() : sim(SimOptions{root.path().string(), false, 5}) {}
  ~InputCurrentTest() override { disableBatteryMonitor(); }
  void control(const std::string& line) { ASSERT_EQ(sim.control(line).substr(0, 2), "OK") << line; }
  void passes(int count) {
    for (int i = 0; i < count; ++i) {
      std::lock_guard guard(i2cMutex);
      InputCurrentSupervisor_step(&sut);
    }
  }

  ScratchRoot root;
  Simulator sim;
  InputCurrentSupervisor sut;
};

TEST_F(InputCurrentTest, AChargerThatDoesNotTakeTheLimitIsReportedOnceWhenItStartsAndOnceWhenItEnds) {
  // A failed driver: the charger's limit file is missing from the start, and
  // for twenty passes (100 s).
  control("battery remove inputCurrentLimit_raw");
  {
    std::lock_guard guard(i2cMutex);
    initBatteryMonitor();
  }
  passes(20);
  std::string messages = root.messages();
  EXPECT_EQ(occurrences(messages, "USER_WARNING:  input current limit is 0; should be 39"), 1U) << messages;
  EXPECT_EQ(occurrences(messages, "input current limit"), 1U) << messages;

  // It is back: said once, and then nothing more.
  control("battery write inputCurrentLimit_raw 0");
  passes(5);
  messages = root.messages();
  EXPECT_EQ(occurrences(messages, "USER_WARNING:  input current limit is 39 again, as it should be"), 1U) << messages;
  EXPECT_EQ(occurrences(messages, "input current limit"), 2U) << messages;
}

}  // namespace
