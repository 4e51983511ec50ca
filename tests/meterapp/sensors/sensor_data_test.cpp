/*
 * Tests for the per-port sensor records: readings, status text, configuration, connection flag,
 * identity and power limits, each read and written through the sensorPortHandler functions by port
 * number. The USB slots in sensorUsbHandlerData are also written directly, under the per-port
 * config or info mutex, to set up states the setters cannot reach. The fixture's TearDown brings
 * every port and USB slot back to the empty state before the next test. Tests that give a slot a
 * nonzero descriptor or turn pulse mode on restore both themselves, because TearDown touches
 * neither.
 */
#include "sensor_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <thread>

#include "configuration.h"
#include "simple_timer.h"
#include "text_field.h"

namespace {

// Puts every port back into the state of a port that never saw a sensor.
class SensorDataTest : public ::testing::Test {
 protected:
  // Each port goes through the public reset, status and connection setters, so its state matches
  // what PortsWithoutSensorReadTheDefaults expects. The USB slots get their configuration,
  // newConfig, isInitialized and portState cleared directly, because these tests also write those
  // fields directly.
  void TearDown() override {
    for (int port = 0; port < kSensorPortCount; ++port) {
      sensorPortHandler_resetSensorInformation(port);
      sensorPortHandler_setSensorStatus(port, notReady, "");
      sensorPortHandler_setIsConnected(port, false);
    }
    for (std::size_t i = 0; i < sensorUsbHandlerData.size(); ++i) {
      auto& usb = sensorUsbHandlerData[i];
      // Slot i of sensorUsbHandlerData belongs to port sensorPort_USB1 + i, so it is guarded by
      // that port's entry in sensorPortConfigMutex.
      std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1 + i]);
      usb.sensorConfigs = SENSOR_CONFIGS{};
      usb.newConfig = false;
      usb.isInitialized = false;
      // Leaving the port disconnected is what lets ResendMarksOnlyConnectedUsbPorts expect its
      // first resend to do nothing.
      usb.usbPort.portState = sensorPortDisconnected;
    }
  }
};

// The empty reading: the four scalar readings are NaN ("no value"), while battery, timing, gate
// and per-state statistics and the three status words are zero.
void expectDefaultMeasurement(const SENSOR_MEASUREMENTS& m) {
  EXPECT_TRUE(std::isnan(m.fwdPwrVal));
  EXPECT_TRUE(std::isnan(m.rflPwrVal));
  EXPECT_TRUE(std::isnan(m.freqVal));
  EXPECT_TRUE(std::isnan(m.temperatureVal));
  const float zeros[] = {m.batteryVal, m.prdVal, m.prfVal, m.widthVal, m.dutyCycleVal, m.gateMean, m.gateMax, m.gateMin};
  for (float z : zeros) EXPECT_EQ(z, 0.0F);
  for (const auto& s : m.pulseStates) {
    EXPECT_EQ(s.min, 0.0F);
    EXPECT_EQ(s.max, 0.0F);
    EXPECT_EQ(s.mean, 0.0F);
  }
  EXPECT_EQ(m.statusByte, 0);
  EXPECT_EQ(m.systemError, 0);
  EXPECT_EQ(m.questionable, 0);
}

