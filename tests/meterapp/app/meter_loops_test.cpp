/*
 * Exercises the pure decision functions behind the meter's background loops. Each test feeds
 * numbers straight in and compares the result, with no threads or hardware: the charger
 * input-current limit, the critical-battery supervisor, the battery indicator's picture, label and
 * description, and the graph sampler. The supervisor and sampler tests thread one object through
 * successive calls, so the order of the steps in each table matters.
 */
#include "meter_loops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "battery_monitor.h"
#include "display_update.h"

namespace {

TEST(BatterySupervisor, InputCurrentLimitFollowsTheTemperature) {
  struct Case {
    float temperature;
    int limit;
  } const cases[] = {{20.0F, 39}, {45.0F, 39}, {45.4F, 39}, {45.6F, 38}, {50.4F, 34},
                     {50.5F, 33}, {84.0F, 0},  {90.0F, 0},  {-10.0F, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temperature);
    EXPECT_EQ(BatterySupervisor_inputCurrentLimitFor(c.temperature), c.limit);
  }
}

TEST(BatterySupervisor, CriticalBatteryWarnsThenShutsDownAfter25Seconds) {
  BatterySupervisor sut;
  // Level 2, or level 1 while charging, raises nothing. Level 1 without charging at t=1000 opens
  // the warning. At t=26000 (25 s later) still nothing; at 26001 with level 0 the shutdown is
  // asked for, once. After that, steps do nothing.
  EXPECT_EQ(BatterySupervisor_step(&sut, 2, BATT_NOT_CHARGING, 1000), batteryActionNone);
  EXPECT_EQ(BatterySupervisor_step(&sut, 1, BATT_CHARGING_ACCUM, 1000), batteryActionNone);
  EXPECT_EQ(BatterySupervisor_step(&sut, 1, BATT_NOT_CHARGING, 1000), batteryActionShowWarning);
  EXPECT_EQ(sut.state, shutdownWarning);
  EXPECT_EQ(BatterySupervisor_step(&sut, 1, BATT_NOT_CHARGING, 26000), batteryActionNone);
  EXPECT_EQ(BatterySupervisor_step(&sut, 0, BATT_NOT_CHARGING, 26001), batteryActionShutDown);
  EXPECT_EQ(sut.state, shutdownShuttingDown);
  EXPECT_EQ(BatterySupervisor_step(&sut, 0, BATT_NOT_CHARGING, 90000), batteryActionNone);
}

TEST(BatterySupervisor, ChargerWithinTheWarningClosesItAndNothingElseHappens) {
  BatterySupervisor sut;
  // The warning starts 4096 ms before the 32-bit millisecond clock wraps. The step at 5000 is
  // therefore about 9.1 s later, and the charger arriving inside the warning just closes it.
  ASSERT_EQ(BatterySupervisor_step(&sut, 1, BATT_NOT_CHARGING, 0xFFFFF000U), batteryActionShowWarning);
  EXPECT_EQ(BatterySupervisor_step(&sut, 1, BATT_CHARGING_VOLTAGE, 5000), batteryActionCloseWarning);
  EXPECT_EQ(sut.state, shutdownIdle);
  EXPECT_EQ(BatterySupervisor_step(&sut, 1, BATT_CHARGING_VOLTAGE, 90000), batteryActionNone);
}

TEST(BatteryIndicator, PictureLabelAndDescriptionPerState) {
  struct Case {
    const char* name;
    bool hasBattery;
    bool present;
    int state;
    int percent;
    BatteryPicture picture;
    const char* label;  // nullptr: no label
    bool red;
    const char* description;  // the picture's accessible name
  } const cases[] = {
      {"mains model", false, true, BATT_NOT_CHARGING, 50, batteryPicturePlug, nullptr, false, "On mains power"},
      {"battery not present", true, false, BATT_NOT_CHARGING, 50, batteryPictureNotPresent, nullptr, false,
       "No battery"},
      {"fully charged", true, true, BATT_FULLY_CHARGED, 37, batteryPicturePlug, "100%", false,
       "Battery full, on mains power"},
      {"charging, voltage", true, true, BATT_CHARGING_VOLTAGE, 37, batteryPictureCharging, "---%", false,
       "Battery charging"},
      {"charging, accumulated", true, true, BATT_CHARGING_ACCUM, 42, batteryPictureCharging, "42%", false,
       "Battery charging, 42 %"},
      {"76 %", true, true, BATT_NOT_CHARGING, 76, batteryPicture100, "76%", false, "Battery 76 %"},
      {"75 %", true, true, BATT_NOT_CHARGING, 75, batteryPicture75, "75%", false, "Battery 75 %"},
      {"51 %", true, true, BATT_NOT_CHARGING, 51, batteryPicture75, "51%", false, "Battery 51 %"},
      {"50 %", true, true, BATT_NOT_CHARGING, 50, batteryPicture50, "50%", false, "Battery 50 %"},
      {"26 %", true, true, BATT_NOT_CHARGING, 26, batteryPicture50, "26%", false, "Battery 26 %"},
      {"25 %", true, true, BATT_NOT_CHARGING, 25, batteryPicture25, "25%", false, "Battery 25 %"},
      {"6 %", true, true, BATT_NOT_CHARGING, 6, batteryPicture25, "6%", false, "Battery 6 %"},
      {"5 %", true, true, BATT_NOT_CHARGING, 5, batteryPicture5, "5%", true, "Battery low, 5 %"},
      {"percentage out of range", true, true, BATT_NOT_CHARGING, 101, batteryPicture100, nullptr, false, "Battery"},
      {"battery missing state", true, true, BATT_MISSING, 50, batteryPictureNone, nullptr, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One call maps (model has a battery, battery present, charge state, percent) to a view. Only
    // the 5 % row turns the label red. Out-of-range percent and the missing state show no label.
    const BatteryIndicatorView view = BatteryIndicator_select(c.hasBattery, c.present, c.state, c.percent);
    EXPECT_EQ(view.picture, c.picture);
    EXPECT_EQ(view.showLabel, c.label != nullptr);
    if (c.label != nullptr) {
      EXPECT_EQ(view.label, c.label);
      EXPECT_EQ(view.labelRed, c.red);
    }
    EXPECT_EQ(view.description, c.description);
  }
}

}  // namespace

namespace {

SENSOR_MEASUREMENTS readingAt(std::uint32_t time_ms, float forward, float reflected) {
  SENSOR_MEASUREMENTS m;
  m.fwdPwrVal = forward;
  m.rflPwrVal = reflected;
  m.readingTime_ms = time_ms;
  m.readingSequence = 1;
  return m;
}

// The graph sampler, one second at a time: a sensor that stops answering
// leaves gaps, never its last value again, and the trace resumes with the
// next fresh reading.
TEST(GraphSampler, AStaleSecondIsAGapNeverTheFrozenValue) {
  auto store = std::make_unique<CGraphData>();
  CGraphData_create(store.get(), 2);
  const SENSOR_STATUS readyStatus{isReady, {}};
  const SENSOR_STATUS restarting{notReady, {}};
  struct Step {
    SENSOR_STATUS status;
    SENSOR_MEASUREMENTS m;
    bool reflected;
    std::uint32_t now;
    bool sampled;
    float stored;  // NaN: a gap
  } const steps[] = {
      {readyStatus, readingAt(1000, 5.0F, 0.5F), false, 1000, true, 5.0F},
      {readyStatus, readingAt(2000, 6.0F, 0.6F), true, 2000, true, 0.6F},   // reflected mode
      {readyStatus, readingAt(2000, 6.0F, 0.6F), false, 5000, true, 6.0F},  // 3 s old: still fresh
      {readyStatus, readingAt(2000, 6.0F, 0.6F), false, 5001, false, NAN},  // the sensor went silent
      {readyStatus, readingAt(2000, 6.0F, 0.6F), false, 6001, false, NAN},
      {restarting, readingAt(7000, 7.0F, 0.7F), false, 7001, false, NAN},   // restarting
      {readyStatus, readingAt(8000, NAN, 0.7F), false, 8001, false, NAN},   // no forward value
      {readyStatus, readingAt(9000, 8.0F, 0.8F), false, 9001, true, 8.0F},  // readings resume
  };
  std::uint32_t count = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(GraphSampler_record(store.get(), s.status, s.m, s.reflected, s.now), s.sampled);
    // Every call appends one raw item, sampled or not, so a gap is stored as NaN rather than
    // skipped.
    ASSERT_EQ(CGraphData_getCount(store.get(), RawData), ++count);
    const float stored = CGraphData_getRawItem(store.get(), count - 1).power;
    if (std::isnan(s.stored)) {
      EXPECT_TRUE(std::isnan(stored)) << stored;
    } else {
      EXPECT_FLOAT_EQ(stored, s.stored);
    }
  }
}

TEST(GraphSampler, AHistoryDoesNotBeginWithGaps) {
  auto store = std::make_unique<CGraphData>();
  CGraphData_create(store.get(), 2);
  SENSOR_MEASUREMENTS attached;  // no reading since the sensor was attached
  // Before the first fresh reading nothing is appended at all, neither when ready nor when
  // restarting. Gaps are only recorded after the history has begun.
  EXPECT_FALSE(GraphSampler_record(store.get(), {isReady, {}}, attached, false, 1000));
  EXPECT_FALSE(GraphSampler_record(store.get(), {notReady, {}}, attached, false, 2000));
  EXPECT_EQ(CGraphData_getCount(store.get(), RawData), 0U);
}

}  // namespace
