// The handler thread of a USB slot and its state machine.
#include "usb_sensor.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "configuration.h"
#include "log_manager.h"
#include "meter_threads.h"
#include "pulse_sensor_config.h"
#include "sensor_limits.h"
#include "simple_timer.h"
#include "text_field.h"
#include "usbtmc_requests.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kIdlePoll = 10ms;  // an unattached slot looks at its flag this often
constexpr std::uint32_t kConnectStatusTries = 25;
constexpr std::uint32_t kModelTries = 5;
constexpr std::size_t kModelKept = 20;
constexpr std::size_t kSerialCharacters = 9;
constexpr int kStatusErrorQueue = 0x04;
constexpr int kStatusQuestionable = 0x08;
constexpr int kQuestionablePulse = 0x200;
constexpr float kMega = 1.0e6F;
// A transfer error (EPIPE, EIO) on a node that is still there is met with a
// restart, which begins with the USB-level clear of the halts; after this
// many restarts in a row that end in such an error again the slot is parked
// until the sensor is plugged in anew.
constexpr int kMaxFailedRestarts = 5;

std::mutex timingLock;
UsbHandlerTiming configuredTiming;

// Per slot, the handler thread's alone except the counters.
struct SlotState {
  std::atomic<std::uint64_t> cycles{0};
  // The cycle being measured: filled fetch by fetch and published whole
  // only when every fetch of the cycle answered with a value.
  SENSOR_MEASUREMENTS cycle;
  bool cycleComplete = false;
  // A restart since the last published reading (one warning per series).
  bool restarting = false;
  // Transfer errors in a row, each followed by a restart, without a
  // published reading between them.
  int failedRestarts = 0;
  // The configuration the sensor was last given (or read back from it) in
  // this attachment: what a restart gives it again.
  SENSOR_CONFIGS applied;
  bool hasApplied = false;
  // The status polls after *RST end here at the latest.
  Clock::time_point connectDeadline{};
};
std::array<SlotState, kUsbPortCount> slotStates;

std::size_t idx(int port) { return static_cast<std::size_t>(port); }
USB_HANDLER_DATA& handlerOf(int port) { return sensorUsbHandlerData[idx(port - kSerialPortCount)]; }

double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// One handler thread and what it needs in every state.
struct Slot {
  USB_HANDLER_DATA& h;
  int port;
  std::stop_token stop;
  UsbHandlerTiming t;
  SlotState& local;
  int fd = 0;

  UsbRxBuffer rx() { return UsbRxBuffer(h.usbPort.rxBuffer); }
  void pause(std::chrono::milliseconds ms) const { MeterThread_sleep(stop, ms); }
  void go(sensorUsbCommState state, std::uint32_t substate = 0) {
    h.sensorState = state;
    h.usbtmcSubstate = substate;
  }
};

std::string_view trimmedRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool extended(const Slot& s) { return sensorPortHandler_getSensorConfigs(s.port).bSupportsTriggeredGates; }

template <typename Update>
void updateReading(Slot& s, Update update) {
  std::lock_guard guard(sensorPortMeasureMutex[idx(s.port)]);
  update(s.h.sensorMeasurements);
}

// Back to stateUsbStart within the attachment. The sensor is reset there,
// so a sensor that was configured in this attachment is given its
// configuration again afterwards (see usbGetConfig); the user hears of the
// restart once per series of restarts.
void restart(Slot& s, const char* why) {
  logManager_printToLog(SensorCommunications, "USB sensor %d restarts: %s\n", s.port, why);
  if (s.h.usbPort.configDone && !s.local.restarting) {
    USER_WARNING("USB sensor %d was restarted (%s); the configuration applied before is kept.\n", s.port, why);
  }
  s.local.restarting = true;
  // Requests not sent yet are answered as not applied, so in pulse mode the
  // slot's configuration goes back to the one the sensor was given last (in
  // CW mode it holds what waits for pulse mode, and stays).
  if (s.local.hasApplied && configuration_getPulseMode()) {
    std::lock_guard guard(sensorPortConfigMutex[idx(s.port)]);
    const SENSOR_CONFIGS capabilities = s.h.sensorConfigs;
    s.h.sensorConfigs = s.local.applied;
    s.h.sensorConfigs.bSupportsAutoPeriod = capabilities.bSupportsAutoPeriod;
    s.h.sensorConfigs.bSupportsAutoTiggerLevel = capabilities.bSupportsAutoTiggerLevel;
    s.h.sensorConfigs.bSupportsTriggeredGates = capabilities.bSupportsTriggeredGates;
  }
  sensorPortHandler_failConfigRequests(s.port, "Not applied: sensor restarted");
  s.go(stateUsbStart);
}

