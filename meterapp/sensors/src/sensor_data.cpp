#include "sensor_data.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "configuration.h"
#include "device_paths.h"
#include "sensor_reading_history.h"
#include "simple_timer.h"
#include "text_field.h"
#include "usb_sensor.h"
#include "usbtmc_port.h"

namespace {

template <std::size_t N>
constexpr std::array<char, N> nameField(const char* text) {
  std::array<char, N> field{};
  for (std::size_t i = 0; i + 1 < N && text[i] != '\0'; ++i) field[i] = text[i];
  return field;
}

}  // namespace

std::array<SERIAL_HANDLER_DATA, kSerialPortCount> sensorSerialHandlerData;
std::array<USB_HANDLER_DATA, kUsbPortCount> sensorUsbHandlerData;
std::array<bool, kSensorPortCount> sensorIsConnected{};
std::array<std::atomic<bool>, kSensorPortCount> newMeasurementIsAvailable{};

std::array<std::mutex, kSensorPortCount> sensorPortMutex;
std::array<std::mutex, kSensorPortCount> sensorPortMeasureMutex;
std::array<std::mutex, kSensorPortCount> sensorPortConfigMutex;
std::array<std::mutex, kSensorPortCount> sensorPortInfoMutex;

std::array<char, 11> serialPort1Name = nameField<11>(DevicePath::kSerialSensor1);
std::array<char, 11> serialPort2Name = nameField<11>(DevicePath::kSerialSensor2);
std::array<char, 13> usbPort1Name = nameField<13>(DevicePath::kUsbTmc0);
std::array<char, 13> usbPort2Name = nameField<13>(DevicePath::kUsbTmc1);

namespace {

SENSOR_IDENTITY unidentifiedIdentity() {
  SENSOR_IDENTITY identity;
  identity.sensorPower.max = kUnidentifiedMaxPower;
  return identity;
}

// A port that was never attached reads like one whose attachment has just
// started: no identity, a maximum power of kUnidentifiedMaxPower.
[[maybe_unused]] const bool tablesPrepared = [] {
  for (auto& handler : sensorSerialHandlerData) handler.sensorIdentity = unidentifiedIdentity();
  for (auto& handler : sensorUsbHandlerData) handler.sensorIdentity = unidentifiedIdentity();
  return true;
}();

auto idx(int port) { return static_cast<std::size_t>(port); }

// The reading history's side of a port's record (defined with the history
// below). Both are called with the port's measurement lock held.
void historyNoteReading(int port, const SENSOR_MEASUREMENTS& published);
void historyNoteReset(int port);
// Wakes the readers waiting on a port (the connection flag was cleared).
void historyWake(int port);

SERIAL_HANDLER_DATA& serialHandler(int port) { return sensorSerialHandlerData[idx(port)]; }
USB_HANDLER_DATA& usbHandler(int port) { return sensorUsbHandlerData[idx(port - kSerialPortCount)]; }

// The reading, identity and status fields of either kind of handler.
struct PortRecords {
  SENSOR_MEASUREMENTS& measurements;
  SENSOR_IDENTITY& identity;
  std::array<char, 9>& serialNumber;
  SENSOR_STATUS& status;
  std::atomic<bool>& initialized;
};

PortRecords records(int port) {
  if (SensorPort_isSerial(port)) {
    auto& h = serialHandler(port);
    return {h.sensorMeasurements, h.sensorIdentity, h.serialNumber, h.sensorStatus, h.isInitialized};
  }
  auto& h = usbHandler(port);
  return {h.sensorMeasurements, h.sensorIdentity, h.serialNumber, h.sensorStatus, h.isInitialized};
}

void copyScalarReadings(const SENSOR_MEASUREMENTS& from, SENSOR_MEASUREMENTS& to) {
  to.fwdPwrVal = from.fwdPwrVal;
  to.rflPwrVal = from.rflPwrVal;
  to.freqVal = from.freqVal;
  to.temperatureVal = from.temperatureVal;
  to.batteryVal = from.batteryVal;
  to.prdVal = from.prdVal;
  to.prfVal = from.prfVal;
  to.widthVal = from.widthVal;
  to.dutyCycleVal = from.dutyCycleVal;
  to.readingTime_ms = from.readingTime_ms;
  to.readingSequence = from.readingSequence;
}

}  // namespace