// The empty configuration: all three auto flags on, trigger slope 1, no capability, no
// triggered-gates model, every value zero and every pulse state disabled.
void expectNoSensorConfig(const SENSOR_CONFIGS& c) {
  EXPECT_TRUE(c.bAutoFrequency);
  EXPECT_TRUE(c.bAutoPeriod);
  EXPECT_TRUE(c.bAutoTriggerLevel);
  EXPECT_EQ(c.trigSlope, 1);
  EXPECT_FALSE(c.bSupportsAutoPeriod || c.bSupportsAutoTiggerLevel || c.bSupportsTriggeredGates);
  EXPECT_FALSE(c.bModelIsTriggeredGates);
  EXPECT_EQ(c.freqVal, 0.0F);
  EXPECT_EQ(c.prdVal, 0.0F);
  EXPECT_EQ(c.trigLevelVal, 0.0F);
  EXPECT_EQ(c.trigDelayVal, 0.0F);
  EXPECT_EQ(c.numStates, 0);
  EXPECT_EQ(c.gateBegin, 0.0F);
  EXPECT_EQ(c.gateEnd, 0.0F);
  for (const auto& s : c.pulseStates) {
    EXPECT_FALSE(s.bEnabled);
    EXPECT_EQ(s.begin, 0.0F);
    EXPECT_EQ(s.end, 0.0F);
  }
}

// Ports 4, 7 and -1 are outside the port range and read the same defaults as a valid port that
// never held a sensor, so callers need no range check before reading.
TEST_F(SensorDataTest, PortsWithoutSensorReadTheDefaults) {
  for (int port : {0, 1, 2, 3, 4, 7, -1}) {
    SCOPED_TRACE(port);
    expectDefaultMeasurement(sensorPortHandler_getSensorMeasurements(port));
    const SENSOR_STATUS status = sensorPortHandler_getSensorStatus(port);
    EXPECT_EQ(status.status, notReady);
    EXPECT_EQ(TextField_view(status.errorString), "");
    expectNoSensorConfig(sensorPortHandler_getSensorConfigs(port));
    EXPECT_FALSE(sensorPortHandler_getIsConnected(port));
    EXPECT_FALSE(sensorPortHandler_getIsInitialized(port));
    const SENSOR_INFORMATION_DATA info = sensorPortHandler_getSensorInformation(port);
    EXPECT_EQ(TextField_view(info.sensorIdentity.sensorModel), "");
    EXPECT_EQ(TextField_view(info.serialNumber), "");
  }
}

// The power limits are the one place where an invalid port differs from an empty valid one. A
// valid port without identity reports 0 to 199990, and an invalid port reports NaN for both
// limits.
TEST_F(SensorDataTest, PowerLimitsOfUnidentifiedAndInvalidPorts) {
  for (int port = 0; port < kSensorPortCount; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(sensorPortHandler_getSensorMaxPower(port), 199990.0F);
    EXPECT_EQ(sensorPortHandler_getSensorMinPower(port), 0.0F);
  }
  for (int port : {4, 7, 255, -1}) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(std::isnan(sensorPortHandler_getSensorMaxPower(port)));
    EXPECT_TRUE(std::isnan(sensorPortHandler_getSensorMinPower(port)));
  }
}

// Serial2 stores a full record, but its getter passes on only the scalar readings. Pulse and gate
// statistics and the status words come back as zero.
TEST_F(SensorDataTest, SerialGetterCopiesOnlyTheScalarReadings) {
  SENSOR_MEASUREMENTS stored;
  stored.fwdPwrVal = 12.5F;
  stored.rflPwrVal = 0.25F;
  stored.freqVal = 915.0F;
  stored.temperatureVal = 24.0F;
  stored.dutyCycleVal = 0.5F;
  stored.pulseStates[0] = {1.0F, 2.0F, 1.5F};
  stored.gateMean = 3.0F;
  stored.statusByte = 0x44;
  stored.questionable = 0x200;
  SensorPortHandler_setSimulatedMeasurements(sensorPort_Serial2, stored);

  const SENSOR_MEASUREMENTS got = sensorPortHandler_getSensorMeasurements(sensorPort_Serial2);
  EXPECT_EQ(got.fwdPwrVal, 12.5F);
  EXPECT_EQ(got.rflPwrVal, 0.25F);
  EXPECT_EQ(got.freqVal, 915.0F);
  EXPECT_EQ(got.temperatureVal, 24.0F);
  EXPECT_EQ(got.dutyCycleVal, 0.5F);
  EXPECT_EQ(got.pulseStates[0].mean, 0.0F);  // pulse values belong to USB sensors
  EXPECT_EQ(got.gateMean, 0.0F);
  EXPECT_EQ(got.statusByte, 0);  // acquisition-internal fields never leave
  EXPECT_EQ(got.questionable, 0);
  // The other serial port is untouched.
  EXPECT_TRUE(std::isnan(sensorPortHandler_getSensorMeasurements(sensorPort_Serial1).fwdPwrVal));
}