void markReady(Slot& s) {
  s.h.usbPort.configDone = true;
  s.h.isInitialized = true;
  sensorPortHandler_setSensorStatus(s.port, isReady, "");
}

void logErrors(const Slot& s, const USBTMC_PARAM_ERRORS& errors) {
  for (int i = 0; i < errors.count; ++i) {
    USER_ERROR("SCPIErrors: channel %d, error[%d] = %s.\n", s.port, i, errors.errors[idx(i)].data());
  }
}

bool query(Slot& s, sensor_qry_e q, QRY_TYPE& r) { return handleQuery(s.fd, s.rx(), q, r) > 0; }

bool command(Slot& s, sensor_cmd_e c) {
  CMD_TYPE none;
  return handleCmd(s.fd, s.rx(), c, none) > 0;
}

// ---- states -----------------------------------------------------------------

void park(Slot& s, int error, const char* why);

void usbStart(Slot& s) {
  if (handleUsbTmcClear(s.fd) < 0) {
    // A restart that cannot even clear the device has failed as well.
    if (++s.local.failedRestarts > kMaxFailedRestarts) return park(s, errno, kUsbSensorParkedText);
    s.pause(s.t.retryPause);  // tried again on the next step, without spinning
    return;
  }
  s.pause(s.t.clearSettle);
  s.go(stateUsbConnect);
}

void usbConnect(Slot& s) {
  switch (s.h.usbtmcSubstate) {
    case 0:
      if (!command(s, C_COMMON_RST)) return restart(s, "*RST failed");
      s.pause(s.t.connectStep);
      s.h.usbtmcRetryCount = kConnectStatusTries;
      s.local.connectDeadline = Clock::now() + kConnectStatusTries * s.t.connectStep;
      s.go(stateUsbConnect, 1);
      return;
    case 1: {
      QRY_TYPE status;
      if (query(s, Q_COMMON_STB, status) && status.ival != 0) {
        s.pause(s.t.connectStep);
        s.go(stateUsbConnect, 2);
        return;
      }
      // Each query may wait for the read time-out: the tries are bounded by
      // the time they would take without it.
      if (--s.h.usbtmcRetryCount == 0 || Clock::now() >= s.local.connectDeadline) {
        return restart(s, "no status after *RST");
      }
      s.pause(s.t.connectStep);
      return;
    }
    default:
      if (!command(s, C_COMMON_CLS)) return restart(s, "*CLS failed");
      s.pause(s.t.connectStep);
      // The identity stays: it belongs to the attachment (cleared when a
      // sensor is attached), and a restart of the same sensor does not
      // identify it again.
      s.h.usbtmcRetryCount = kModelTries;
      s.go(stateUsbIdent);
      return;
  }
}

void identModel(Slot& s) {
  QRY_TYPE reply;
  if (!query(s, Q_SYSTEM_MODEL, reply)) return restart(s, "model query failed");
  const std::string_view model = trimmedRight(TextField_view(reply.sval).substr(0, kModelKept));
  if (model.size() <= 3) {
    if (--s.h.usbtmcRetryCount == 0) return restart(s, "no usable model text");
    s.pause(s.t.identRetry);
    return;
  }
  const bool ext = UsbSensor_isExtendedModel(model);
  {
    std::lock_guard guard(sensorPortInfoMutex[idx(s.port)]);
    TextField_copy(s.h.sensorIdentity.sensorModel, model);
  }
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(s.port)]);
    s.h.sensorConfigs.bSupportsAutoPeriod = ext;
    s.h.sensorConfigs.bSupportsAutoTiggerLevel = ext;
    s.h.sensorConfigs.bSupportsTriggeredGates = ext;
  }
  s.go(stateUsbIdent, 1);
}