bool SensorMeasurements_isFresh(const SENSOR_MEASUREMENTS& m, std::uint32_t now_ms, std::uint32_t staleAfter_ms) {
  return m.readingSequence != 0 && static_cast<std::uint32_t>(now_ms - m.readingTime_ms) <= staleAfter_ms;
}

std::uint32_t sensorPortHandler_getStaleAfter_ms(int port) {
  if (!SensorPort_isUsb(port)) return kReadingStaleAfter_ms;
  const SENSOR_CONFIGS c = sensorPortHandler_getSensorConfigs(port);
  // Only a manual period in pulse mode makes one measurement last longer
  // than a fraction of a second (the sweep time is the period).
  if (c.bAutoPeriod || !configuration_getPulseMode() || !std::isfinite(c.prdVal) || c.prdVal <= 0.0F) {
    return kReadingStaleAfter_ms;
  }
  const double cycle_ms = static_cast<double>(c.prdVal) * 1000.0;
  const double limit_ms = 2.0 * cycle_ms + kStaleMargin_ms;
  if (limit_ms <= kReadingStaleAfter_ms) return kReadingStaleAfter_ms;
  return limit_ms >= kStaleLimitCap_ms ? kStaleLimitCap_ms : static_cast<std::uint32_t>(limit_ms);
}

const char* SensorPort_name(int port) {
  switch (port) {
    case sensorPort_Serial1:
      return "Serial1";
    case sensorPort_Serial2:
      return "Serial2";
    case sensorPort_USB1:
      return "USB1";
    case sensorPort_USB2:
      return "USB2";
    case sensorPort_None:
      return "None";
    default:
      return "Unknown port";
  }
}

bool SensorPort_isValid(int port) { return port >= 0 && port < kSensorPortCount; }
bool SensorPort_isSerial(int port) { return port >= 0 && port < kSerialPortCount; }
bool SensorPort_isUsb(int port) { return port >= kSerialPortCount && port < kSensorPortCount; }

SENSOR_MEASUREMENTS sensorPortHandler_getSensorMeasurements(int port) {
  SENSOR_MEASUREMENTS copy;
  if (!SensorPort_isValid(port)) return copy;
  if (SensorPort_isSerial(port)) {
    std::lock_guard guard(sensorPortMeasureMutex[idx(port)]);
    copyScalarReadings(serialHandler(port).sensorMeasurements, copy);
    return copy;
  }
  // Statistics of a pulse state count only while the state is enabled in the
  // port's configuration; a disabled state reads 0, also in the handler's
  // own record, so that stale values cannot reappear when it is re-enabled.
  const SENSOR_CONFIGS configs = sensorPortHandler_getSensorConfigs(port);
  auto& reading = usbHandler(port).sensorMeasurements;
  std::lock_guard guard(sensorPortMeasureMutex[idx(port)]);
  copyScalarReadings(reading, copy);
  for (std::size_t i = 0; i < reading.pulseStates.size(); ++i) {
    if (!configs.pulseStates[i].bEnabled) reading.pulseStates[i] = PULSE_STATES{};
    copy.pulseStates[i] = reading.pulseStates[i];
  }
  copy.gateMean = reading.gateMean;
  copy.gateMax = reading.gateMax;
  copy.gateMin = reading.gateMin;
  return copy;
}

SENSOR_STATUS sensorPortHandler_getSensorStatus(int port) {
  if (!SensorPort_isValid(port)) return SENSOR_STATUS{};
  std::lock_guard guard(sensorPortInfoMutex[idx(port)]);
  return records(port).status;
}