// The USB getter filters pulse statistics by the pulse states enabled in the slot's configuration
// at read time. Gate statistics pass through unfiltered.
TEST_F(SensorDataTest, UsbGetterReturnsStatisticsOfEnabledStatesOnly) {
  SENSOR_CONFIGS configs;
  configs.pulseStates[1].bEnabled = true;
  configs.pulseStates[3].bEnabled = true;
  {
    std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1]);
    sensorUsbHandlerData[0].sensorConfigs = configs;
  }
  SENSOR_MEASUREMENTS stored;
  stored.fwdPwrVal = 2.0F;
  for (int i = 0; i < kPulseStateCount; ++i) {
    const auto f = static_cast<float>(i + 1);
    // Each state holds {min, max, mean} = {f, 10f, 5f} with f = i + 1. Enabled state 1 (f = 2)
    // therefore reads max 20, and enabled state 3 (f = 4) reads min 4.
    stored.pulseStates[static_cast<std::size_t>(i)] = {f, 10 * f, 5 * f};
  }
  stored.gateMean = 7.0F;
  stored.gateMax = 8.0F;
  stored.gateMin = 6.0F;
  SensorPortHandler_setSimulatedMeasurements(sensorPort_USB1, stored);

  const SENSOR_MEASUREMENTS got = sensorPortHandler_getSensorMeasurements(sensorPort_USB1);
  EXPECT_EQ(got.fwdPwrVal, 2.0F);
  EXPECT_EQ(got.pulseStates[0].max, 0.0F);
  EXPECT_EQ(got.pulseStates[1].max, 20.0F);
  EXPECT_EQ(got.pulseStates[2].mean, 0.0F);
  EXPECT_EQ(got.pulseStates[3].min, 4.0F);
  EXPECT_EQ(got.gateMean, 7.0F);
  EXPECT_EQ(got.gateMax, 8.0F);
  EXPECT_EQ(got.gateMin, 6.0F);

  // Re-enabling a state later must not bring back its stale statistics.
  configs.pulseStates[0].bEnabled = true;
  {
    std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1]);
    sensorUsbHandlerData[0].sensorConfigs = configs;
  }
  // State 0 was stored with max 10 while it was disabled. Enabling it afterwards still reads 0, so
  // values filtered out at publication are not kept for later.
  EXPECT_EQ(sensorPortHandler_getSensorMeasurements(sensorPort_USB1).pulseStates[0].max, 0.0F);
}

// The identity is written directly under the info mutex of USB2. Reset must then clear identity,
// serial number, power limits and readings together.
TEST_F(SensorDataTest, ResetStartsANewAttachment) {
  {
    std::lock_guard guard(sensorPortInfoMutex[sensorPort_USB2]);
    auto& h = sensorUsbHandlerData[1];
    TextField_copy(h.sensorIdentity.sensorModel, "P804");
    // The pair is {min, max}, so the max-power getter reads 500 until the reset brings back
    // 199990.
    h.sensorIdentity.sensorPower = {0.001F, 500.0F};
    TextField_copy(h.serialNumber, "12345678");
  }
  SENSOR_MEASUREMENTS stored;
  stored.fwdPwrVal = 3.0F;
  SensorPortHandler_setSimulatedMeasurements(sensorPort_USB2, stored);
  EXPECT_EQ(sensorPortHandler_getSensorMaxPower(sensorPort_USB2), 500.0F);
  const auto info = sensorPortHandler_getSensorInformation(sensorPort_USB2);
  EXPECT_EQ(TextField_view(info.sensorIdentity.sensorModel), "P804");
  EXPECT_EQ(TextField_view(info.serialNumber), "12345678");

  sensorPortHandler_resetSensorInformation(sensorPort_USB2);
  EXPECT_EQ(sensorPortHandler_getSensorMaxPower(sensorPort_USB2), 199990.0F);
  EXPECT_EQ(sensorPortHandler_getSensorMinPower(sensorPort_USB2), 0.0F);
  const auto cleared = sensorPortHandler_getSensorInformation(sensorPort_USB2);
  EXPECT_EQ(TextField_view(cleared.sensorIdentity.sensorModel), "");
  EXPECT_EQ(TextField_view(cleared.serialNumber), "");
  expectDefaultMeasurement(sensorPortHandler_getSensorMeasurements(sensorPort_USB2));
}