void identSerial(Slot& s) {
  QRY_TYPE reply;
  if (!query(s, Q_SYSTEM_SERIAL_NUM, reply)) return restart(s, "serial number query failed");
  std::array<char, 9> digits{};
  std::size_t kept = 0;
  const std::string_view text = TextField_view(reply.sval).substr(0, kSerialCharacters);
  for (const char c : text) {
    if (c >= '0' && c <= '9' && kept + 1 < digits.size()) digits[kept++] = c;
  }
  std::lock_guard guard(sensorPortInfoMutex[idx(s.port)]);
  s.h.serialNumber = digits;
  s.go(stateUsbIdent, 2);
}

void identFirmware(Slot& s) {
  QRY_TYPE reply;
  if (!query(s, Q_SYSTEM_FIRMWARE_REV, reply)) return restart(s, "firmware query failed");
  std::lock_guard guard(sensorPortInfoMutex[idx(s.port)]);
  TextField_copy(s.h.sensorIdentity.sensorFirmwareRevision, trimmedRight(TextField_view(reply.sval)));
  s.go(stateUsbIdent, 3);
}

void identLimits(Slot& s) {
  SENSOR_IDENTITY identity;
  {
    std::lock_guard guard(sensorPortInfoMutex[idx(s.port)]);
    identity = s.h.sensorIdentity;
  }
  if (getMinMaxParameters(s.fd, s.rx(), identity) < 0) return restart(s, "plug-and-play file not read");
  {
    std::lock_guard guard(sensorPortInfoMutex[idx(s.port)]);
    s.h.sensorIdentity = identity;
  }
  s.go(stateUsbGetConfig);
}

void usbIdent(Slot& s) {
  if (s.h.usbPort.configDone) return s.go(stateUsbGetConfig);
  switch (s.h.usbtmcSubstate) {
    case 0: return identModel(s);
    case 1: return identSerial(s);
    case 2: return identFirmware(s);
    default: return identLimits(s);
  }
}

// After a restart of a sensor configured in this attachment: *RST has put
// the sensor back to its defaults, but the slot's configuration is what the
// user applied last. Keep it and send it again (in pulse mode; in CW mode it
// is sent when pulse mode is switched on).
void resendAfterRestart(Slot& s, bool pulse) {
  if (!pulse) return s.go(stateUsbSendConfigCW);
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(s.port)]);
    s.h.newConfig = true;
  }
  s.go(stateUsbSendConfigPulse);
}

void usbGetConfig(Slot& s) {
  const bool pulse = configuration_getPulseMode();
  s.h.sensorPulseModeEnabled = pulse;
  // After a rejected configuration (stateUsbResendConfigPulse) the sensor's
  // real settings are read back; after a restart they are the reset ones.
  if (s.h.usbPort.configDone && s.local.restarting) return resendAfterRestart(s, pulse);
  if (sensorPortHandler_readSensorConfig(&s.h) == 0) {
    s.local.applied = sensorPortHandler_getSensorConfigs(s.port);
    s.local.hasApplied = true;
  }
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(s.port)]);
    s.h.newConfig = false;
  }
  // Whatever was still pending has been replaced by the sensor's own
  // settings: its requesters learn that it was not applied.
  sensorPortHandler_failConfigRequests(s.port, "Not applied: config re-read");
  if (!pulse) return s.go(stateUsbSendConfigCW);
  markReady(s);
  s.go(stateUsbInit);
}

void usbSendConfig(Slot& s) {
  const bool pulse = configuration_getPulseMode();
  if (pulse == s.h.sensorPulseModeEnabled) return s.go(pulse ? stateUsbSendConfigPulse : stateUsbInit);
  s.h.sensorPulseModeEnabled = pulse;
  if (!pulse) return s.go(stateUsbSendConfigCW);
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(s.port)]);
    s.h.newConfig = true;
  }
  s.go(stateUsbResendConfigPulse);
}