SENSOR_INFORMATION_DATA sensorPortHandler_getSensorInformation(int port) {
  SENSOR_INFORMATION_DATA copy;
  if (!SensorPort_isValid(port)) {
    copy.sensorIdentity = unidentifiedIdentity();
    return copy;
  }
  const PortRecords r = records(port);
  std::lock_guard guard(sensorPortInfoMutex[idx(port)]);
  copy.sensorIdentity = r.identity;
  copy.serialNumber = r.serialNumber;
  return copy;
}

SENSOR_CONFIGS sensorPortHandler_getSensorConfigs(int port) {
  if (!SensorPort_isUsb(port)) return SENSOR_CONFIGS{};
  std::lock_guard guard(sensorPortConfigMutex[idx(port)]);
  return usbHandler(port).sensorConfigs;
}

float sensorPortHandler_getSensorMaxPower(int port) {
  if (!SensorPort_isValid(port)) return kSensorNaN;
  const PortRecords r = records(port);
  std::lock_guard guard(sensorPortInfoMutex[idx(port)]);
  return r.identity.sensorPower.max;
}

float sensorPortHandler_getSensorMinPower(int port) {
  if (!SensorPort_isValid(port)) return kSensorNaN;
  const PortRecords r = records(port);
  std::lock_guard guard(sensorPortInfoMutex[idx(port)]);
  return r.identity.sensorPower.min;
}

bool sensorPortHandler_getIsInitialized(int port) {
  if (!SensorPort_isValid(port)) return false;
  return records(port).initialized.load();
}

bool sensorPortHandler_getIsConnected(int port) {
  if (!SensorPort_isValid(port)) return false;
  std::lock_guard guard(sensorPortMutex[idx(port)]);
  return sensorIsConnected[idx(port)];
}

void sensorPortHandler_setIsConnected(int port, bool flag) {
  if (!SensorPort_isValid(port)) return;
  {
    std::lock_guard guard(sensorPortMutex[idx(port)]);
    sensorIsConnected[idx(port)] = flag;
  }
  if (!flag) historyWake(port);
}

namespace {

USBTMC_PARAM_ERRORS oneError(const char* text) {
  USBTMC_PARAM_ERRORS errors;
  sensorPortHandler_addParamError(&errors, text);
  return errors;
}

// The answer to request `sequence`, which has been answered. Called with
// the configuration lock held.
USBTMC_PARAM_ERRORS outcomeOf(const USB_HANDLER_DATA& handler, std::uint64_t sequence) {
  for (const USB_CONFIG_OUTCOME& outcome : handler.configOutcomes) {
    if (outcome.first <= sequence && sequence <= outcome.last) return outcome.errors;
  }
  // Only when more answers than the ring holds came in while this requester
  // was not scheduled; the latest send is the nearest truth.
  return handler.usbtmc_Errors;
}

// Records an answer for every unanswered request up to `sequence`. Called
// with the configuration lock held.
void answerUpTo(USB_HANDLER_DATA& handler, std::uint64_t sequence, const USBTMC_PARAM_ERRORS& errors) {
  if (sequence <= handler.configAnsweredUpTo) return;
  USB_CONFIG_OUTCOME& slot = handler.configOutcomes[handler.configOutcomeNext];
  slot.first = handler.configAnsweredUpTo + 1;
  slot.last = sequence;
  slot.errors = errors;
  handler.configOutcomeNext = (handler.configOutcomeNext + 1) % handler.configOutcomes.size();
  handler.configAnsweredUpTo = sequence;
}

}  // namespace

