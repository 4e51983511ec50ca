/*
 * Validates a sensor's pulse configuration, edits its list of state windows and turns numbers into
 * entry text with unit labels. Both validators run their checks in a fixed order. Each failure
 * calls fail, which adds a message and sets the focus field in the returned PulseValidation. Every
 * comparison goes through the tolerant equal, less and greater. Entry text comes from the
 * file-level range hooks set by PulseConfig_setRanges, with a plain "%g" row when a hook is null.
 * The rejection text and sensor stamps turn fixed-size sensor arrays into bounded, terminated
 * strings.
 */
#include "pulse_config_logic.h"

#include <glib.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "machine_numbers.h"

namespace {

// Serves equal both as the absolute tolerance near zero and as the relative factor.
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
constexpr float kMaxGateDelay = 0.0009F;  // s: the gate lies within 900 us of the pulse edge
constexpr float kMicro = 1.0e6F;
// New states are 100 us wide.
constexpr float kNewStateWidth = 0.0001F;
// Slots past numStates are reset by checkStates to the window 0 to 1 ms.
constexpr float kUnusedStateEnd = 0.001F;
// Floor for the dBm text, since zero watts would convert to minus infinity.
constexpr float kMinDbm = -60.0F;
// Highest range index passed to the power-range hooks.
constexpr std::uint32_t kTopRange = 10;

// Empty until PulseConfig_setRanges is called; each null hook falls back to a default.
PulseConfigRanges ranges;

// An entry such as "1e39", or 416 dBm and more, overflows the float to
// infinity, which `equal` takes as equal to any limit: a value that is not
// finite is out of every range.
bool within(float value, float low, float high) {
  return std::isfinite(value) && !less(value, low) && !greater(value, high);
}

// Longer results are cut at 159 characters by snprintf.
std::string format(const char* pattern, double a, double b) {
  char text[160];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // patterns are the constant messages below
  std::snprintf(text, sizeof text, pattern, a, b);
#pragma GCC diagnostic pop
  return text;
}

// Patterns take the state number first; patterns without %f ignore a and b.
std::string formatState(const char* pattern, int state, double a = 0.0, double b = 0.0) {
  char text[160];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // patterns are the constant messages below
#pragma GCC diagnostic ignored "-Wformat-extra-args"  // not every state message prints the limits
  std::snprintf(text, sizeof text, pattern, state, a, b);
#pragma GCC diagnostic pop
  return text;
}

// Messages accumulate but the focus is overwritten, so the last failure decides where focus goes.
void fail(PulseValidation& v, std::string message, PulseFocus focus) {
  v.valid = false;
  v.messages.push_back(std::move(message));
  v.focus = focus;
}

// With auto frequency, freqVal is not checked and may hold any value.
bool checkFrequency(PulseValidation& v, const SENSOR_CONFIGS& c, const SENSOR_IDENTITY& limits) {
  if (c.bAutoFrequency) return true;
  if (within(c.freqVal, limits.sensorFrequency.min, limits.sensorFrequency.max)) return true;
  fail(v, format("The frequency value must be between %f and %f Hz.", limits.sensorFrequency.min,
                 limits.sensorFrequency.max),
       {pulseFieldFrequency, 0});
  return false;
}

bool checkGate(PulseValidation& v, const SENSOR_CONFIGS& c) {
  // Limits are in seconds, but the message shows them in microseconds (0 to 900).
  if (!within(c.gateBegin, 0.0F, kMaxGateDelay)) {
    fail(v, format("The gate begin delay value must be between %f and %f us.", 0.0, kMaxGateDelay * kMicro),
         {pulseFieldGateBegin, 0});
    return false;
  }
  // The gate end is a negative offset, from -900 us to 0.
  if (!within(c.gateEnd, -kMaxGateDelay, 0.0F)) {
    fail(v, format("The gate end delay value must be between %f and %f us.", -kMaxGateDelay * kMicro, 0.0),
         {pulseFieldGateEnd, 0});
    return false;
  }
  return true;
}

// The state windows of the triggered-gates model; the aggregate width is
// checked after the loop whatever it found.
void checkStates(PulseValidation& v, SENSOR_CONFIGS& c, const SENSOR_IDENTITY& limits, float typedPeriod) {
  // The largest period bounds each state's begin and width; with p = 1 s, a begin must lie in
  // -1..1 s.
  const float p = limits.sensorPulsePeriod.max;
  // The extremes start inverted so that the first state replaces them; with no states the span is
  // -2p.
  float lowestBegin = p;
  float highestEnd = -p;
  const int count = std::min<int>(c.numStates, kPulseStateCount);
  for (int i = 0; i < count; ++i) {
    const PULSE_STATE_INTVL& s = c.pulseStates[static_cast<std::size_t>(i)];
    // Updated before the checks, so a failing state still counts in the aggregate check.
    lowestBegin = std::min(lowestBegin, s.begin);
    highestEnd = std::max(highestEnd, s.end);
    const PulseFocus begin{pulseFieldStateBegin, i};
    if (!within(s.begin, -p, p)) {
      fail(v, formatState("The begin value of state %d must\nbe between %f and %f s.", i + 1, -p, p), begin);
      break;
    }
    // Only finiteness is checked here; the end's range follows from begin < end and width <= p.
    if (!std::isfinite(s.end)) {
      fail(v, formatState("The end value of state %d must\nbe between %f and %f s.", i + 1, -p, p),
           {pulseFieldStateEnd, i});
      break;
    }
    if (!less(s.begin, s.end)) {
      fail(v, formatState("The ending value of state %d must\nbe greater than the beginning value.", i + 1), begin);
      break;
    }
    // Example: begin 0, end 0.6 with p = 0.5 gives a width of 0.6, which fails.
    if (greater(s.end - s.begin, p)) {
      fail(v, formatState("The state width of state %d may not\nbe greater than %f s.", i + 1, p), begin);
      break;
    }
  }
  // Writes into the caller's config, which is why it is not const.
  for (int i = count; i < kPulseStateCount; ++i) {
    c.pulseStates[static_cast<std::size_t>(i)].begin = 0.0F;
    c.pulseStates[static_cast<std::size_t>(i)].end = kUnusedStateEnd;
  }
  // Runs even after a break, so it can add a second message and move the focus to state 1.
  // Example: states 0..0.3 and 0.5..0.8 span 0.8 s and fail when typedPeriod is 0.5.
  if (greater(highestEnd - lowestBegin, typedPeriod)) {
    fail(v, format("The aggregate width of all the states must\nbe less than %f s.", typedPeriod, 0.0),
         {pulseFieldStateBegin, 0});
  }
}

// Removes only leading spaces, such as the padding "%6.2f" produces.
std::string trimmed(const char* text) {
  std::string_view view(text);
  while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
  return std::string(view);
}

// The entries are read back with g_ascii_strtod and edited with a keypad
// that has a point key, so they are written with a point in every locale.
PulseEntryText inRow(float value, const PulseRangeRow& row) {
  const MachineNumbers cLocale;
  char text[48];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // formats come from the constant range tables
  // The value is scaled before printing; 0.002 s in a row with multiplier 1000 and "%g" gives "2".
  std::snprintf(text, sizeof text, row.format, static_cast<double>(value * row.multiplier));
#pragma GCC diagnostic pop
  return {trimmed(text), row.label};
}

// Both the lengths and the first n bytes must match.
bool sameText(const char* a, const char* b, std::size_t n) {
  return std::strlen(a) == std::strlen(b) && std::strncmp(a, b, n) == 0;
}

}  // namespace