bool cwStep(Slot& s, sensor_cmd_e c, CMD_TYPE p, const char* name, const char* errorText, USBTMC_PARAM_ERRORS& e) {
  const enUSBTMCErrors result = handleCmdWithStatus(s.fd, s.rx(), c, p);
  if (result == usbtmc_transportError) {
    USER_ERROR("USB sensor %d %s command failed with a transport error %d.\n", s.port, name, static_cast<int>(result));
    return false;
  }
  if (result != usbtmc_success) {
    USER_WARNING("USB sensor %d %s command failed with error %d.\n", s.port, name, static_cast<int>(result));
    sensorPortHandler_addParamError(&e, errorText);
  }
  return true;
}

void usbSendConfigCW(Slot& s) {
  USBTMC_PARAM_ERRORS errors;
  if (extended(s)) {
    CMD_TYPE off;
    CMD_TYPE tenMs;
    tenMs.fval = 0.01F;
    const bool reached = cwStep(s, C_SENSE_PER_AUTO, off, "period auto", "Period Auto is not valid", errors) &&
                         cwStep(s, C_SENSE_SWE_TIME_AUTO, off, "sweep time auto", "Sweep Time Auto is not valid", errors) &&
                         cwStep(s, C_SENSE_PER, tenMs, "period", "Period is not valid", errors) &&
                         cwStep(s, C_SENSE_SWE_TIME, tenMs, "sweep time", "Sweep Time is not valid", errors);
    if (!reached) return restart(s, "CW settings not sent");
  }
  logErrors(s, errors);
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(s.port)]);
    s.h.usbtmc_Errors = errors;
  }
  markReady(s);
  s.go(stateUsbInit);
}

// Sends what is pending and remembers what reached the sensor.
int sendPending(Slot& s, USBTMC_PARAM_ERRORS& errors) {
  SENSOR_CONFIGS reached;
  const int sent = sensorPortHandler_sendConfigToSensor(&s.h, errors, &reached);
  if (sent > 0) {
    s.local.applied = reached;
    s.local.hasApplied = true;
  }
  return sent;
}

void usbSendConfigPulse(Slot& s) {
  USBTMC_PARAM_ERRORS errors;
  const int sent = sendPending(s, errors);
  sensorPortHandler_countConfigPass(s.port);
  if (sent < 0) return restart(s, "pulse configuration not sent");
  Event_Signal(&s.h.usbtmcConfigureComplete);
  markReady(s);
  s.go(stateUsbInit);
}

void usbResendConfigPulse(Slot& s) {
  USBTMC_PARAM_ERRORS errors;
  const int sent = sendPending(s, errors);
  sensorPortHandler_countConfigPass(s.port);
  if (sent < 0) return restart(s, "pulse configuration not sent");
  Event_Signal(&s.h.usbtmcConfigureComplete);
  if (errors.count == 0) return s.go(stateUsbInit);
  logErrors(s, errors);
  s.go(stateUsbGetConfig);  // learn what the sensor really has
}

void usbInit(Slot& s) {
  newMeasurementIsAvailable[idx(s.port)] = false;
  s.local.cycleComplete = true;
  const double start = nowMs();
  updateReading(s, [&](SENSOR_MEASUREMENTS&) { s.h.start_time_ms = start; });
  const int done = handleInitCmd(s.fd, s.rx(), UsbSensor_initLimit(s.t));
  if (done == 0) {
    s.h.usbPort.initTimeout = true;
    return restart(s, "measurement did not complete");
  }
  if (done < 0) return restart(s, "INIT failed");
  s.h.usbPort.initTimeout = false;
  if (handleReadStatusByteQuery(s.fd, s.rx()) <= 0) {
    s.h.usbPort.initTimeout = true;
    return restart(s, "no status byte");
  }
  const int status = std::atoi(s.h.usbPort.rxBuffer.data());
  int systemError = 0;
  bool drained = false;
  if ((status & kStatusErrorQueue) != 0) {
    systemError = clearSysErrCount(s.fd, s.rx());
    drained = true;
  }
  // A clear summary bit means nothing is questionable now: a condition
  // read in an earlier cycle must not keep blanking the pulse readings.
  int questionable = 0;
  if ((status & kStatusQuestionable) != 0 && handleQuestionableEventQuery(s.fd, s.rx()) > 0) {
    questionable = std::atoi(s.h.usbPort.rxBuffer.data());
  }
  SENSOR_MEASUREMENTS& m = s.local.cycle;
  m.statusByte = status;
  if (drained) m.systemError = systemError;
  m.questionable = questionable;
  s.go(stateUsbCwMeasure);
}