USBTMC_PARAM_ERRORS sensorPortHandler_setSensorConfigs(int port, const SENSOR_CONFIGS& configs) {
  if (!SensorPort_isUsb(port)) return USBTMC_PARAM_ERRORS{};
  auto& handler = usbHandler(port);
  const bool sensorThere = handler.isInitialized.load() && sensorPortHandler_getIsConnected(port) &&
                           handler.usbPort.fd.load() > 0;
  // No identified sensor: nothing of the request may reach the slot (its
  // configuration is the sensor's, read back or applied; a half-known
  // request would change the model and the state count behind its back).
  if (!sensorThere) return oneError("Sensor is not ready");
  const bool pulseMode = configuration_getPulseMode();
  std::unique_lock lock(sensorPortConfigMutex[idx(port)]);
  SENSOR_CONFIGS stored = configs;
  // The capabilities belong to the sensor model, never to the caller.
  stored.bSupportsAutoPeriod = handler.sensorConfigs.bSupportsAutoPeriod;
  stored.bSupportsAutoTiggerLevel = handler.sensorConfigs.bSupportsAutoTiggerLevel;
  stored.bSupportsTriggeredGates = handler.sensorConfigs.bSupportsTriggeredGates;
  if (stored.bModelIsTriggeredGates) stored.bAutoPeriod = false;
  handler.sensorConfigs = stored;
  handler.newConfig = true;
  const std::uint64_t sequence = ++handler.configRequested;
  // The handler sends a configuration only in pulse mode; in CW mode nobody
  // would answer, so say at once what became of it rather than wait or
  // report it as accepted.
  if (!pulseMode) return oneError("Stored, applied in pulse mode");
  const std::uint64_t passesBefore = handler.configPasses;
  const auto deadline = std::chrono::steady_clock::now() + UsbSensor_configWaitLimit();
  const int passes = UsbSensor_timing().configWaitPasses;
  const bool answered = handler.configAnswered.wait_until(lock, deadline, [&] {
    return handler.configAnsweredUpTo >= sequence ||
           handler.configPasses - passesBefore > static_cast<std::uint64_t>(passes);
  });
  if (!answered || handler.configAnsweredUpTo < sequence) return oneError("Sensor did not respond");
  return outcomeOf(handler, sequence);
}

void sensorPortHandler_resendSensorConfig(int port) {
  if (!SensorPort_isUsb(port)) return;
  auto& handler = usbHandler(port);
  std::lock_guard guard(sensorPortConfigMutex[idx(port)]);
  if (handler.usbPort.portState == sensorPortConnected) handler.newConfig = true;
}

bool sensorPortHandler_takeConfigRequest(int port, SENSOR_CONFIGS& configs, std::uint64_t& sequence) {
  if (!SensorPort_isUsb(port)) return false;
  auto& handler = usbHandler(port);
  std::lock_guard guard(sensorPortConfigMutex[idx(port)]);
  if (!handler.newConfig) return false;
  // Cleared as the copy is taken: a request that comes in while this one is
  // being sent sets it again and is sent on the next pass.
  handler.newConfig = false;
  configs = handler.sensorConfigs;
  sequence = handler.configRequested;
  return true;
}

void sensorPortHandler_answerConfigRequests(int port, std::uint64_t sequence, const USBTMC_PARAM_ERRORS& errors) {
  if (!SensorPort_isUsb(port)) return;
  auto& handler = usbHandler(port);
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(port)]);
    handler.usbtmc_Errors = errors;
    answerUpTo(handler, sequence, errors);
  }
  handler.configAnswered.notify_all();
}

void sensorPortHandler_failConfigRequests(int port, const char* text) {
  if (!SensorPort_isUsb(port)) return;
  auto& handler = usbHandler(port);
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(port)]);
    answerUpTo(handler, handler.configRequested, oneError(text));
  }
  handler.configAnswered.notify_all();
}

void sensorPortHandler_countConfigPass(int port) {
  if (!SensorPort_isUsb(port)) return;
  auto& handler = usbHandler(port);
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(port)]);
    ++handler.configPasses;
  }
  handler.configAnswered.notify_all();
}

