// Time from a sensor going silent to its reading being stale.
//
// A simulated sensor (a C604 on serial port 1 at 9600 baud, or a P804 on
// USB slot 1) measures until the simulator's "silent" fault stops its
// replies; each iteration is the time from the fault to the moment the
// port's reading is no longer fresh by SensorMeasurements_isFresh with the
// port's own stale limit. The handler publishes only complete cycles, so the
// time is the stale limit less the age of the last reading when the sensor
// fell silent. After each try the fault is cleared and the next one waits
// for fresh readings again. The screen and SCPI add their own passes on top
// (benchmarked with them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "scratch.h"
#include "sensor_data.h"
#include "sensor_port_handler.h"
#include "simple_timer.h"
#include "simulator.h"
#include "usb_sensor.h"
#include "usbtmc_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

bool fresh(int port) {
  return SensorMeasurements_isFresh(sensorPortHandler_getSensorMeasurements(port), getTime_ms(),
                                    sensorPortHandler_getStaleAfter_ms(port));
}

void BM_SilentToStale(benchmark::State& state) {
  const bool usb = state.range(0) != 0;
  const int port = usb ? sensorPort_USB1 : sensorPort_Serial1;
  const std::string sensor = usb ? "usb1" : "serial1";
  test_support::ScratchDir dir("stale-bench");
  Simulator sim(SimOptions{dir.str(), true, 10});
  Platform_setRoot(dir.str());
  sim.control(usb ? "plug usb1 P804" : "plug serial1 C604");
  SensorPortHandler_Create(port);
  if (usb) {
    const int fd = UsbTmcPort_Open(port, "/dev/usbtmc0");
    UsbSlot_bind(port, fd, "/dev/usbtmc0");
  }
  sensorPortHandler_setIsConnected(port, true);
  if (!waitFor([&] { return fresh(port); }, 30s)) state.SkipWithError("the sensor never measured");

  std::vector<double> seconds;
  for (auto _ : state) {
    // A random moment within the measuring cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 37 * (seconds.size() % 7)));
    sim.control("fault " + sensor + " silent");
    const auto silent = Clock::now();
    if (!waitFor([&] { return !fresh(port); }, 20s)) {
      state.SkipWithError("the reading never went stale");
      break;
    }
    const double took = std::chrono::duration<double>(Clock::now() - silent).count();
    seconds.push_back(took);
    state.SetIterationTime(took);
    sim.control("fault " + sensor + " none");
    if (!waitFor([&] { return fresh(port); }, 90s)) {
      state.SkipWithError("the sensor did not measure again");
      break;
    }
  }
  sensorPortHandler_setIsConnected(port, false);
  SensorPortHandler_Stop(port);
  if (usb) UsbSlot_release(port, 1000);
  Platform_setRoot("");
  if (seconds.empty()) return;
  state.counters["tries"] = static_cast<double>(seconds.size());
  state.counters["median_ms"] = percentile(seconds, 0.5) * 1000.0;
  state.counters["p95_ms"] = percentile(seconds, 0.95) * 1000.0;
  state.counters["max_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1000.0;
  state.counters["stale_limit_ms"] = sensorPortHandler_getStaleAfter_ms(port);
}

BENCHMARK(BM_SilentToStale)
    ->ArgName("usb")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