// One fetch into the cycle's copy. A fetch that fails (nothing, or no value,
// came back) keeps the previous value there and leaves the cycle incomplete:
// nothing of it is published.
bool fetch(Slot& s, sensor_qry_e q, float scale, float& into) {
  QRY_TYPE r;
  if (!query(s, q, r)) {
    s.local.cycleComplete = false;
    return false;
  }
  into = r.fval * scale;
  return true;
}

void usbCwMeasure(Slot& s) {
  SENSOR_MEASUREMENTS& m = s.local.cycle;
  if (fetch(s, Q_FETCH_FORWARD_AVERAGE, 1.0F, m.fwdPwrVal)) newMeasurementIsAvailable[idx(s.port)] = true;
  fetch(s, Q_FETCH_REFLECTED_AVERAGE, 1.0F, m.rflPwrVal);
  fetch(s, Q_FETCH_FREQUENCY, kMega, m.freqVal);
  const bool temperature = fetch(s, Q_FETCH_TEMPERATURE, 1.0F, m.temperatureVal);
  const double finish = nowMs();
  updateReading(s, [&](SENSOR_MEASUREMENTS&) {
    s.h.finish_time_ms = finish;
    s.h.measCycle_time_ms = finish - s.h.start_time_ms;
  });
  if (!temperature) return restart(s, "temperature fetch failed");
  s.go(stateUsbPulseMeasure);
}

void fetchStates(Slot& s) {
  for (int i = 0; i < kPulseStateCount; ++i) {
    PULSE_STATES& state = s.local.cycle.pulseStates[idx(i)];
    QRY_TYPE r;
    if (!query(s, static_cast<sensor_qry_e>(Q_CALCULATE_STATE1_EN + i), r)) {
      s.local.cycleComplete = false;
      continue;
    }
    if (r.ival == 0) continue;
    fetch(s, static_cast<sensor_qry_e>(Q_FETCH_STATE1_MEAN + i), 1.0F, state.mean);
    fetch(s, static_cast<sensor_qry_e>(Q_FETCH_STATE1_MAX + i), 1.0F, state.max);
    fetch(s, static_cast<sensor_qry_e>(Q_FETCH_STATE1_MIN + i), 1.0F, state.min);
  }
}

// The end of a measuring cycle: a complete cycle becomes the port's reading
// in one copy, so that nobody sees the values of two cycles side by side.
void publishCycle(Slot& s) {
  ++s.local.cycles;
  if (!s.local.cycleComplete) {
    logManager_printToLog(SensorCommunications, "USB sensor %d: cycle incomplete, nothing published\n", s.port);
    return;
  }
  sensorPortHandler_publishReading(s.port, s.local.cycle);
  s.local.restarting = false;
  s.local.failedRestarts = 0;
  sensorPortHandler_signalReadingAvailable(s.port);
}

void usbPulseMeasure(Slot& s) {
  const SENSOR_CONFIGS c = sensorPortHandler_getSensorConfigs(s.port);
  const bool ext = c.bSupportsTriggeredGates;
  SENSOR_MEASUREMENTS& m = s.local.cycle;
  if ((m.questionable & kQuestionablePulse) != 0) {
    m.prdVal = m.prfVal = m.widthVal = m.dutyCycleVal = 0.0F;
    m.gateMean = m.gateMax = m.gateMin = 0.0F;
    if (ext) m.pulseStates = {};
  } else {
    fetch(s, Q_FETCH_PERIOD, 1.0F / kMega, m.prdVal);
    fetch(s, Q_FETCH_PRF, 1.0F, m.prfVal);
    fetch(s, Q_FETCH_WIDTH, 1.0F / kMega, m.widthVal);
    fetch(s, Q_FETCH_DUTY_CYCLE, 1.0F, m.dutyCycleVal);
    if (ext && c.bModelIsTriggeredGates) {
      fetchStates(s);
    } else {
      fetch(s, Q_FETCH_GATE_MEAN, 1.0F, m.gateMean);
      fetch(s, Q_FETCH_GATE_MAX, 1.0F, m.gateMax);
      fetch(s, Q_FETCH_GATE_MIN, 1.0F, m.gateMin);
    }
  }
  publishCycle(s);
  s.go(stateUsbIdle);
}

