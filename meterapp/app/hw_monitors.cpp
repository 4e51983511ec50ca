/*
 * Drives the keep-on power pin and the power-off sequence through platform commands, and makes
 * simulated sensor readings. The simulated values are seeded from the current second, so every
 * call within the same second yields the same reading.
 */
#include "hw_monitors.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include "battery_monitor.h"
#include "lan_startup.h"
#include "log_manager.h"
#include "platform.h"

namespace {

constexpr const char* kKeepOnPin = DevicePath::kKeepOnPin;

}  // namespace

void initGPIO() {
  // The pin is switched on by a command line that redirects 1 into the pin's path from the device
  // path table.
  const std::string command = std::string("echo 1 > ") + kKeepOnPin;
  logManager_printToLog(PowerManagement, "initGPIO - \"%s\"\n", command.c_str());
  Platform_runCommand(command);
}

void shutDownPower() {
  // The network hears of the power-off before the power goes.
  LanStartup_withdraw();
  disableBatteryMonitor();
  DIAGNOSTIC("**************** shutDownPower Attempting to issue ARM SHIP MODE ****************\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  DIAGNOSTIC("**************** shutDownPower Turning off the power by writing a zero to the KeepOn GPIO pin ****************\n");
  // All C streams are flushed before the shutdown command, so the diagnostics above are written
  // out even if the process ends during it.
  std::fflush(nullptr);
  Platform_runCommand("shutdown");
}

SENSOR_MEASUREMENTS getSimulatedMeasurements() {
  // The seed is the time in whole seconds; two calls in the same second give identical readings.
  const auto now = static_cast<unsigned>(std::time(nullptr));
  std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
  std::minstd_rand random(now);
  const float r = unit(random);
  SENSOR_MEASUREMENTS m;
  // One draw r in [-1, 1) moves all four values together. For example, r = 0.2 gives 1010 forward,
  // 101 reflected, 2.02 frequency and 22.22 temperature.
  m.fwdPwrVal = 1000.0F + 50.0F * r;
  m.rflPwrVal = 100.0F + 5.0F * r;
  m.freqVal = 2.0F + 0.1F * r;
  m.temperatureVal = 22.0F + 1.1F * r;
  // Each pulse state has its own generator seeded with now + i + 1 and is shifted down by i. With
  // a draw of 0.5, state 0 is {15.5, 25.5, 20.5} and state 1 is {14.5, 24.5, 19.5}.
  for (unsigned i = 0; i < m.pulseStates.size(); ++i) {
    std::minstd_rand stateRandom(now + i + 1);
    const float s = unit(stateRandom) - static_cast<float>(i);
    m.pulseStates[i] = {s + 15.0F, s + 25.0F, s + 20.0F};
  }
  return m;
}

void setSimulatedMeasurements(int port) { sensorPortHandler_publishReading(port, getSimulatedMeasurements()); }