// The tolerance is relative to the larger magnitude; near 1000 it is about 1.2e-4, and near zero
// it is epsilon itself.
bool equal(float a, float b) {
  const float scale = std::max(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= std::max(kEpsilon, scale * kEpsilon);
}
// Near-equal values are neither less nor greater, so within accepts a value a hair outside its
// limits.
bool less(float a, float b) { return a < b && !equal(a, b); }
bool greater(float a, float b) { return a > b && !equal(a, b); }

// Messages are separated by a blank line.
std::string PulseValidation::text() const {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += "\n\n";
    out += m;
  }
  return out;
}

// Compares the first three characters case-insensitively: "khz" gives 1000, and "Hz" or anything
// unknown gives 1.
double PulseUnits_frequencyFactor(std::string_view units) {
  const std::string u(units.substr(0, 3));
  if (u.size() == 3 && strncasecmp(u.c_str(), "KHz", 3) == 0) return 1000.0;
  if (u.size() == 3 && strncasecmp(u.c_str(), "MHz", 3) == 0) return 1.0e6;
  return 1.0;
}

// Compares a case-sensitive two-character prefix; "s" and unknown units give 1.
double PulseUnits_timeFactor(std::string_view units) {
  const std::string u(units.substr(0, 2));
  if (u == "ms") return 0.001;
  if (u == "us") return 1.0e-6;
  return 1.0;
}

