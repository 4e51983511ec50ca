/*
 * Runs the meter's background loops and the state steps they use: battery charge supervision with
 * a critical-level warning and timed shutdown, input-current derating by fuel-gauge temperature,
 * once-a-second graph sampling per channel, sensor detection with a reset request, and the power
 * key wait. Each loop paces itself with MeterThread_sleep and ends when that returns false. Bus
 * work runs under i2cMutex, and the focus check is queued onto the main loop. The battery
 * supervisor and the power key only set the shared quit flag; hwPollingThread's next pass does the
 * power-off.
 */
#include "meter_loops.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>

#include "battery_monitor.h"
#include "configuration.h"
#include "detection_handoff.h"
#include "device_io.h"
#include "display_fsm.h"
#include "display_update.h"
#include "hw_monitors.h"
#include "i2c_lock.h"
#include "log_manager.h"
#include "main_window.h"
#include "meter_threads.h"
#include "platform.h"
#include "sensor_detect.h"
#include "sensor_manager.h"
#include "warning_dialog.h"

namespace {

using namespace std::chrono_literals;

// The limit used at or below 45 degrees. Above that, the limit becomes 84 minus the rounded
// temperature.
constexpr int kNormalInputCurrentLimit = 39;
constexpr float kDeratingTemperature = 45.0F;
constexpr int kCriticalPercent = 1;
constexpr std::uint32_t kShutdownWarningMs = 25000;
constexpr const char* kPowerSwitchDevice = DevicePath::kPowerKey;

// Returning G_SOURCE_REMOVE drops the idle source, so each request from focusThread runs the check
// exactly once.
gboolean focusCheckOnMainLoop(gpointer) {
  DisplayUpdate_focusCheck();
  return G_SOURCE_REMOVE;
}

void superviseBatteryCharge(BatterySupervisor* supervisor) {
  // The poll goes through a local copy, and the supervisor is handed the value just stored.
  int percent = batteryPercent;
  pollBatteryPercent(&percent);
  batteryPercent = percent;
  DIAGNOSTIC("state = %d, batteryPercent = %d, threshold = %d.", supervisor->state, percent, kCriticalPercent);
  switch (BatterySupervisor_step(supervisor, percent, batteryCharging, getTime_ms())) {
    case batteryActionShowWarning:
      WarningDialog_show(&batteryWarningDialog);
      break;
    case batteryActionCloseWarning:
      WarningDialog_close(&batteryWarningDialog);
      break;
    case batteryActionShutDown:
      quit = true;
      break;
    case batteryActionNone:
      break;
  }
}

bool sampleChannel(int channel, const CONNECTED_SENSORS& detected) {
  auto& display = sensorDisplays[static_cast<std::size_t>(channel)];
  const int port = display.sensorPort.load();
  // A channel with no valid port, or whose port is missing from the detected mask, records
  // nothing, not even a gap, so its history does not advance that second.
  if (!SensorPort_isValid(port)) return false;
  if ((detected.detectedSensors & kSensorPortDetectionBit[static_cast<std::size_t>(port)]) == 0) return false;
  const bool sampled = GraphSampler_record(&display.graphDataPwr, sensorPortHandler_getSensorStatus(port),
                                           sensorPortHandler_getSensorMeasurements(port),
                                           configuration_getGraphRflMode(channel), getTime_ms(),
                                           sensorPortHandler_getStaleAfter_ms(port));
  logManager_printToLog(SensorMmngr, "GraphSampler: channel %d %s (%u in the history)\n", channel,
                        sampled ? "sample" : "gap", CGraphData_getCount(&display.graphDataPwr, RawData));
  return sampled;
}

void pollBattery() {
  // Models without a battery skip the bus entirely, and batteryPresent and batteryCharging keep
  // their values.
  if (!modelHasBattery()) return;
  std::lock_guard guard(i2cMutex);
  bool present = batteryPresent;
  int charging = batteryCharging;
  pollI2CBatteryMonitor(&present, &charging);
  batteryPresent = present;
  batteryCharging = charging;
  // The fuel gauge is read only while a battery is present.
  if (present) pollI2CFuelGauge();
}

void powerSwitchAlive(AliveTimer* alive) {
  if (AliveTimer_due(alive)) {
    logManager_printToLog(ThreadMonitor, "softPowerSwitchPollingThread: Thread is alive at %ul ms.\n", getTime_ms());
  }
}

// Waits without time limit until the power key device is readable (false
// when stopped first), saying that it is alive while it waits.
bool waitReadable(std::stop_token stop, int fd, AliveTimer* alive) {
  while (!stop.stop_requested()) {
    powerSwitchAlive(alive);
    pollfd p{fd, POLLIN, 0};
    // The 1000 ms timeout lets the loop recheck the stop request and the liveness log at least
    // once a second.
    const int n = Device_poll(&p, 1, 1000);
    if (n != 0) return true;  // ready, or failed: let the read report it
  }
  return false;
}

}  // namespace

