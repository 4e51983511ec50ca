/*
 * Keeps the pulse sensor's stored settings in a JSON file: which file is selected, how settings
 * are written to it whole and read back, and the defaults used when it is absent or unreadable.
 * The file name and its directory live in one lazily built state behind a mutex, and hostFile
 * turns the name into a host path. Loading copies the stored fields into the caller's record but
 * keeps that record's three capability flags; saving copies the caller's fields into a zeroed
 * record and writes it. A file that cannot be accessed is recreated with defaults, while one that
 * cannot be read or parsed yields defaults without being rewritten.
 */
#include "pulse_sensor_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "atomic_file.h"
#include "log_manager.h"
#include "platform.h"
#include "text_field.h"

namespace {

constexpr const char* kDefaultFile = DevicePath::kPulseSensorFile;
constexpr std::size_t kMaxFileBytes = 64 * 1024;  // the real file is well under 1 KiB

struct ConfigFileState {
  ConfigFileState() {
    TextField_copy(pulseConfigFileName, kDefaultFile);
    // The settings directory is kept without its last character.
    TextField_copy(pulseConfigFilePath, std::string_view(DevicePath::kSettingsDir, std::strlen(DevicePath::kSettingsDir) - 1));
  }
  std::mutex lock;  // name and directory; also lets this process's writers take turns
  std::array<char, 64> pulseConfigFileName{};
  std::array<char, 64> pulseConfigFilePath{};
};

ConfigFileState& fileState() {
  // Built on first use; C++ makes that first construction happen once even when several threads
  // call at once.
  static ConfigFileState s;
  return s;
}

// Host path of the selected file.
std::string hostFile() {
  auto& s = fileState();
  std::lock_guard guard(s.lock);
  return Platform_path(TextField_view(s.pulseConfigFileName));
}

// Stored as the shortest decimal text of the float, so 0.1 is written "0.1"
// and reads back as the same float.
double jsonNumber(float value) {
  // JSON has no literal for NaN or infinity, so such a value is stored as 0.
  if (!std::isfinite(value)) return 0.0;
  std::array<char, 32> text{};
  // Shortest text that reads back as the same float: 0.1F is about 0.10000000149 as a double,
  // to_chars gives "0.1", and from_chars turns that into the double 0.1, which the writer prints
  // as 0.1. If to_chars fails, the float's exact double value is written instead.
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  double out = value;
  if (ec == std::errc()) std::from_chars(text.data(), end, out);
  return out;
}

// A number that does not fit is saturated rather than wrapped round.
std::uint8_t toByte(double value) {
  // The negated test also sends NaN to 0. Examples: -3 gives 0, 300 gives 255, 2.7 is truncated to
  // 2.
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<std::uint8_t>(value);
}

// A stored value a float cannot hold is as unusable as one that is not a
// number: it reads as 0 rather than as an infinity sent to the sensor.
float toFloat(double value) {
  // Written this way so that NaN, which fails every comparison, also reads as 0.
  if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()))) return 0.0F;
  return static_cast<float>(value);
}