// The error text is cut to its first 31 characters, "a fatal error text that is much", and stays
// terminated. Port 4 is invalid and reads notReady.
TEST_F(SensorDataTest, StatusTextIsBoundedAndTerminated) {
  sensorPortHandler_setSensorStatus(sensorPort_Serial1, hasFatalError,
                                    "a fatal error text that is much longer than thirty-one characters");
  const SENSOR_STATUS status = sensorPortHandler_getSensorStatus(sensorPort_Serial1);
  EXPECT_EQ(status.status, hasFatalError);
  EXPECT_EQ(TextField_view(status.errorString), "a fatal error text that is much");
  EXPECT_EQ(sensorPortHandler_getSensorStatus(4).status, notReady);
}

// Setting port 9 is ignored. Only USB2 reads connected, and port 9 still reads false.
TEST_F(SensorDataTest, ConnectionFlagIsPerPortAndIgnoresInvalidPorts) {
  sensorPortHandler_setIsConnected(sensorPort_USB2, true);
  sensorPortHandler_setIsConnected(9, true);
  for (int port = 0; port < kSensorPortCount; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(sensorPortHandler_getIsConnected(port), port == sensorPort_USB2);
  }
  EXPECT_FALSE(sensorPortHandler_getIsConnected(9));
}

// Pulse mode stays off, as TearDown and the other tests leave it. A request to an identified,
// connected port with a nonzero descriptor is therefore stored with the single message "Stored,
// applied in pulse mode", and newConfig is raised so it is sent later.
TEST_F(SensorDataTest, WrittenConfigurationKeepsCapabilitiesAndForcesAutoPeriodOffInGatedModel) {
  auto& handler = sensorUsbHandlerData[0];
  {
    std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1]);
    handler.sensorConfigs.bSupportsAutoPeriod = handler.sensorConfigs.bSupportsAutoTiggerLevel =
        handler.sensorConfigs.bSupportsTriggeredGates = true;
  }
  // An identified sensor in CW mode: the request is stored for pulse mode.
  handler.isInitialized = true;
  // The descriptor must be nonzero: in the next test, a slot with descriptor 0 is answered "Sensor
  // is not ready".
  handler.usbPort.fd = 99;  // never used: nothing is sent in CW mode
  sensorPortHandler_setIsConnected(sensorPort_USB1, true);
  SENSOR_CONFIGS request;
  request.bModelIsTriggeredGates = true;
  request.bAutoPeriod = true;
  // Capability flags in a request are ignored. The slot's true value survives, as checked below.
  request.bSupportsAutoPeriod = false;  // a caller cannot change capabilities
  request.freqVal = 2.4e9F;
  request.numStates = 2;
  request.pulseStates[1] = {true, 1e-6F, 2e-6F};

  const USBTMC_PARAM_ERRORS errors = sensorPortHandler_setSensorConfigs(sensorPort_USB1, request);
  ASSERT_EQ(errors.count, 1);
  EXPECT_EQ(TextField_view(errors.errors[0]), "Stored, applied in pulse mode");

  const SENSOR_CONFIGS got = sensorPortHandler_getSensorConfigs(sensorPort_USB1);
  // With the triggered-gates model requested, bAutoPeriod is stored as false even though the
  // request asked for true.
  EXPECT_FALSE(got.bAutoPeriod);
  EXPECT_TRUE(got.bModelIsTriggeredGates);
  EXPECT_TRUE(got.bSupportsAutoPeriod);
  EXPECT_EQ(got.freqVal, 2.4e9F);
  EXPECT_EQ(got.numStates, 2);
  EXPECT_TRUE(got.pulseStates[1].bEnabled);
  EXPECT_EQ(got.pulseStates[1].end, 2e-6F);
  {
    std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1]);
    EXPECT_TRUE(handler.newConfig);
  }

  // Without the gated model, the same bAutoPeriod = true request is kept as asked.
  request.bModelIsTriggeredGates = false;
  sensorPortHandler_setSensorConfigs(sensorPort_USB1, request);
  EXPECT_TRUE(sensorPortHandler_getSensorConfigs(sensorPort_USB1).bAutoPeriod);
  // The descriptor goes back to 0 here because TearDown does not reset it.
  handler.usbPort.fd = 0;
}

