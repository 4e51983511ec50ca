// What a power row, the match row and the sensor label show, without widgets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "power_display.h"
#include "power_format.h"
#include "ranges.h"

namespace {

// Quiet NaN, used to check that a missing number never counts as over range and that dBm
// conversion clamps it to the floor.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The over-range limit these tests expect is the rating times 1.2, so 250 W gives 300 W.
constexpr float kRated = 250.0F;  // a C60x rated for 250 W

// Each case starts in automatic mode at startRow, and row is where the range settles. For example,
// 1.5 W from row 5 moves down to row 4 and prints " 1.5000", while 1.9 W stays in row 5 with three
// decimals. Zero falls to row 0, which is shown in mW.
TEST(PowerFormatRow, AutoRangedWattRows) {
  struct Case {
    float power;
    std::uint32_t startRow;
    const char* text;
    const char* units;
    std::uint32_t row;
  } const cases[] = {
      {1.5F, 5, " 1.5000", "W", 4},
      {0.0015F, 5, " 1.5000", "mW", 0},
      {1.9F, 5, "  1.900", "W", 5},
      {100.0F, 7, " 100.00", "W", 6},
      {280.0F, 6, "  280.0", "W", 7},
      {0.0F, 7, " 0.0000", "mW", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    // The scale argument is {autoScale, scaleIndex}, the two fields of rfPowerScale read back at
    // the end of this document.
    const PowerRowView sut = PowerFormat_row(c.power, {true, c.startRow}, rfPower_W, kRated);
    EXPECT_STREQ(sut.text.data(), c.text);
    EXPECT_STREQ(sut.units.data(), c.units);
    EXPECT_EQ(sut.scale.scaleIndex, c.row);
    // scaleChanged is set exactly when the row moved, which is the caller's cue to store the new
    // row.
    EXPECT_EQ(sut.scaleChanged, c.row != c.startRow);
    EXPECT_TRUE(sut.showScale);
    EXPECT_FALSE(sut.overRange);
  }
}

// With automatic ranging off, 1.5 W stays in row 5 and keeps that row's three-decimal format,
// where automatic mode would step down to row 4.
TEST(PowerFormatRow, FixedRangeKeepsItsRowAndNeverAsksForAStore) {
  const PowerRowView sut = PowerFormat_row(1.5F, {false, 5}, rfPower_W, kRated);
  EXPECT_STREQ(sut.text.data(), "  1.500");
  EXPECT_EQ(sut.scale.scaleIndex, 5U);
  EXPECT_FALSE(sut.scaleChanged);
}

// In dBm mode, 1 W is 30 dBm and 1 mW is 0 dBm. Anything at or below -60 dBm, or not a positive
// number, prints the -60 floor. For example, 1e-12 W would be -90 dBm.
TEST(PowerFormatRow, DbmTextsAreClampedAndHideTheRangeButtons) {
  struct Case {
    float power;
    const char* text;
  } const cases[] = {
      {1.0F, "  30.00"},
      {0.001F, "   0.00"},
      {0.0F, " -60.00"},      // 10 log10(0) would print -inf
      {-0.0005F, " -60.00"},  // and a negative reading nan
      {1.0e-12F, " -60.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    const PowerRowView sut = PowerFormat_row(c.power, {true, 7}, rfPower_dBm, kRated);
    EXPECT_STREQ(sut.text.data(), c.text);
    EXPECT_STREQ(sut.units.data(), "dBm");
    EXPECT_FALSE(sut.showScale);
  }
  // convertTodBm clamps the infinities to plus or minus 60 and NaN to -60, but the +60 cap applies
  // only to infinity, as the next test shows.
  EXPECT_FLOAT_EQ(convertTodBm(kNaN), -60.0F);
  EXPECT_FLOAT_EQ(convertTodBm(std::numeric_limits<float>::infinity()), 60.0F);
  EXPECT_FLOAT_EQ(convertTodBm(-std::numeric_limits<float>::infinity()), -60.0F);
}

TEST(PowerFormatRow, DbmAboveOneKilowattIsNeverCut) {
  // A sensor rated for 10 kW, so that none of these is over range.
  struct Case {
    float power;
    const char* text;
  } const cases[] = {
      {1000.0F, "  60.00"},
      {1100.0F, "  60.41"},
      {2500.0F, "  63.98"},
      {10000.0F, "  70.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    const PowerRowView sut = PowerFormat_row(c.power, {true, 7}, rfPower_dBm, 10000.0F);
    EXPECT_FALSE(sut.overRange);
    EXPECT_STREQ(sut.text.data(), c.text);
  }
  // 1e7 W is 1e10 mW, which is 100 dBm with no upper clamp.
  EXPECT_NEAR(convertTodBm(1.0e7F), 100.0F, 1e-4F);
}

// Builds a reading with fixed, harmless powers, so the freshness cases differ only in timestamp
// and sequence.
SENSOR_MEASUREMENTS readingAt(std::uint32_t time_ms, std::uint64_t sequence) {
  SENSOR_MEASUREMENTS m;
  m.fwdPwrVal = 10.0F;
  m.rflPwrVal = 1.0F;
  m.readingTime_ms = time_ms;
  m.readingSequence = sequence;
  return m;
}

// A reading is fresh while now minus readingTime is at most 3000 ms. A sequence of 0 means no
// reading yet, whatever the timestamp. The age uses unsigned 32-bit subtraction, so a clock wrap
// still gives a small age.
TEST(PowerFormatFreshness, OnlyAReadingOfTheLastThreeSecondsIsShown) {
  struct Case {
    std::uint32_t readingTime;
    std::uint64_t sequence;
    std::uint32_t now;
    ReadingFreshness expected;
    const char* notice;
  } const cases[] = {
      {10000, 5, 10000, readingFresh, ""},
      {10000, 5, 13000, readingFresh, ""},  // 3 s exactly
      {10000, 5, 13001, readingStale, "No reading from the sensor"},
      {10000, 5, 70000, readingStale, "No reading from the sensor"},
      {0, 0, 100, readingNotYet, "Waiting for the first reading"},  // a sensor just attached
      {10000, 0, 10000, readingNotYet, "Waiting for the first reading"},
      {0xFFFFFF00U, 9, 0x00000100U, readingFresh, ""},  // across the clock's wrap: 512 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.readingTime << " #" << c.sequence << " at " << c.now);
    const ReadingFreshness sut = PowerFormat_freshness(readingAt(c.readingTime, c.sequence), c.now);
    EXPECT_EQ(sut, c.expected);
    // Only the two not-fresh states have a notice. A fresh reading gets an empty string, never
    // null.
    EXPECT_STREQ(PowerFormat_noReadingNotice(sut), c.notice);
  }
}

// An over-range row replaces the number with "  Range" but keeps the row's units and range
// buttons.
TEST(PowerFormatRow, OverRangeShowsRangeInsteadOfTheNumber) {
  // Manual row 3 (full scale 1.999949 W, shown in mW) with 2.5 W.
  const PowerRowView manual = PowerFormat_row(2.5F, {false, 3}, rfPower_W, kRated);
  EXPECT_TRUE(manual.overRange);
  EXPECT_STREQ(manual.text.data(), "  Range");
  EXPECT_STREQ(manual.units.data(), "mW");
  EXPECT_TRUE(manual.showScale);
  // Above the sensor's rating x 1.2 in dBm mode.
  const PowerRowView dBm = PowerFormat_row(301.0F, {true, 7}, rfPower_dBm, kRated);
  EXPECT_TRUE(dBm.overRange);
  EXPECT_STREQ(dBm.units.data(), "dBm");
  EXPECT_FALSE(dBm.showScale);
  // In automatic mode the same 300 W limit applies to watts, so 299 W is in range.
  EXPECT_FALSE(PowerFormat_row(299.0F, {true, 7}, rfPower_W, kRated).overRange);
  // A NaN reading is never reported as over range.
  EXPECT_FALSE(PowerFormat_isOverRange(kRated, kNaN, {true, 7}, rfPower_W));
}

// Automatic mode and dBm mode use only the rating times 1.2. A manual watt row is also bounded by
// its full scale, so row 5 gives min(300, 19.999491).
TEST(PowerFormatRow, LimitIsTheSmallerOfRatingAndFullScale) {
  EXPECT_FLOAT_EQ(PowerFormat_maxPowerForRange(kRated, {true, 0}, rfPower_W), 300.0F);
  EXPECT_FLOAT_EQ(PowerFormat_maxPowerForRange(kRated, {false, 5}, rfPower_W), 19.999491F);
  EXPECT_FLOAT_EQ(PowerFormat_maxPowerForRange(kRated, {false, 5}, rfPower_dBm), 300.0F);
  // A rating not known yet counts as an unidentified sensor's.
  EXPECT_FLOAT_EQ(PowerFormat_maxPowerForRange(0.0F, {true, 0}, rfPower_dBm), kUnidentifiedMaxPower * 1.2F);
  EXPECT_FLOAT_EQ(PowerFormat_maxPowerForRange(kNaN, {true, 0}, rfPower_dBm), kUnidentifiedMaxPower * 1.2F);
  // A stored index past the table reads the top row's full scale, not past it.
  EXPECT_FLOAT_EQ(PowerFormat_maxPowerForRange(1.0e6F, {false, 99}, rfPower_W), 199994.9F);
}

// rho is sqrt(R/F), VSWR is (1+rho)/(1-rho) and RL is 20 log10(rho). For F=100 and R=1, rho is
// 0.1, VSWR is 1.1/0.9 = 1.22 and RL is -20 dB. An unusable forward reading (zero, negative or
// NaN) or R > F gives the worst case: rho 1, VSWR capped at 199 and RL 0. A negative or NaN
// reflected reading gives a perfect match, with RL at its -99.99 floor.
TEST(PowerFormatMatch, FiguresForEveryType) {
  struct Case {
    float forward;
    float reflected;
    const char* vswr;
    const char* rl;
    const char* rho;
  } const cases[] = {
      {100.0F, 1.0F, "   1.22", " -20.00", "  0.100"},
      {100.0F, 0.0F, "   1.00", " -99.99", "  0.000"},    // perfect match
      {100.0F, 100.0F, " 199.00", "   0.00", "  1.000"},  // total reflection
      {0.0F, 0.0F, " 199.00", "   0.00", "  1.000"},
      {10.0F, 20.0F, " 199.00", "   0.00", "  1.000"},    // noise: R > F
      {100.0F, -0.5F, "   1.00", " -99.99", "  0.000"},   // negative reflected reading
      {-1.0F, 0.5F, " 199.00", "   0.00", "  1.000"},
      {kNaN, 1.0F, " 199.00", "   0.00", "  1.000"},
      {100.0F, kNaN, "   1.00", " -99.99", "  0.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "F " << c.forward << " R " << c.reflected);
    const MatchView vswr = PowerFormat_match(c.forward, c.reflected, rfMatch_VSWR);
    const MatchView rl = PowerFormat_match(c.forward, c.reflected, rfMatch_RL);
    const MatchView rho = PowerFormat_match(c.forward, c.reflected, rfMatch_RflCoeff);
    EXPECT_STREQ(vswr.text.data(), c.vswr);
    EXPECT_STREQ(rl.text.data(), c.rl);
    EXPECT_STREQ(rho.text.data(), c.rho);
    EXPECT_STREQ(vswr.title, "VSWR:");
    EXPECT_STREQ(rl.title, "RL:");
    EXPECT_STREQ(rl.units, "dB");
    EXPECT_STREQ(rho.title, "RHO:");
    // Whatever the inputs, the coefficient stays inside [0, 1].
    const float coefficient = PowerFormat_reflectionCoefficient(c.forward, c.reflected);
    EXPECT_GE(coefficient, 0.0F);
    EXPECT_LE(coefficient, 1.0F);
  }
}

// length is the buffer size including the terminator. "C602: 12345678" is 14 characters for length
// 15, and "Critical" is 8 characters for length 9. A model is cut to 19 characters even when the
// buffer has room. An empty model takes a default family name chosen by the serial flag. A
// non-positive length yields an empty string.
TEST(PowerFormatSensorLabel, StatesModelsAndShortBuffers) {
  struct Case {
    SensorStatus status;
    bool serial;
    const char* model;
    const char* number;
    int length;
    const char* expected;
  } const cases[] = {
      {isReady, true, "C602A100", "12345678", 30, "C602A100: 12345678"},
      {isReady, true, "", "12345678", 30, "C60x: 12345678"},
      {isReady, false, "", "87654321", 30, "P80x: 87654321"},
      {isReady, true, "A-VERY-LONG-MODEL-NAME-X", "1", 30, "A-VERY-LONG-MODEL-N: 1"},
      {isReady, true, "C602A100", "12345678", 15, "C602: 12345678"},
      // Shorter than the serial number and its separator: no underflow.
      {isReady, true, "C602A100", "12345678", 5, ": 12"},
      {isReady, true, "C602A100", "12345678", 1, ""},
      {isReady, true, "C602A100", "12345678", 0, ""},
      {isReady, true, "C602A100", "12345678", -4, ""},
      {notReady, true, "C602A100", "1", 30, "Connecting..."},
      {hasFatalError, false, "", "", 30, "Critical Sensor Error..."},
      {hasFatalError, false, "", "", 9, "Critical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " length " << c.length);
    EXPECT_EQ(PowerFormat_sensorLabel(c.status, c.serial, c.model, c.number, c.length), c.expected);
  }
}

// The description is capped: a 300-character port name still gives at most 191 characters.
TEST(NoConnectionTexts, NameTheSensorKindFromThePort) {
  EXPECT_EQ(NoConnection_noConnectTexts().title, "No Sensor Detected");
  const NoConnectionTexts serial = NoConnection_connectingTexts("Serial 1");
  EXPECT_EQ(serial.title, "Connecting...");
  EXPECT_EQ(serial.description, "A Precision CW sensor on port Serial 1 is powering on and initializing. Please wait.");
  const NoConnectionTexts usb = NoConnection_sensorErrorTexts("USB 2");
  EXPECT_EQ(usb.title, "Critical Sensor Error");
  EXPECT_EQ(usb.description.rfind("A critical error occured in the Precision CW & Pulse sensor on port USB 2.\n", 0), 0U);
  EXPECT_LE(NoConnection_connectingTexts(std::string(300, 'x')).description.size(), 191U);
}

// Every page names its sensor and port and ends with its whole last sentence,
// for every port name the display channels use.
TEST(NoConnectionTexts, ArriveWholeForEveryPort) {
  // The serial ports name one sensor kind. USB ports, and any other port name, name the other.
  struct Case {
    const char* port;
    const char* kind;
  } const cases[] = {{"Serial1", "Precision CW"}, {"Serial2", "Precision CW"}, {"USB1", "Precision CW & Pulse"},
                     {"USB2", "Precision CW & Pulse"}, {"Unknown port", "Precision CW & Pulse"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(NoConnection_connectingTexts(c.port).description,
              std::string("A ") + c.kind + " sensor on port " + c.port + " is powering on and initializing. Please wait.");
    EXPECT_EQ(NoConnection_sensorErrorTexts(c.port).description,
              std::string("A critical error occured in the ") + c.kind + " sensor on port " + c.port +
                  ".\nTry disconnecting and reconnecting the sensor or contact Talvek.");
  }
}

}  // namespace

namespace {

// The over-range test through a port's record: the rating the port's sensor
// reported, and an unidentified sensor's for a port without one.
TEST(PowerDisplayOverRange, UsesThePortsRating) {
  {
    // Hold the port's info mutex while writing its identity. Index 1 of sensorSerialHandlerData is
    // the record that Serial2 reads here.
    std::lock_guard guard(sensorPortInfoMutex[sensorPort_Serial2]);
    sensorSerialHandlerData[1].sensorIdentity.sensorPower = {0.001F, 250.0F};
  }
  // Rating 250 W gives 300 W. Exactly 300 W counts as over range, and 299 W does not.
  EXPECT_FLOAT_EQ(gtkPowerDisplay_getMaxPowerForRange(sensorPort_Serial2, {true, 7}, rfPower_dBm), 300.0F);
  EXPECT_TRUE(gtkPowerDisplay_isOverRange(sensorPort_Serial2, 300.0F, {true, 7}, rfPower_dBm));
  EXPECT_FALSE(gtkPowerDisplay_isOverRange(sensorPort_Serial2, 299.0F, {true, 7}, rfPower_dBm));
  // Manual watt row 5 caps at its 19.999 W full scale, below the 300 W rating limit.
  EXPECT_TRUE(gtkPowerDisplay_isOverRange(sensorPort_Serial2, 25.0F, {false, 5}, rfPower_W));
  // No such port: no rating known.
  EXPECT_FALSE(gtkPowerDisplay_isOverRange(9, 1000.0F, {true, 7}, rfPower_W));
}

}  // namespace