void sensorPortHandler_releaseUsbDescriptor(int port) {
  if (!SensorPort_isUsb(port)) return;
  auto& handler = usbHandler(port);
  const int old = handler.usbPort.fd.exchange(0);
  if (old <= 0) return;
  // A descriptor still waiting here was released a whole detection pass ago:
  // no request uses it any more.
  UsbTmcPort_Close(handler.retiredFd.exchange(old));
}

void sensorPortHandler_closeRetiredUsbDescriptor(int port) {
  if (!SensorPort_isUsb(port)) return;
  UsbTmcPort_Close(usbHandler(port).retiredFd.exchange(0));
}

void sensorPortHandler_resetUsbSlot(int port) {
  if (!SensorPort_isUsb(port)) return;
  auto& handler = usbHandler(port);
  ++handler.slotResets;
  handler.sensorState = stateUsbStart;
  handler.usbPort.portState = sensorPortDisconnected;
  handler.usbPort.portClosed = true;
  handler.usbPort.configDone = false;
  handler.isInitialized = false;
  sensorPortHandler_resetSensorInformation(port);
  sensorPortHandler_setSensorStatus(port, notReady, "");
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(port)]);
    handler.sensorConfigs = SENSOR_CONFIGS{};
    handler.newConfig = true;
  }
  sensorPortHandler_failConfigRequests(port, "Not applied: sensor removed");
}

const char* SensorPortHandler_getSensorUSBStateName(int state) {
  static constexpr std::array<const char*, 12> kNames = {
      "stateUsbStart",           "stateUsbConnect",      "stateUsbIdent",         "stateUsbGetConfig",
      "stateUsbSendConfig",      "stateUsbSendConfigCW", "stateUsbSendConfigPulse",
      "stateUsbResendConfigPulse", "stateUsbInit",       "stateUsbCwMeasure",     "stateUsbPulseMeasure",
      "stateUsbIdle",
  };
  if (state < 0 || state >= static_cast<int>(kNames.size())) return "UnknownState?";
  return kNames[static_cast<std::size_t>(state)];
}

void sensorPortHandler_resetSensorInformation(int port) {
  if (!SensorPort_isValid(port)) return;
  const PortRecords r = records(port);
  {
    std::lock_guard guard(sensorPortInfoMutex[idx(port)]);
    r.identity = unidentifiedIdentity();
    r.serialNumber.fill('\0');
  }
  std::lock_guard guard(sensorPortMeasureMutex[idx(port)]);
  r.measurements = SENSOR_MEASUREMENTS{};
  historyNoteReset(port);
}

void sensorPortHandler_setSensorStatus(int port, SensorStatus status, const char* errorText) {
  if (!SensorPort_isValid(port)) return;
  const PortRecords r = records(port);
  std::lock_guard guard(sensorPortInfoMutex[idx(port)]);
  r.status.status = status;
  TextField_copy(r.status.errorString, errorText != nullptr ? errorText : "");
}

void SensorPortHandler_setSimulatedMeasurements(int port, const SENSOR_MEASUREMENTS& measurements) {
  if (!SensorPort_isValid(port)) return;
  const PortRecords r = records(port);
  std::lock_guard guard(sensorPortMeasureMutex[idx(port)]);
  r.measurements = measurements;
}

void sensorPortHandler_publishReading(int port, const SENSOR_MEASUREMENTS& reading) {
  if (!SensorPort_isValid(port)) return;
  const PortRecords r = records(port);
  const std::uint32_t now = getTime_ms();
  std::lock_guard guard(sensorPortMeasureMutex[idx(port)]);
  const std::uint64_t next = r.measurements.readingSequence + 1;
  r.measurements = reading;
  r.measurements.readingTime_ms = now;
  r.measurements.readingSequence = next;
  historyNoteReading(port, r.measurements);
}