// Needs an exact match; "W" and unknown units give 1.
double PulseUnits_powerFactor(std::string_view units) {
  if (units == "mW") return 0.001;
  if (units == "kW") return 1000.0;
  return 1.0;
}

// Cycles Hz, KHz, MHz; an unknown unit restarts at Hz.
const char* PulseUnits_nextFrequency(std::string_view units) {
  if (units == "Hz") return "KHz";
  if (units == "KHz") return "MHz";
  return "Hz";
}

// Cycles us, ms, s; an unknown unit restarts at us.
const char* PulseUnits_nextTime(std::string_view units) {
  if (units == "us") return "ms";
  if (units == "ms") return "s";
  return "us";
}

// Steps to the first index of the next group: 0-3 to 4, 4-7 to 8, 8-10 to the dBm index, and
// anything else back to 0.
std::uint32_t PulseUnits_nextLevelIndex(std::uint32_t index) {
  if (index <= 3) return 4;
  if (index <= 7) return 8;
  if (index <= kTopRange) return kLevelIndexDbm;
  return 0;
}

// dBm is tested first, so its index never falls into the numeric groups.
const char* PulseUnits_levelLabel(std::uint32_t index) {
  if (index == kLevelIndexDbm) return "dBm";
  if (index <= 3) return "mW";
  return index <= 7 ? "W" : "kW";
}

// 0 dBm is 1 mW, 0.001 W; 30 dBm is 1 W.
float cvtDBm2Watt(float dBm) { return static_cast<float>(std::pow(10.0, static_cast<double>(dBm) / 10.0) / 1000.0); }
// Zero watts gives minus infinity, which PulseConfig_levelText handles separately.
float cvtWatt2dBm(float watts) { return static_cast<float>(10.0 * std::log10(static_cast<double>(watts) * 1000.0)); }