void usbIdle(Slot& s) {
  if (!s.h.usbPort.portClosed) s.go(stateUsbSendConfig);
  s.pause(s.t.idle);
}

// The node bound to the slot has no device behind it any more.
bool deviceGone(int error) { return error == ENODEV || error == ENXIO; }
// A transfer failed on a device that is still there (a stalled endpoint, a
// glitch on the bus): the halts are cleared and the sensor restarted.
bool transferFailed(int error) { return error == EPIPE || error == EIO; }

// Parks the slot: no step talks to the sensor until detection releases the
// node and a sensor is attached anew. Its readings must not pass for current
// ones, and the status says why (the screen shows a sensor error).
void park(Slot& s, int error, const char* why) {
  DIAGNOSTIC("USB sensor %d parked (errno %d): %s; re-plug the sensor\n", s.port, error, why);
  s.h.usbPort.portState = sensorPortError;
  s.h.isInitialized = false;
  sensorPortHandler_setSensorStatus(s.port, hasFatalError, why);
  newMeasurementIsAvailable[idx(s.port)] = false;
  updateReading(s, [](SENSOR_MEASUREMENTS& m) { m = SENSOR_MEASUREMENTS{}; });
  sensorPortHandler_failConfigRequests(s.port, "Not applied: sensor removed");
  s.go(stateUsbStart);
}

void afterTransportError(Slot& s, int error) {
  if (deviceGone(error)) return park(s, error, kUsbSensorGoneText);
  if (!transferFailed(error)) return;
  if (++s.local.failedRestarts > kMaxFailedRestarts) return park(s, error, kUsbSensorParkedText);
  // stateUsbStart begins with the USB-level clear (both halts, then the
  // device).
  if (s.h.sensorState.load() != stateUsbStart) restart(s, "transfer failed");
}

void runState(Slot& s) {
  switch (s.h.sensorState.load()) {
    case stateUsbStart: return usbStart(s);
    case stateUsbConnect: return usbConnect(s);
    case stateUsbIdent: return usbIdent(s);
    case stateUsbGetConfig: return usbGetConfig(s);
    case stateUsbSendConfig: return usbSendConfig(s);
    case stateUsbSendConfigCW: return usbSendConfigCW(s);
    case stateUsbSendConfigPulse: return usbSendConfigPulse(s);
    case stateUsbResendConfigPulse: return usbResendConfigPulse(s);
    case stateUsbInit: return usbInit(s);
    case stateUsbCwMeasure: return usbCwMeasure(s);
    case stateUsbPulseMeasure: return usbPulseMeasure(s);
    case stateUsbIdle: return usbIdle(s);
  }
  s.go(stateUsbIdle);
}

// One step runs under the slot's lease: detection cannot close or reset the
// slot while the step talks through its descriptor.
bool leasedStep(Slot& s) {
  UsbSlotLease lease = UsbSlot_lease(s.port);
  s.fd = lease.fd;
  // A slot marked in error waits for detection to free or rebind it.
  if (s.fd <= 0 || s.h.usbPort.portState == sensorPortError) return false;
  UsbTmcRequests_clearTransportErrno();
  runState(s);
  // Judged by the failing transfer's own error number, never by a stale errno.
  afterTransportError(s, UsbTmcRequests_transportErrno());
  s.fd = 0;
  return true;
}

void step(Slot& s) {
  sensorPortHandler_closeRetiredUsbDescriptor(s.port);
  if (!leasedStep(s)) s.pause(s.t.retryPause);
}