// Follows a dotted path one member at a time: "state2.begin" looks up "state2" and then "begin"
// inside it. A step that is not an object, a missing member, or a final value that is not a number
// all give 0, the same as a stored 0.
double numberAt(const rapidjson::Value& object, const char* dotted) {
  const rapidjson::Value* v = &object;
  std::string_view path(dotted);
  while (true) {
    const std::size_t dot = path.find('.');
    const std::string name(path.substr(0, dot));
    if (!v->IsObject()) return 0.0;
    const auto member = v->FindMember(name.c_str());
    if (member == v->MemberEnd()) return 0.0;
    v = &member->value;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return v->IsNumber() ? v->GetDouble() : 0.0;
}

// Everything comes from `from` except the three capability flags, which keep the values `to`
// already had.
void copyStoredFields(const SENSOR_CONFIGS& from, SENSOR_CONFIGS& to) {
  const bool autoPeriod = to.bSupportsAutoPeriod;
  const bool autoTrigger = to.bSupportsAutoTiggerLevel;
  const bool gates = to.bSupportsTriggeredGates;
  to = from;
  to.bSupportsAutoPeriod = autoPeriod;
  to.bSupportsAutoTiggerLevel = autoTrigger;
  to.bSupportsTriggeredGates = gates;
}

// Turns off the three auto flags and sets the slope to 0; every other field keeps what
// SENSOR_CONFIGS construction gives it.
SENSOR_CONFIGS zeroed() {
  SENSOR_CONFIGS c;
  c.bAutoFrequency = false;
  c.bAutoPeriod = false;
  c.bAutoTriggerLevel = false;
  c.trigSlope = 0;
  return c;
}

// The path is taken before the lock because hostFile locks the same non-recursive mutex. Holding
// the lock around the replace makes this process's writers take turns. errno is read straight
// after the failure, before logging can change it.
int setPulseSensorConfig(const SENSOR_CONFIGS& configs) {
  const std::string path = hostFile();
  const std::string json = PulseSensorConfig_toJson(configs);
  auto& s = fileState();
  std::lock_guard guard(s.lock);
  if (AtomicFile_replace(path, json) != 0) {
    const int error = errno;
    DIAGNOSTIC("Error: Attempt to write the pulse sensor configuration file (%s) failed with errno = %d (%s).\n",
               path.c_str(), error, std::strerror(error));
    return -1;
  }
  return 0;
}

std::optional<std::string> readFile(const std::string& path) {
  std::string content;
  if (!AtomicFile_read(path, content, kMaxFileBytes)) return std::nullopt;
  return content;
}

// errno is cleared so that a read failing without setting it logs 0, and a parse failure logs
// EINVAL. Both failures return the defaults, not the partly filled record.
SENSOR_CONFIGS getPulseSensorConfig(const std::string& path) {
  errno = 0;
  const auto content = readFile(path);
  SENSOR_CONFIGS configs = zeroed();
  if (!content || !PulseSensorConfig_fromJson(*content, configs)) {
    const int error = content ? EINVAL : errno;
    DIAGNOSTIC("Error: Attempt to read the pulse sensor configuration file (%s) failed with errno = %d (%s).\n",
               path.c_str(), error, std::strerror(error));
    return PulseSensorConfig_defaults();
  }
  return configs;
}

}  // namespace

SENSOR_CONFIGS PulseSensorConfig_defaults() {
  SENSOR_CONFIGS c = zeroed();
  c.bAutoFrequency = true;
  c.bAutoPeriod = true;
  c.bAutoTriggerLevel = true;
  c.trigSlope = 1;
  return c;
}

// Keys are written in a fixed order, "name" is always "Default", and flags are written as 0 or 1.
// One object stateN is written for each element of pulseStates, numbered from 1, and the text ends
// with a newline.
std::string PulseSensorConfig_toJson(const SENSOR_CONFIGS& c) {
  rapidjson::StringBuffer out;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("name");
  w.String("Default");
  w.Key("autoFrequency");
  w.Int(c.bAutoFrequency ? 1 : 0);
  w.Key("freqValue");
  w.Double(jsonNumber(c.freqVal));
  w.Key("autoPeriod");
  w.Int(c.bAutoPeriod ? 1 : 0);
  w.Key("periodValue");
  w.Double(jsonNumber(c.prdVal));
  w.Key("autoTriggerLevel");
  w.Int(c.bAutoTriggerLevel ? 1 : 0);
  w.Key("triggerLevelValue");
  w.Double(jsonNumber(c.trigLevelVal));
  w.Key("triggerLevelDelay");
  w.Double(jsonNumber(c.trigDelayVal));
  w.Key("triggerSlope");
  w.Uint(c.trigSlope);
  w.Key("signalModel");
  w.Uint(c.bModelIsTriggeredGates ? 1U : 0U);
  w.Key("numStates");
  w.Uint(c.numStates);
  for (std::size_t i = 0; i < c.pulseStates.size(); ++i) {
    const std::string name = "state" + std::to_string(i + 1);
    w.Key(name.c_str());
    w.StartObject();
    w.Key("enabled");
    w.Int(c.pulseStates[i].bEnabled ? 1 : 0);
    w.Key("begin");
    w.Double(jsonNumber(c.pulseStates[i].begin));
    w.Key("end");
    w.Double(jsonNumber(c.pulseStates[i].end));
    w.EndObject();
  }
  w.Key("gateBegin");
  w.Double(jsonNumber(c.gateBegin));
  w.Key("gateEnd");
  w.Double(jsonNumber(c.gateEnd));
  w.EndObject();
  return std::string(out.GetString(), out.GetSize()) + "\n";
}