// The copy supplies a terminator. Text after the number is ignored, and g_ascii_strtod reads a
// point in any locale. Overflow such as "1e400" gives infinity, which is rejected.
std::optional<double> PulseConfig_parseNumber(std::string_view text) {
  const std::string copy(text);
  const char* start = copy.c_str();
  while (*start == ' ') ++start;
  char* end = nullptr;
  const double value = g_ascii_strtod(start, &end);
  if (end == start || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Indexes kNames by the field value clamped to 0..pulseFieldGateEnd, so the list follows the order
// of those constants.
std::string PulseConfig_missingNumberMessage(PulseFocus field) {
  static constexpr const char* kNames[] = {"",        "frequency",        "pulse period",   "trigger level",
                                           "trigger delay", "gate begin delay", "gate end delay"};
  std::string name;
  if (field.field == pulseFieldStateBegin || field.field == pulseFieldStateEnd) {
    name = std::string(field.field == pulseFieldStateBegin ? "begin" : "end") + " value of state " +
           std::to_string(field.state + 1);
  } else {
    name = kNames[std::clamp<int>(field.field, 0, pulseFieldGateEnd)];
  }
  return "The " + name + " field holds no number.\nPlease enter a value.";
}

void PulseConfig_setRanges(const PulseConfigRanges& r) { ranges = r; }

std::uint32_t PulseConfig_levelRange(float watts, std::uint32_t current) {
  if (ranges.findPowerRange == nullptr) return 0;
  // The current range is capped at 10 before narrowing to uint8.
  return ranges.findPowerRange(watts, static_cast<std::uint8_t>(std::min(current, kTopRange)));
}

PulseEntryText PulseConfig_frequencyText(float hertz) {
  // Without a hook, hertz are printed unscaled with "%g".
  return inRow(hertz, ranges.frequencyRow != nullptr ? ranges.frequencyRow(hertz) : PulseRangeRow{"%g", "Hz", 1.0F});
}

PulseEntryText PulseConfig_timeText(float seconds) {
  return inRow(seconds, ranges.timeRow != nullptr ? ranges.timeRow(seconds) : PulseRangeRow{"%g", "s", 1.0F});
}

PulseEntryText PulseConfig_levelText(float watts, std::uint32_t index) {
  if (index == kLevelIndexDbm) {
    // Exact zero skips the logarithm.
    if (watts == 0.0F) return {"-60.00", "dBm"};
    const MachineNumbers cLocale;
    char text[32];
    // Levels below -60 dBm are clamped; 1e-12 W (-90 dBm) shows as "-60.00".
    std::snprintf(text, sizeof text, "%6.2f", static_cast<double>(std::max(cvtWatt2dBm(watts), kMinDbm)));
    return {trimmed(text), "dBm"};
  }
  // Indexes above 10 use row 10.
  const std::uint32_t row = std::min(index, kTopRange);
  return inRow(watts, ranges.powerRow != nullptr ? ranges.powerRow(row) : PulseRangeRow{"%g", "W", 1.0F});
}

// Checks only the frequency and the gate; the gate is skipped when the frequency fails.
PulseValidation validatePulseConfigurationP803(const SENSOR_CONFIGS& config, const SENSOR_IDENTITY& limits) {
  PulseValidation v;
  if (!checkFrequency(v, config, limits)) return v;
  checkGate(v, config);
  return v;
}

// Order: frequency, period, trigger level, trigger delay, then either the gate or the states; the
// first failure returns. The trigger delay has no auto flag and is always checked.
PulseValidation validatePulseConfigurationP804(SENSOR_CONFIGS& config, const SENSOR_IDENTITY& limits,
                                               float typedPeriod) {
  PulseValidation v;
  if (!checkFrequency(v, config, limits)) return v;
  if (!config.bAutoPeriod && !within(config.prdVal, limits.sensorPulsePeriod.min, limits.sensorPulsePeriod.max)) {
    fail(v, format("The pulse period value must be between %f and %f s.", limits.sensorPulsePeriod.min,
                   limits.sensorPulsePeriod.max),
         {pulseFieldPeriod, 0});
    return v;
  }
  if (!config.bAutoTriggerLevel && !within(config.trigLevelVal, 0.0F, limits.sensorPower.max)) {
    fail(v, format("The trigger level value must be between %f and %f W.", 0.0, limits.sensorPower.max),
         {pulseFieldLevel, 0});
    return v;
  }
  if (!within(config.trigDelayVal, limits.sensorTriggerDelay.min, limits.sensorTriggerDelay.max)) {
    fail(v, format("The trigger delay value must be between %f and %f s.", limits.sensorTriggerDelay.min,
                   limits.sensorTriggerDelay.max),
         {pulseFieldDelay, 0});
    return v;
  }
  if (!config.bModelIsTriggeredGates) {
    checkGate(v, config);
    return v;
  }
  checkStates(v, config, limits, typedPeriod);
  return v;
}

bool PulseConfig_addState(SENSOR_CONFIGS& config) {
  // A full array leaves the config unchanged.
  if (config.numStates >= kPulseStateCount) return false;
  const std::size_t i = config.numStates;
  // The new state starts where the previous one ends; a previous end of 0.0003 gives
  // 0.0003..0.0004.
  const float begin = i == 0 ? 0.0F : config.pulseStates[i - 1].end;
  config.pulseStates[i] = {true, begin, begin + kNewStateWidth};
  ++config.numStates;
  return true;
}

bool PulseConfig_deleteState(SENSOR_CONFIGS& config, int state) {
  // Later states shift down; deleting state 0 of 3 moves states 1 and 2 into slots 0 and 1.
  const int count = std::min<int>(config.numStates, kPulseStateCount);
  if (state < 0 || state >= count) return false;
  for (int i = state; i + 1 < count; ++i) {
    config.pulseStates[static_cast<std::size_t>(i)] = config.pulseStates[static_cast<std::size_t>(i + 1)];
  }
  config.numStates = static_cast<std::uint8_t>(count - 1);
  // Clears the freed slot and every slot after it.
  for (int i = count - 1; i < kPulseStateCount; ++i) config.pulseStates[static_cast<std::size_t>(i)] = {};
  return true;
}

// Only the enable flags are cleared; begin and end keep their values.
void PulseConfig_disableUnusedStates(SENSOR_CONFIGS& config) {
  for (std::size_t i = std::min<std::size_t>(config.numStates, kPulseStateCount); i < config.pulseStates.size(); ++i) {
    config.pulseStates[i].bEnabled = false;
  }
}

// All automatic modes are on, so the stored values are only starting points.
SENSOR_CONFIGS initializePulseConfig() {
  SENSOR_CONFIGS c;
  c.bAutoFrequency = true;
  c.freqVal = 1.0e6F;
  c.bAutoPeriod = true;
  c.prdVal = 0.1F;
  c.bAutoTriggerLevel = true;
  c.trigLevelVal = 0.0F;
  c.trigDelayVal = 0.0F;
  c.trigSlope = 1;
  c.bModelIsTriggeredGates = false;
  c.gateBegin = 0.0F;
  c.gateEnd = 0.0F;
  c.numStates = 0;
  c.pulseStates = {};
  return c;
}

std::string PulseConfig_rejectionText(const std::vector<std::string>& errors) {
  std::string text =
      "Parameter Errors occured in the sensor.\n\rSee the manual for valid parmaeter ranges:\n\r";
  // The header itself is cut if the limit is smaller.
  if (text.size() > kRejectionTextLimit) text.resize(kRejectionTextLimit);
  for (const std::string& e : errors) {
    const std::string line = "  " + e + "\n\r";
    // A line that does not fit is skipped, but a later shorter one may still be added.
    if (text.size() + line.size() <= kRejectionTextLimit) text += line;
  }
  return text;
}

std::string PulseConfig_rejectionText(const USBTMC_PARAM_ERRORS& errors) {
  std::vector<std::string> list;
  // A negative or oversized count is clamped to 0..kMaxParamErrors.
  const int count = std::clamp(errors.count, 0, kMaxParamErrors);
  for (int i = 0; i < count; ++i) {
    const auto& e = errors.errors[static_cast<std::size_t>(i)];
    // strnlen stops at the array size when an entry has no terminator.
    list.emplace_back(e.data(), strnlen(e.data(), e.size()));
  }
  return PulseConfig_rejectionText(list);
}

PulseSensorStamp PulseConfig_stampOf(int port, const SENSOR_INFORMATION_DATA& info) {
  PulseSensorStamp stamp;
  stamp.port = port;
  stamp.model = info.sensorIdentity.sensorModel;
  stamp.serialNumber = info.serialNumber;
  // Forces termination of both copied fields.
  stamp.model.back() = '\0';
  stamp.serialNumber.back() = '\0';
  return stamp;
}

bool PulseConfig_sameSensor(const PulseSensorStamp& stamp, int port, SensorStatus status,
                            const SENSOR_INFORMATION_DATA& info) {
  // A different port or a sensor that is not ready never matches.
  if (port != stamp.port || status != isReady) return false;
  const PulseSensorStamp now = PulseConfig_stampOf(port, info);
  // Compares terminated copies, so bytes after a terminator are ignored.
  return sameText(now.model.data(), stamp.model.data(), now.model.size()) &&
         sameText(now.serialNumber.data(), stamp.serialNumber.data(), now.serialNumber.size());
}