bool GraphSampler_record(CGraphData* store, const SENSOR_STATUS& status, const SENSOR_MEASUREMENTS& m, bool reflected,
                         std::uint32_t now_ms, std::uint32_t staleAfter_ms) {
  const float power = reflected ? m.rflPwrVal : m.fwdPwrVal;
  // A sample needs all three: ready status, a reading fresh within staleAfter_ms at now_ms, and a
  // non-NaN value of the selected power (reflected or forward).
  if (status.status == isReady && SensorMeasurements_isFresh(m, now_ms, staleAfter_ms) && !std::isnan(power)) {
    CGraphData_addItem(store, power);
    return true;
  }
  // The second passes on the time axis even without a reading: a gap, never
  // the last value again (a history not begun yet does not start with one).
  CGraphData_addGap(store);
  return false;
}

int BatterySupervisor_inputCurrentLimitFor(float temperature) {
  // The negated test also gives the normal limit for a NaN temperature. For example, 45.2 rounds
  // to 45 and still gives 39, 50.4 gives 34, and from 84.5 up rounding gives 85 or more, so the
  // result is clamped to 0.
  if (!(temperature > kDeratingTemperature)) return kNormalInputCurrentLimit;
  const long derated = 84 - std::lround(temperature);
  return derated < 0 ? 0 : static_cast<int>(derated);
}

BatterySupervisorAction BatterySupervisor_step(BatterySupervisor* supervisor, int percent, int chargeState,
                                               std::uint32_t now) {
  // Idle moves to warning at 1 % or less while not charging, and arms the 25 s timer. In warning,
  // only a change of charge state cancels; a rising percentage alone does not. Expiry moves to
  // shutting down, which is final and never yields another action.
  switch (supervisor->state) {
    case shutdownIdle:
      if (percent <= kCriticalPercent && chargeState == BATT_NOT_CHARGING) {
        supervisor->timer = {kShutdownWarningMs, now};
        supervisor->state = shutdownWarning;
        return batteryActionShowWarning;
      }
      return batteryActionNone;
    case shutdownWarning:
      if (chargeState != BATT_NOT_CHARGING) {
        supervisor->state = shutdownIdle;
        return batteryActionCloseWarning;
      }
      if (CSimpleTimer_IsExpiredAt(&supervisor->timer, now)) {
        supervisor->state = shutdownShuttingDown;
        return batteryActionShutDown;
      }
      return batteryActionNone;
    case shutdownShuttingDown:
      return batteryActionNone;
  }
  return batteryActionNone;
}

void focusThread(std::stop_token stop) {
  AliveTimer alive;
  AliveTimer_start(&alive);
  while (MeterThread_sleep(stop, 5s)) {
    // The check is queued for the main loop every 5 s rather than run here, because widgets are
    // only touched there.
    g_idle_add_full(G_PRIORITY_DEFAULT, focusCheckOnMainLoop, nullptr, nullptr);
    if (AliveTimer_due(&alive)) logManager_printToLog(ThreadMonitor, "focusThread: Thread is alive at %ul ms.\n", getTime_ms());
  }
}

void InputCurrentSupervisor_step(InputCurrentSupervisor* supervisor) {
  // The wanted limit is recomputed each pass from the fuel gauge temperature. A write happens only
  // when the last read-back value differs, and the value the write returns becomes the new
  // read-back.
  const int wanted = BatterySupervisor_inputCurrentLimitFor(getFuelGaugeTemperature());
  int readBack = getLastInputCurrentLimit();
  if (readBack != wanted) readBack = setInputCurrentLimit(static_cast<std::uint8_t>(wanted));
  const bool wrong = readBack != wanted;
  // The warning is printed only when the state flips, so a limit that stays wrong is logged once
  // rather than every 5 s.
  if (wrong == supervisor->wrong) return;
  supervisor->wrong = wrong;
  if (wrong) {
    USER_WARNING("input current limit is %d; should be %d\n", readBack, wanted);
  } else {
    USER_WARNING("input current limit is %d again, as it should be\n", readBack);
  }
}