void sensorPortHandler_addParamError(USBTMC_PARAM_ERRORS* errors, const char* text) {
  if (errors->count < 0) errors->count = 0;
  if (errors->count >= kMaxParamErrors) return;
  TextField_copy(errors->errors[idx(errors->count)], text != nullptr ? text : "");
  ++errors->count;
}

namespace {
std::atomic<SensorReadingListener> readingListener{nullptr};
}  // namespace

void sensorPortHandler_setReadingListener(SensorReadingListener listener) { readingListener = listener; }

void sensorPortHandler_signalReadingAvailable(int port) {
  // The history takes a reading once, by its sequence, whichever path
  // stamped it.
  if (SensorPort_isValid(port)) {
    std::lock_guard guard(sensorPortMeasureMutex[idx(port)]);
    historyNoteReading(port, records(port).measurements);
  }
  if (SensorReadingListener listener = readingListener.load()) listener(port);
}

// ---- The reading history and the wait for a newer reading ----

namespace {

struct ReadingHistory {
  std::mutex lock;
  std::condition_variable changed;
  std::array<SensorReadingEntry, kSensorReadingHistoryLength> ring{};
  std::size_t held = 0;  // entries in the ring
  std::size_t next = 0;  // where the next entry goes
  SensorReadingMark mark;
  double newestCycleStart_ms = 0.0;
  std::uint64_t overwritten = 0;
};

std::array<ReadingHistory, kSensorPortCount> readingHistories;
std::atomic<bool> readingWaitsStopped{false};

ReadingHistory& history(int port) { return readingHistories[idx(port)]; }

// The held entry `age` readings before the newest (0 = the newest).
const SensorReadingEntry& entryBack(const ReadingHistory& h, std::size_t age) {
  const std::size_t n = h.ring.size();
  return h.ring[(h.next + n - 1 - age) % n];
}

// The start of the handler's current cycle. Measurement lock held.
double cycleStartOf(int port) {
  return SensorPort_isSerial(port) ? serialHandler(port).start_time_ms : usbHandler(port).start_time_ms;
}

void historyNoteReading(int port, const SENSOR_MEASUREMENTS& published) {
  ReadingHistory& h = history(port);
  const double cycleStart = cycleStartOf(port);
  {
    std::lock_guard guard(h.lock);
    if (published.readingSequence == 0 || published.readingSequence <= h.mark.sequence) return;
    if (h.held == h.ring.size()) {
      ++h.overwritten;
    } else {
      ++h.held;
    }
    h.ring[h.next] = {published.readingSequence, published.readingTime_ms, published.fwdPwrVal, published.rflPwrVal,
                      cycleStart};
    h.next = (h.next + 1) % h.ring.size();
    h.mark.sequence = published.readingSequence;
    h.newestCycleStart_ms = cycleStart;
  }
  h.changed.notify_all();
}

void historyNoteReset(int port) {
  ReadingHistory& h = history(port);
  {
    std::lock_guard guard(h.lock);
    ++h.mark.attachment;
    h.mark.sequence = 0;
    h.held = 0;
    h.next = 0;
    h.newestCycleStart_ms = 0.0;
    h.overwritten = 0;
  }
  h.changed.notify_all();
}

void historyWake(int port) {
  ReadingHistory& h = history(port);
  // Taking the lock orders the wake-up after a waiter's check of the flag:
  // a waiter either saw the flag cleared or is already waiting.
  { std::lock_guard guard(h.lock); }
  h.changed.notify_all();
}

}  // namespace

SensorReadingMark sensorPortHandler_readingMark(int port) {
  if (!SensorPort_isValid(port)) return {};
  ReadingHistory& h = history(port);
  std::lock_guard guard(h.lock);
  return h.mark;
}