void attach(Slot& s) {
  // A new attachment: a new sensor, identified and configured afresh.
  sensorPortHandler_resetSensorInformation(s.port);
  s.h.usbPort.configDone = false;
  s.local.hasApplied = false;
  s.local.cycle = SENSOR_MEASUREMENTS{};
  s.local.cycleComplete = false;
  s.local.restarting = false;
  s.local.failedRestarts = 0;
  SENSOR_CONFIGS stored = sensorPortHandler_getSensorConfigs(s.port);
  sensorPortHandler_loadSensorConfig(stored);
  {
    std::lock_guard guard(sensorPortConfigMutex[idx(s.port)]);
    s.h.sensorConfigs = stored;
  }
  // Requests made for an earlier sensor in this slot are not carried over.
  sensorPortHandler_failConfigRequests(s.port, "Not applied: sensor removed");
  s.h.isInitialized = false;
  sensorPortHandler_setSensorStatus(s.port, notReady, "");
  s.go(stateUsbStart);
  s.pause(s.t.attachSettle);
  Event_Initialize(&s.h.usbtmcConfigureComplete);
}

}  // namespace

void UsbSensor_setTiming(const UsbHandlerTiming& timing) {
  std::lock_guard guard(timingLock);
  configuredTiming = timing;
}

UsbHandlerTiming UsbSensor_timing() {
  std::lock_guard guard(timingLock);
  return configuredTiming;
}

std::chrono::milliseconds UsbSensor_initLimit(const UsbHandlerTiming& timing) { return timing.initTries * 50ms; }

std::chrono::milliseconds UsbSensor_configWaitLimit() {
  const UsbHandlerTiming t = UsbSensor_timing();
  return UsbSensor_initLimit(t) + t.configWaitSlack;
}

bool SensorPortHandler_isUsbParked(int port) {
  return SensorPort_isUsb(port) && handlerOf(port).usbPort.portState.load() == sensorPortError;
}

bool UsbSensor_isExtendedModel(std::string_view model) {
  return model.find("P803") == std::string_view::npos && model.find("P805") == std::string_view::npos;
}

void sensorUsbHandlerThread(std::stop_token stop, int port) {
  Slot s{handlerOf(port), port, stop, UsbSensor_timing(), slotStates[idx(port - kSerialPortCount)]};
  AliveTimer alive;
  AliveTimer_start(&alive);
  while (!stop.stop_requested()) {
    if (AliveTimer_due(&alive)) logManager_printToLog(SensorCommunications, "USB sensor %d handler alive\n", port);
    if (!sensorPortHandler_getIsConnected(port)) {
      sensorPortHandler_closeRetiredUsbDescriptor(port);
      MeterThread_sleep(stop, kIdlePoll);
      continue;
    }
    s.t = UsbSensor_timing();
    logManager_printToLog(SensorCommunications, "USB sensor %d attached\n", port);
    const std::uint32_t resets = s.h.slotResets.load();
    attach(s);
    while (!stop.stop_requested() && sensorPortHandler_getIsConnected(port) && s.h.slotResets.load() == resets) {
      step(s);
      if (AliveTimer_due(&alive)) logManager_printToLog(SensorCommunications, "USB sensor %d handler alive\n", port);
    }
    logManager_printToLog(SensorCommunications, "USB sensor %d released\n", port);
  }
}

sensorUsbCommState SensorPortHandler_getUsbState(int port) {
  if (!SensorPort_isUsb(port)) return stateUsbStart;
  return handlerOf(port).sensorState.load();
}

std::uint64_t SensorPortHandler_getUsbCycleCount(int port) {
  if (!SensorPort_isUsb(port)) return 0;
  return slotStates[idx(port - kSerialPortCount)].cycles.load();
}

UsbCycleTiming SensorPortHandler_getUsbCycleTiming(int port) {
  if (!SensorPort_isUsb(port)) return {};
  const USB_HANDLER_DATA& h = handlerOf(port);
  std::lock_guard guard(sensorPortMeasureMutex[idx(port)]);
  return {h.start_time_ms, h.finish_time_ms, h.measCycle_time_ms};
}