void batteryThread(std::stop_token stop) {
  AliveTimer alive;
  AliveTimer_start(&alive);
  BatterySupervisor supervisor;
  InputCurrentSupervisor inputCurrent;
  while (MeterThread_sleep(stop, 5s)) {
    {
      // One lock covers both steps, so no other bus user runs between the current-limit check and
      // the charge poll.
      std::lock_guard guard(i2cMutex);
      InputCurrentSupervisor_step(&inputCurrent);
      if (modelHasBattery()) superviseBatteryCharge(&supervisor);
    }
    if (AliveTimer_due(&alive)) logManager_printToLog(ThreadMonitor, "batteryThread: Thread is alive at %ul ms.\n", getTime_ms());
  }
}

void graphUpdateThread(std::stop_token stop) {
  // Sampling waits in 125 ms steps until the screens are built; a stop during that wait ends the
  // thread.
  while (!screenInitComplete) {
    if (!MeterThread_sleep(stop, 125ms)) return;
  }
  AliveTimer alive;
  AliveTimer_start(&alive);
  while (MeterThread_sleep(stop, 1s)) {
    if (configuration_getDisplayGraph()) {
      CONNECTED_SENSORS detected;
      {
        std::lock_guard guard(sensorDetectionMutex);
        // The detection result is copied under its mutex, so both channels are sampled against one
        // snapshot.
        detected = PowerSensors;
      }
      for (int channel = 0; channel < 2; ++channel) sampleChannel(channel, detected);
    }
    if (AliveTimer_due(&alive)) DIAGNOSTIC("Thread is alive at %ul ms.\n\n", getTime_ms());
  }
}

CONNECTED_SENSORS hwPollingThread_detect(CONNECTED_SENSORS previous) {
  CONNECTED_SENSORS result = SensorDetect_getConnectedSensors(previous);
  // On a reset request, the result reports nothing connected and marks every previously detected
  // bit as changed. For example, previous 0b101 gives detected 0 and changed 0b101.
  if (resetSensorDetect) {
    result.detectedSensors = 0;
    result.detectedSensorsChanged = previous.detectedSensors;
    // The manager lets go of them too, so that the next pass attaches and
    // identifies them afresh.
    CONNECTED_SENSORS released;
    released.detectedSensorsChanged = ~0U;
    SensorManager_UpdatePhysicalSensors(&released, true);
    resetSensorDetect = false;
  }
  // Every pass, reset or not, hands the result to the display thread's sensor-change handler.
  gtkThread_SensorChanged(result);
  return result;
}

void hwPollingThread(std::stop_token stop) {
  AliveTimer alive;
  AliveTimer_start(&alive);
  CONNECTED_SENSORS previous;
  while (MeterThread_sleep(stop, 500ms)) {
    pollBattery();
    // The returned result is the baseline for the next pass's detection.
    previous = hwPollingThread_detect(previous);
    if (quit) {
      DIAGNOSTIC("hwPollingThread: shutdown signal detected...");
      // Every port is marked disconnected before the power-off sequence.
      for (int port = 0; port < kSensorPortCount; ++port) sensorPortHandler_setIsConnected(port, false);
      shutDownPower();
    }
    if (AliveTimer_due(&alive)) DIAGNOSTIC("hwPollingThread: Thread is alive at %ul ms.\n\n", getTime_ms());
  }
}

void softPowerSwitchPollingThread(std::stop_token stop) {
  AliveTimer alive;
  AliveTimer_start(&alive);
  const std::string path = Platform_path(kPowerSwitchDevice);
  do {
    // Non-blocking open: a named pipe standing in for the key would
    // otherwise block the open until someone writes.
    const UniqueFd fd(Device_open(path.c_str(), O_RDONLY | O_NONBLOCK));
    // On a failed open the thread logs the failure, sleeps 50 ms and tries again, until it is
    // stopped.
    if (!fd.valid()) {
      logManager_printToLog(ThreadMonitor,
                            "softPowerSwitchPollingThread: Failed to open the Power Switch File \"%s\"****************\n",
                            kPowerSwitchDevice);
    } else {
      if (waitReadable(stop, fd.get(), &alive)) {
        char buffer[31];
        // Any read of at least one byte counts as a key press; the bytes are not inspected. The
        // device is opened again on the next pass.
        if (Device_read(fd.get(), buffer, sizeof buffer) > 0) {
          quit = true;
          DIAGNOSTIC("softPowerSwitchPollingThread: quit = %d\n", quit ? 1 : 0);
        }
      }
    }
    // Runs after every open attempt and wait, so the liveness log keeps coming even while the open
    // keeps failing.
    powerSwitchAlive(&alive);
  } while (MeterThread_sleep(stop, 50ms));
}