namespace {

// Waits until `arrived` holds for the port's history (its lock held), the
// sensor goes, or the waits are stopped.
template <typename Arrived>
SensorReadingWaitResult waitOnHistory(int port, const SensorReadingMark& mark, std::uint32_t limit_ms,
                                      Arrived arrived) {
  if (!SensorPort_isValid(port)) return sensorReadingGone;
  ReadingHistory& h = history(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  SensorReadingWaitResult result = sensorReadingTimedOut;
  std::unique_lock lock(h.lock);
  h.changed.wait_until(lock, deadline, [&] {
    if (readingWaitsStopped.load()) {
      result = sensorReadingStopped;
    } else if (h.mark.attachment != mark.attachment || !sensorPortHandler_getIsConnected(port)) {
      result = sensorReadingGone;
    } else if (arrived(h)) {
      result = sensorReadingArrived;
    } else {
      return false;
    }
    return true;
  });
  return result;
}

}  // namespace

double sensorPortHandler_cycleClock_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SensorReadingWaitResult sensorPortHandler_waitForReadingBegunAfter(int port, const SensorReadingMark& mark,
                                                                   double since_ms, std::uint32_t limit_ms) {
  return waitOnHistory(port, mark, limit_ms, [&](const ReadingHistory& h) {
    if (h.mark.sequence >= mark.sequence + 2) return true;
    return h.mark.sequence == mark.sequence + 1 && h.newestCycleStart_ms >= since_ms;
  });
}

SensorReadingWaitResult sensorPortHandler_waitForReading(int port, const SensorReadingMark& mark, std::uint64_t newerBy,
                                                         std::uint32_t limit_ms) {
  return waitOnHistory(port, mark, limit_ms,
                       [&](const ReadingHistory& h) { return h.mark.sequence >= mark.sequence + newerBy; });
}

void sensorPortHandler_stopReadingWaits(bool stopped) {
  readingWaitsStopped = stopped;
  if (!stopped) return;
  for (int port = 0; port < kSensorPortCount; ++port) historyWake(port);
}

std::uint32_t sensorPortHandler_readingInterval_ms(int port) {
  if (!SensorPort_isValid(port)) return 0;
  constexpr std::size_t kSpan = 16;
  ReadingHistory& h = history(port);
  std::lock_guard guard(h.lock);
  if (h.held < 2) return 0;
  const std::size_t span = std::min(h.held - 1, kSpan);
  const SensorReadingEntry& newest = entryBack(h, 0);
  const SensorReadingEntry& older = entryBack(h, span);
  const std::uint32_t elapsed = newest.time_ms - older.time_ms;
  const std::uint64_t readings = newest.sequence - older.sequence;
  return readings == 0 ? 0 : static_cast<std::uint32_t>(elapsed / readings);
}

std::size_t sensorPortHandler_readingsSince(int port, SensorReadingCursor* cursor, std::span<SensorReadingEntry> out,
                                            std::uint64_t* dropped) {
  if (dropped != nullptr) *dropped = 0;
  if (!SensorPort_isValid(port) || cursor == nullptr) return 0;
  ReadingHistory& h = history(port);
  std::lock_guard guard(h.lock);
  if (cursor->port != port || cursor->attachment != h.mark.attachment || cursor->sequence > h.mark.sequence) {
    *cursor = SensorReadingCursor{port, h.mark.attachment, 0};
  }
  // Held entries newer than the cursor, counted back from the newest.
  std::size_t newer = 0;
  while (newer < h.held && entryBack(h, newer).sequence > cursor->sequence) ++newer;
  const std::size_t count = std::min(newer, out.size());
  for (std::size_t i = 0; i < count; ++i) out[i] = entryBack(h, count - 1 - i);
  // Every sequence after the cursor that is not handed out now is lost.
  const std::uint64_t lost = h.mark.sequence - cursor->sequence - count;
  if (dropped != nullptr) *dropped = lost;
  cursor->sequence = h.mark.sequence;
  return count;
}

std::uint64_t sensorPortHandler_readingsOverwritten(int port) {
  if (!SensorPort_isValid(port)) return 0;
  ReadingHistory& h = history(port);
  std::lock_guard guard(h.lock);
  return h.overwritten;
}