// Only a parse error or a top level that is not an object returns false; any missing or
// non-numeric key reads as 0, so "{}" loads as all off and zero. Flags and the signal model treat
// fractions differently: 0.5 makes a flag true, but toByte truncates it to 0, so the signal model
// is false.
bool PulseSensorConfig_fromJson(std::string_view json, SENSOR_CONFIGS& c) {
  rapidjson::Document doc;
  // Iterative: a file of nothing but opening brackets must not use up the
  // stack of the thread that loads it.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(json.data(), json.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto flag = [&doc](const char* name) { return numberAt(doc, name) != 0.0; };
  auto value = [&doc](const char* name) { return toFloat(numberAt(doc, name)); };
  c.bAutoFrequency = flag("autoFrequency");
  c.freqVal = value("freqValue");
  c.bAutoPeriod = flag("autoPeriod");
  c.prdVal = value("periodValue");
  c.bAutoTriggerLevel = flag("autoTriggerLevel");
  c.trigLevelVal = value("triggerLevelValue");
  c.trigDelayVal = value("triggerLevelDelay");
  c.trigSlope = toByte(numberAt(doc, "triggerSlope"));
  c.bModelIsTriggeredGates = toByte(numberAt(doc, "signalModel")) != 0;
  c.numStates = toByte(numberAt(doc, "numStates"));
  for (std::size_t i = 0; i < c.pulseStates.size(); ++i) {
    const std::string state = "state" + std::to_string(i + 1);
    c.pulseStates[i].bEnabled = flag((state + ".enabled").c_str());
    c.pulseStates[i].begin = value((state + ".begin").c_str());
    c.pulseStates[i].end = value((state + ".end").c_str());
  }
  c.gateBegin = value("gateBegin");
  c.gateEnd = value("gateEnd");
  return true;
}

// A name of 64 characters or more is logged and ignored, since it must fit with its terminator.
// The directory is everything before the last slash, so a name without a slash leaves it empty and
// nothing is created. The directories are created after the lock is released.
void sensorPortHandler_setPulseConfigFile(std::string_view path) {
  if (path.empty()) path = kDefaultFile;
  auto& s = fileState();
  std::string hostDir;
  {
    std::lock_guard guard(s.lock);
    if (path.size() >= s.pulseConfigFileName.size()) {
      DIAGNOSTIC("pulse sensor configuration file name too long (%zu characters): %.*s\n", path.size(),
                 static_cast<int>(path.size()), path.data());
      return;
    }
    TextField_copy(s.pulseConfigFileName, path);
    const std::size_t slash = path.rfind('/');
    TextField_copy(s.pulseConfigFilePath, slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    hostDir = TextField_view(s.pulseConfigFilePath).empty() ? std::string()
                                                             : Platform_path(TextField_view(s.pulseConfigFilePath));
  }
  if (hostDir.empty()) return;
  // Off the device the folders above it may not exist yet either.
  std::error_code ec;
  // Failures to create the parent folders are not reported; the mkdir that follows reports
  // anything except the directory already existing.
  std::filesystem::create_directories(std::filesystem::path(hostDir).parent_path(), ec);
  if (::mkdir(hostDir.c_str(), 0777) != 0 && errno != EEXIST) {
    DIAGNOSTIC("mkdir %s errno=%d (%s)\n", hostDir.c_str(), errno, std::strerror(errno));
  }
}

std::string sensorPortHandler_getPulseConfigFile() {
  auto& s = fileState();
  std::lock_guard guard(s.lock);
  return std::string(TextField_view(s.pulseConfigFileName));
}

// Any failure of access, not only a missing file, makes the defaults be written out and used. The
// caller's capability flags survive the copy.
void sensorPortHandler_loadSensorConfig(SENSOR_CONFIGS& configs) {
  const std::string path = hostFile();
  SENSOR_CONFIGS stored;
  if (::access(path.c_str(), F_OK) != 0) {
    const int error = errno;
    DIAGNOSTIC("Error: Attempt to access pulse sensor configuration file %s failed with error %d (%s).\n",
               path.c_str(), error, std::strerror(error));
    stored = PulseSensorConfig_defaults();
    setPulseSensorConfig(stored);
  } else {
    stored = getPulseSensorConfig(path);
  }
  copyStoredFields(stored, configs);
}

// The written record carries the zeroed record's capability flags, but the JSON does not include
// those flags anyway.
int sensorPortHandler_saveSensorConfig(const SENSOR_CONFIGS& configs) {
  SENSOR_CONFIGS stored = zeroed();
  copyStoredFields(configs, stored);
  return setPulseSensorConfig(stored);
}

// Overwrites the file with the defaults; the result of the write is not returned.
void sensorPortHandler_presetSensorConfig() { setPulseSensorConfig(PulseSensorConfig_defaults()); }