// A request that no identified sensor can take is answered "Sensor is not
// ready" and leaves the slot exactly as it was: neither the configuration
// (the triggered-gates model, the state count, any value) nor the flag that
// would send it later.
TEST_F(SensorDataTest, ARequestAnsweredNotReadyChangesNothingInTheSlot) {
  // Each case breaks exactly one of the three conditions for a writable slot: identified,
  // connected and a nonzero descriptor.
  auto& handler = sensorUsbHandlerData[0];
  SENSOR_CONFIGS before;
  before.bSupportsTriggeredGates = true;
  before.freqVal = 1.0e9F;
  before.numStates = 1;
  {
    std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1]);
    handler.sensorConfigs = before;
    handler.newConfig = false;
  }
  SENSOR_CONFIGS request;
  request.bModelIsTriggeredGates = true;
  request.numStates = 3;
  request.freqVal = 2.4e9F;
  request.pulseStates[2] = {true, 1e-6F, 2e-6F};
  const struct {
    const char* name;
    bool initialized;
    bool connected;
    int fd;
  } cases[] = {
      {"not identified", false, true, 99},
      {"not connected", true, false, 99},
      {"no descriptor", true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler.isInitialized = c.initialized;
    sensorPortHandler_setIsConnected(sensorPort_USB1, c.connected);
    handler.usbPort.fd = c.fd;
    // The request counter is read under the config mutex inside a lambda, so the lock is released
    // before setSensorConfigs runs.
    const std::uint64_t numbered = [&] {
      std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1]);
      return handler.configRequested;
    }();
    const USBTMC_PARAM_ERRORS errors = sensorPortHandler_setSensorConfigs(sensorPort_USB1, request);
    ASSERT_EQ(errors.count, 1);
    EXPECT_EQ(TextField_view(errors.errors[0]), "Sensor is not ready");
    const SENSOR_CONFIGS got = sensorPortHandler_getSensorConfigs(sensorPort_USB1);
    EXPECT_FALSE(got.bModelIsTriggeredGates);
    EXPECT_EQ(got.numStates, 1);
    EXPECT_EQ(got.freqVal, 1.0e9F);
    EXPECT_FALSE(got.pulseStates[2].bEnabled);
    std::lock_guard guard(sensorPortConfigMutex[sensorPort_USB1]);
    EXPECT_FALSE(handler.newConfig);
    // An unchanged configRequested shows the rejected request was never given a sequence number.
    EXPECT_EQ(handler.configRequested, numbered);
  }
  handler.usbPort.fd = 0;
}

