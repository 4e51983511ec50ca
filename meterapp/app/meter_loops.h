// The meter's polling threads: focus watchdog, battery supervisor, graph
// sampler, detection and power switch. Each runs until the process ends
// (or, in tests, until its stop token is triggered).
#pragma once

#include <cstdint>
#include <stop_token>

#include "app_state.h"
#include "graph.h"
#include "sensor_data.h"
#include "simple_timer.h"

void focusThread(std::stop_token stop);
void batteryThread(std::stop_token stop);
void graphUpdateThread(std::stop_token stop);
void hwPollingThread(std::stop_token stop);
void softPowerSwitchPollingThread(std::stop_token stop);

// One second of a channel's graph: the forward (or reflected) power of a
// ready sensor's fresh reading is appended; otherwise, once the history has
// begun, a gap. A reading counts as fresh for `staleAfter_ms` (the port's
// stale limit). True when a sample was appended.
bool GraphSampler_record(CGraphData* store, const SENSOR_STATUS& status, const SENSOR_MEASUREMENTS& m, bool reflected,
                         std::uint32_t now_ms, std::uint32_t staleAfter_ms = kReadingStaleAfter_ms);

// Input current limit code for a fuel gauge temperature in degrees Celsius:
// 39 normally, derated above 45 degrees, never below 0.
int BatterySupervisor_inputCurrentLimitFor(float temperature);

// The charger's input current limit follows the fuel gauge's temperature.
// A charger that does not take it (a mains-only model, a failed driver, its
// files missing) is a lasting condition: it is reported once when it starts
// and once when it ends, not on every 5 s pass. Called with i2cMutex held.
struct InputCurrentSupervisor {
  bool wrong = false;  // the limit read back differs from the wanted one
};
void InputCurrentSupervisor_step(InputCurrentSupervisor* supervisor);

// Critical-battery supervision: with 1 % or less and no charger the user is
// warned, and 25 s later the device powers off unless a charger came.
struct BatterySupervisor {
  enShutDownStates state = shutdownIdle;
  SimpleTimerData timer;
};
enum BatterySupervisorAction { batteryActionNone, batteryActionShowWarning, batteryActionCloseWarning, batteryActionShutDown };
BatterySupervisorAction BatterySupervisor_step(BatterySupervisor* supervisor, int percent, int chargeState,
                                               std::uint32_t now);

// One detection pass of the detection thread: runs detection, applies a
// pending forced reset and hands the result to the display. Returns the
// result, which is the next pass's `previous`.
CONNECTED_SENSORS hwPollingThread_detect(CONNECTED_SENSORS previous);