// In pulse mode, setSensorConfigs returns only after a handler has taken the request and answered
// it. It then hands back that handler's errors.
TEST_F(SensorDataTest, WrittenConfigurationWaitsForTheHandlerAndReturnsItsErrors) {
  auto& handler = sensorUsbHandlerData[1];
  handler.isInitialized = true;
  handler.usbPort.fd = 99;  // never used: the handler is played below
  configuration_setPulseMode(true);
  sensorPortHandler_setIsConnected(sensorPort_USB2, true);
  std::atomic<bool> done{false};
  // Plays the handler: applies what is pending, records one rejection and
  // counts one pass per cycle.
  std::thread fakeHandler([&] {
    while (!done.load()) {
      SENSOR_CONFIGS taken;
      std::uint64_t sequence = 0;
      // takeConfigRequest yields the pending configuration together with its sequence number. The
      // answer must carry the same sequence so it reaches the waiting caller.
      if (sensorPortHandler_takeConfigRequest(sensorPort_USB2, taken, sequence)) {
        USBTMC_PARAM_ERRORS errors;
        sensorPortHandler_addParamError(&errors, "Freq is not valid");
        sensorPortHandler_answerConfigRequests(sensorPort_USB2, sequence, errors);
      }
      // A pass is counted on every cycle, even when nothing was pending.
      sensorPortHandler_countConfigPass(sensorPort_USB2);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const USBTMC_PARAM_ERRORS errors = sensorPortHandler_setSensorConfigs(sensorPort_USB2, SENSOR_CONFIGS{});
  // done is set only after setSensorConfigs has returned, so the fake handler serves requests for
  // as long as the caller waits.
  done = true;
  fakeHandler.join();
  // The descriptor and pulse mode are restored only after join, once the thread can no longer read
  // them.
  handler.usbPort.fd = 0;
  configuration_setPulseMode(false);
  ASSERT_EQ(errors.count, 1);
  EXPECT_EQ(TextField_view(errors.errors[0]), "Freq is not valid");
}

// A serial port takes no configuration: the call reports zero errors and its configuration stays
// at the defaults.
TEST_F(SensorDataTest, SerialPortsAcceptNoConfiguration) {
  SENSOR_CONFIGS request;
  request.freqVal = 1.0F;
  EXPECT_EQ(sensorPortHandler_setSensorConfigs(sensorPort_Serial1, request).count, 0);
  expectNoSensorConfig(sensorPortHandler_getSensorConfigs(sensorPort_Serial1));
}

// Resend raises newConfig only when the USB slot's portState is connected. For a serial port it
// does nothing.
TEST_F(SensorDataTest, ResendMarksOnlyConnectedUsbPorts) {
  auto& handler = sensorUsbHandlerData[0];
  sensorPortHandler_resendSensorConfig(sensorPort_USB1);
  EXPECT_FALSE(handler.newConfig);
  handler.usbPort.portState = sensorPortConnected;
  sensorPortHandler_resendSensorConfig(sensorPort_USB1);
  EXPECT_TRUE(handler.newConfig);
  sensorPortHandler_resendSensorConfig(sensorPort_Serial1);  // no effect, no crash
}

// The error list holds at most five entries. The sixth, "Gate End is not valid", is dropped, and
// the count stays 5.
TEST(SensorParamErrors, SixthErrorIsDropped) {
  USBTMC_PARAM_ERRORS sut;
  const char* texts[] = {"Freq is not valid", "Period is not valid", "Trigger Level is not valid",
                         "Trigger Slope is not valid", "Gate Begin is not valid", "Gate End is not valid"};
  for (const char* t : texts) sensorPortHandler_addParamError(&sut, t);
  EXPECT_EQ(sut.count, 5);
  EXPECT_EQ(TextField_view(sut.errors[4]), "Gate Begin is not valid");
}

// Serial ports use bits 0x01 and 0x02, and USB ports use 0x10 and 0x20, leaving bits 0x04 and 0x08
// unused.
TEST(SensorRecords, DetectionBitsAndDeviceNames) {
  EXPECT_EQ(kSensorPortDetectionBit[sensorPort_Serial1], 0x01U);
  EXPECT_EQ(kSensorPortDetectionBit[sensorPort_Serial2], 0x02U);
  EXPECT_EQ(kSensorPortDetectionBit[sensorPort_USB1], 0x10U);
  EXPECT_EQ(kSensorPortDetectionBit[sensorPort_USB2], 0x20U);
  EXPECT_EQ(TextField_view(serialPort1Name), "/dev/ttyS1");
  EXPECT_EQ(TextField_view(serialPort2Name), "/dev/ttyS2");
  EXPECT_EQ(TextField_view(usbPort1Name), "/dev/usbtmc0");
  EXPECT_EQ(TextField_view(usbPort2Name), "/dev/usbtmc1");
}

// A five-byte field holds four characters plus the terminator. A longer source keeps its first
// four characters and makes the copy return false.
TEST(TextField, CopyTruncatesAndTerminates) {
  std::array<char, 5> field{};
  EXPECT_TRUE(TextField_copy(field, "abcd"));
  EXPECT_EQ(TextField_view(field), "abcd");
  EXPECT_FALSE(TextField_copy(field, "abcdef"));
  EXPECT_EQ(TextField_view(field), "abcd");
  EXPECT_EQ(field[4], '\0');
  EXPECT_TRUE(TextField_copy(field, ""));
  EXPECT_EQ(TextField_view(field), "");
}

// A reading is fresh from its publication up to the stale limit, on a
// millisecond clock that wraps; a record that never held a reading is never
// fresh, whatever its time says.
TEST(SensorMeasurementsFreshness, AgeAgainstTheStaleLimit) {
  struct Case {
    std::uint64_t sequence;
    std::uint32_t readingTime;
    std::uint32_t now;
    bool fresh;
  };
  // A sequence of 0 means no reading was ever published. Such a record is never fresh, even when
  // its time equals now.
  const Case cases[] = {
      {0, 0, 0, false},                                          // never measured
      {0, 1000, 1000, false},                                    // time without a reading
      {1, 1000, 1000, true},                                     // just published
      {1, 1000, 1000 + kReadingStaleAfter_ms, true},             // at the limit
      {1, 1000, 1001 + kReadingStaleAfter_ms, false},            // past it
      {7, 0xFFFFFF00U, 0x00000100U, true},                       // across the clock's wrap
      {7, 0xFFFFFF00U, 0xFFFFFF00U + kReadingStaleAfter_ms + 1, false},
  };
  for (const auto& c : cases) {
    SENSOR_MEASUREMENTS m;
    m.readingSequence = c.sequence;
    m.readingTime_ms = c.readingTime;
    EXPECT_EQ(SensorMeasurements_isFresh(m, c.now), c.fresh) << c.sequence << " " << c.readingTime << " " << c.now;
  }
  SENSOR_MEASUREMENTS slow;
  slow.readingSequence = 1;
  // The overload with an extra argument covers a sensor whose longer cycle needs a longer
  // freshness limit than the default.
  EXPECT_TRUE(SensorMeasurements_isFresh(slow, 9000, 10000)) << "a sensor with a longer cycle gets a longer limit";
}

// One cycle's values arrive together and number the readings of the
// attachment; a new attachment starts counting again.
TEST_F(SensorDataTest, PublishedReadingIsStampedAndNumbered) {
  // publishReading stamps the reading with the current millisecond clock and numbers it 1, 2 and
  // so on. It ignores the sequence in its argument, and a reset starts the count again at 0.
  const int port = sensorPort_USB1;
  SENSOR_MEASUREMENTS cycle;
  cycle.fwdPwrVal = 12.5F;
  cycle.rflPwrVal = 0.5F;
  cycle.readingSequence = 99;  // the handler's own numbers do not count
  const std::uint32_t before = getTime_ms();
  sensorPortHandler_publishReading(port, cycle);
  SENSOR_MEASUREMENTS got = sensorPortHandler_getSensorMeasurements(port);
  EXPECT_EQ(got.fwdPwrVal, 12.5F);
  EXPECT_EQ(got.rflPwrVal, 0.5F);
  EXPECT_EQ(got.readingSequence, 1U);
  // The unsigned difference stays small even if the clock wraps between reading before and the
  // stamp.
  EXPECT_LE(static_cast<std::uint32_t>(got.readingTime_ms - before), 1000U);
  EXPECT_TRUE(SensorMeasurements_isFresh(got, getTime_ms()));
  cycle.fwdPwrVal = 13.0F;
  sensorPortHandler_publishReading(port, cycle);
  got = sensorPortHandler_getSensorMeasurements(port);
  EXPECT_EQ(got.fwdPwrVal, 13.0F);
  EXPECT_EQ(got.readingSequence, 2U);
  sensorPortHandler_resetSensorInformation(port);
  got = sensorPortHandler_getSensorMeasurements(port);
  EXPECT_EQ(got.readingSequence, 0U);
  EXPECT_FALSE(SensorMeasurements_isFresh(got, getTime_ms()));
}

}  // namespace

namespace {

// The stale limit of a port: 3 s, longer only where the sensor's configured
// measurement (a manual pulse period) lasts long enough to need it.
TEST_F(SensorDataTest, StaleLimitFollowsTheConfiguredMeasurement) {
  // Only a USB port in pulse mode with a manual period long enough to need it gets more than
  // kReadingStaleAfter_ms. Serial ports, automatic periods, CW mode, NaN periods and invalid ports
  // keep the default.
  const struct {
    const char* name;
    int port;
    bool pulseMode;
    bool autoPeriod;
    float period;
    std::uint32_t limit;
  } cases[] = {
      {"serial", sensorPort_Serial1, true, false, 2.0F, kReadingStaleAfter_ms},
      {"USB, automatic period", sensorPort_USB1, true, true, 2.0F, kReadingStaleAfter_ms},
      {"USB, short manual period", sensorPort_USB1, true, false, 0.01F, kReadingStaleAfter_ms},
      {"USB, 1 s period: 3 s still covers it", sensorPort_USB1, true, false, 1.0F, kReadingStaleAfter_ms},
      {"USB, 2 s period", sensorPort_USB1, true, false, 2.0F, 5000},
      {"USB, 2 s period in CW mode", sensorPort_USB1, false, false, 2.0F, kReadingStaleAfter_ms},
      {"USB, absurd period", sensorPort_USB2, true, false, 1.0e6F, kStaleLimitCap_ms},
      {"USB, period not a number", sensorPort_USB2, true, false, kSensorNaN, kReadingStaleAfter_ms},
      {"invalid port", 9, true, false, 2.0F, kReadingStaleAfter_ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configuration_setPulseMode(c.pulseMode);
    // Only USB ports have a configuration slot. The slot index is the port minus kSerialPortCount,
    // while the mutex is indexed by the port itself.
    if (SensorPort_isUsb(c.port)) {
      std::lock_guard guard(sensorPortConfigMutex[static_cast<std::size_t>(c.port)]);
      auto& configs = sensorUsbHandlerData[static_cast<std::size_t>(c.port - kSerialPortCount)].sensorConfigs;
      configs.bAutoPeriod = c.autoPeriod;
      configs.prdVal = c.period;
    }
    // A period of 1.0e6 s reads kStaleLimitCap_ms, so an absurd period cannot make a reading stay
    // fresh without bound.
    EXPECT_EQ(sensorPortHandler_getStaleAfter_ms(c.port), c.limit);
  }
  // Pulse mode goes back to off, which the other tests expect.
  configuration_setPulseMode(false);
}

}  // namespace
