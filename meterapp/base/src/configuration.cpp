/*
 * Keeps one process-wide settings record behind a mutex, loads it from and saves it to a text file
 * of "key value" lines, and offers a getter and a setter for each setting. settingLines binds
 * every key to a pointer into a record, so one table drives both writing (formatValue) and reading
 * (parseValue), and keys missing from it go to the registered extra-line callbacks. readConfigFile
 * resets the record to defaults and then lays the file over it. Each setter stores its value under
 * configurationMutex and rewrites the whole file through AtomicFile_replace. Every caller of
 * writeConfigFile in this file already holds the lock, and because std::mutex is not recursive,
 * calling a locking function such as configuration_saveSettings while holding it would deadlock.
 */
#include "configuration.h"

#include <locale.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "atomic_file.h"
#include "log_manager.h"
#include "platform.h"
#include "text_field.h"

namespace {

// Used when no name was given, when the given name is empty, or when the first name given is
// refused.
constexpr const char* kDefaultFile = DevicePath::kSettingsFile;
// Longer names are refused; configFileName keeps one byte more for the terminator.
constexpr std::size_t kMaxFileName = 64;
// Older files store one graph mode for all channels under this key rather than one per channel.
constexpr const char* kLegacyGraphModeKey = "displayGraphRadioButtonActive";

// The owner of the lines this module does not know (the RS-232 line
// settings), registered at start-up.
ConfigurationExtraLines extraLines;

// The process-wide settings record, its file name and its lock.
TALVEK_APP_SETTINGS talvekAppSettings{};
// Stays empty until setConfigurationFile or configuration_getFileName fills it.
std::array<char, kMaxFileName + 1> configFileName{};
std::mutex configurationMutex;
// The settings file exists but could not be read at start-up: it still holds
// the user's settings, so the record (the defaults and later changes) stays
// in memory and the file is never written over with it.
bool settingsFileUnreadable = false;

// Settings files are written and read in the C locale whatever the screen's
// locale is, so "%f" always uses a decimal point.
class CLocaleScope {
 public:
  // uselocale changes only the calling thread's locale. If newlocale fails, c_ is null, nothing is
  // switched, and formatting follows whatever locale is current.
  CLocaleScope() : c_(::newlocale(LC_ALL_MASK, "C", nullptr)), previous_(c_ ? ::uselocale(c_) : nullptr) {}
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;
  // The previous per-thread locale is restored before the C locale object is freed, so the thread
  // never keeps a locale that has been freed.
  ~CLocaleScope() {
    if (c_ == nullptr) return;
    ::uselocale(previous_);
    ::freelocale(c_);
  }

 private:
  // c_ is the C locale object this scope owns, and previous_ is what uselocale returned, which the
  // destructor puts back.
  locale_t c_;
  locale_t previous_;
};

// Range indexes outside 0..10 read as the default index.
struct ScaleIndexField {
  // A separate wrapper type makes the variant choose the range-checking parser. A plain
  // std::uint32_t* alternative would be the same type and could not be told apart.
  std::uint32_t* index;
};
using FieldRef = std::variant<bool*, rfMatchType_t*, TimeGraphMode*, std::uint32_t*, double*, GraphScaleUnit_t*,
                              ScaleIndexField>;

// The pointer refers into the record passed to settingLines, so an entry is valid only while that
// record lives.
struct SettingLine {
  std::string key;
  FieldRef field;
};

// File keys number channels from 1: channel 0 with "unit_ch" gives "unit_ch1".
std::string channelKey(const char* prefix, int channel) { return prefix + std::to_string(channel + 1); }

// Every line of the file, in the order it is written, bound to its field.
std::vector<SettingLine> settingLines(TALVEK_APP_SETTINGS& s) {
  // This order decides the order of the written file only. Reading looks up each line by key, so a
  // file in any order reads the same.
  std::vector<SettingLine> lines = {
      {"displayForwardPower", &s.displayForwardPower},
      {"displayReflectedPower", &s.displayReflectedPower},
      {"powerUnitsIsdBm", &s.powerUnitsIsdBm},
      {"displayVSWR_ReturnLoss_or_ReflCoeff_Value", &s.displayVSWR_ReturnLoss_or_ReflCoeff_Value},
      {"matchMeasurementType", &s.matchMeasurementType},
      {"displayGraph", &s.displayGraph},
  };
  // Eight lines per channel, all channel 1 lines before channel 2.
  for (int ch = 0; ch < kSettingsChannels; ++ch) {
    GraphSettings_t& g = s.graphSettings[ch];
    lines.push_back({channelKey("graphReflectedMode_ch", ch), &g.bReflectedMode});
    lines.push_back({channelKey("graphDisplayMode_ch", ch), &g.displayMode});
    lines.push_back({channelKey("graphAverageCount_ch", ch), &g.averageCount});
    lines.push_back({channelKey("graphDisplayMinPower_ch", ch), &g.minPower});
    lines.push_back({channelKey("graphDisplayMaxPower_ch", ch), &g.maxPower});
    lines.push_back({channelKey("limitLineMin_ch", ch), &g.minLimitLine});
    lines.push_back({channelKey("limitLineMax_ch", ch), &g.maxLimitLine});
    lines.push_back({channelKey("unit_ch", ch), &g.unit});
  }
  // Per channel: autoScale and scaleIndex for each direction, then the gated-power pair.
  for (int ch = 0; ch < kSettingsChannels; ++ch) {
    const std::string prefix = channelKey("scale_ch", ch);
    const char* directions[kSettingsDirections] = {"fwd", "rfl"};
    for (int dir = 0; dir < kSettingsDirections; ++dir) {
      rfPowerScale& scale = s.scale[ch][dir];
      // For channel 0 forward this gives "scale_ch1_fwd_autoScale" and "scale_ch1_fwd_scaleIndex".
      lines.push_back({prefix + "_" + directions[dir] + "_autoScale", &scale.autoScale});
      lines.push_back({prefix + "_" + directions[dir] + "_scaleIndex", ScaleIndexField{&scale.scaleIndex}});
    }
    lines.push_back({prefix + "_gatedPower_autoScale", &s.gatedPowerScale[ch].autoScale});
    lines.push_back({prefix + "_gatedPower_scaleIndex", ScaleIndexField{&s.gatedPowerScale[ch].scaleIndex}});
  }
  for (int ch = 0; ch < kSettingsChannels; ++ch) {
    for (int state = 0; state < kSettingsPulseStates; ++state) {
      // The channel counts from 1 but the state from 0: channel 1 state 0 gives
      // "state_scale_ch2_0".
      const std::string prefix = channelKey("state_scale_ch", ch) + "_" + std::to_string(state);
      rfPowerScale& scale = s.pulseStateScale[ch][state];
      lines.push_back({prefix + "_autoScale", &scale.autoScale});
      lines.push_back({prefix + "_scaleIndex", ScaleIndexField{&scale.scaleIndex}});
    }
  }
  // The three flags come last, after all per-channel lines.
  lines.push_back({"useLegacyRS232Commands", &s.useLegacyRS232Commands});
  lines.push_back({"legacyCommandModeSW", &s.legacyCommandModeSW});
  lines.push_back({"sensorPulseMode", &s.sensorPulseModeIsActive});
  return lines;
}

// Merges the lambdas into one visitor. Every FieldRef alternative needs a matching lambda, or
// std::visit does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Bools are written as 0 or 1, enums and indexes as decimal integers, and doubles with "%f" and
// six decimals: 3000.0 becomes "3000.000000".
std::string formatValue(const FieldRef& field) {
  char text[512];  // room for any double written with "%f"
  std::visit(Overloaded{
                 [&](bool* v) { std::snprintf(text, sizeof text, "%d", *v ? 1 : 0); },
                 [&](rfMatchType_t* v) { std::snprintf(text, sizeof text, "%d", static_cast<int>(*v)); },
                 [&](TimeGraphMode* v) { std::snprintf(text, sizeof text, "%d", static_cast<int>(*v)); },
                 [&](std::uint32_t* v) { std::snprintf(text, sizeof text, "%d", static_cast<int>(*v)); },
                 [&](double* v) { std::snprintf(text, sizeof text, "%f", *v); },
                 [&](GraphScaleUnit_t* v) { std::snprintf(text, sizeof text, "%d", static_cast<int>(*v)); },
                 [&](ScaleIndexField v) { std::snprintf(text, sizeof text, "%d", static_cast<int>(*v.index)); },
             },
             field);
  return text;
}

// The C library's decimal reading: leading blanks skipped, trailing text
// ignored, an empty value reads as 0.
int readInt(const std::string& value) {
  // long may be wider than int, so the result is clamped rather than cut. With a 64-bit long,
  // "5000000000" gives INT_MAX, and "  12abc" gives 12.
  const long v = std::strtol(value.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The text is read once as an int for every field type, and doubles read it again with strtod.
// Out-of-range enum values become a default and are reported under key. A unit at or below
// graphScale_mW becomes mW and anything above becomes dBm, with no diagnostic.
void parseValue(const FieldRef& field, const std::string& value, std::string_view key) {
  const int number = readInt(value);
  std::visit(Overloaded{
                 [&](bool* v) { *v = number != 0; },
                 [&](rfMatchType_t* v) {
                   // Display code indexes its tables with this value.
                   if (number < rfMatch_VSWR || number > rfMatch_RflCoeff) {
                     // The record keeps a valid value, so a damaged file still loads.
                     DIAGNOSTIC("%s %d out of range, VSWR used\n", std::string(key).c_str(), number);
                     *v = rfMatch_VSWR;
                   } else {
                     *v = static_cast<rfMatchType_t>(number);
                   }
                 },
                 [&](TimeGraphMode* v) {
                   // Same rule for the graph mode: anything outside raw..average falls back to
                   // raw.
                   if (number < graphModeRaw || number > graphModeAverage) {
                     DIAGNOSTIC("%s %d out of range, raw used\n", std::string(key).c_str(), number);
                     *v = graphModeRaw;
                   } else {
                     *v = static_cast<TimeGraphMode>(number);
                   }
                 },
                 [&](std::uint32_t* v) { *v = static_cast<std::uint32_t>(number); },
                 [&](double* v) { *v = static_cast<float>(std::strtod(value.c_str(), nullptr)); },
                 [&](GraphScaleUnit_t* v) {
                   *v = number <= graphScale_mW ? graphScale_mW : graphScale_dBm;
                 },
                 [&](ScaleIndexField v) {
                   // A negative or too-large index silently takes the default, with no diagnostic.
                   const bool inRange = number >= 0 && static_cast<std::uint32_t>(number) <= kMaxScaleIndex;
                   *v.index = inRange ? static_cast<std::uint32_t>(number) : kDefaultScaleIndex;
                 },
             },
             field);
}

// Each channel's mode goes through the same range check. Later per-channel lines in the same file
// still override it, because lines are applied in file order.
void applyLegacyGraphMode(TALVEK_APP_SETTINGS& s, const std::string& value) {
  for (auto& graph : s.graphSettings) parseValue(&graph.displayMode, value, kLegacyGraphModeKey);
}

// One line of the file: "key value". Unknown keys go to the serial settings.
void readLine(TALVEK_APP_SETTINGS& s, const std::vector<SettingLine>& known, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Trailing CR and LF are stripped first, so CRLF files read the same and blank lines are
  // skipped.
  if (line.empty()) return;
  // The key is everything before the first space, and the value is everything after it, including
  // any further spaces.
  const std::size_t space = line.find(' ');
  const std::string_view key = line.substr(0, space);
  // With no space, the whole line is the key and the value is empty: "displayGraph" alone reads as
  // 0, so false.
  const std::string value(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));

  // Checked before the table, since the legacy key is not in it.
  if (key == kLegacyGraphModeKey) {
    applyLegacyGraphMode(s, value);
    return;
  }
  // The first matching entry is used. If a key appears twice in the file, the later line
  // overwrites the earlier value.
  for (const auto& entry : known) {
    if (entry.key == key) {
      parseValue(entry.field, value, key);
      return;
    }
  }
  // Without a registered reader, unknown lines are dropped without a message.
  if (extraLines.read != nullptr) extraLines.read(key, value);
}

// The C locale is held while parsing so strtod accepts a decimal point in every locale.
void readSettingsText(TALVEK_APP_SETTINGS& s, std::string_view text) {
  const CLocaleScope cLocale;
  // The table points into s, so values land directly in the record being read.
  const auto known = settingLines(s);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The piece includes its '\n', so remove_prefix steps past it. A last line without a newline
    // is taken whole.
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    readLine(s, known, text.substr(0, length));
    text.remove_prefix(length);
  }
}

// The file's text for the record, serial port lines included.
bool settingsText(TALVEK_APP_SETTINGS& s, std::string& text) {
  const CLocaleScope cLocale;
  for (const auto& line : settingLines(s)) text += line.key + " " + formatValue(line.field) + "\n";

  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream grows a heap buffer. buffer and size are only reliable after fclose, which is
  // why the text is appended after closing.
  FILE* stream = ::open_memstream(&buffer, &size);
  if (stream == nullptr) return false;
  const int result = extraLines.write != nullptr ? extraLines.write(stream) : 0;
  std::fclose(stream);
  if (buffer != nullptr) text.append(buffer, size);
  std::free(buffer);
  return result == 0;
}

std::string settingsPath() { return Platform_path(configFileName.data()); }

// Sets every field that settingLines binds, so a file missing some keys still leaves each field
// defined.
void applyDefaults(TALVEK_APP_SETTINGS& s) {
  s.displayForwardPower = true;
  s.displayReflectedPower = true;
  s.powerUnitsIsdBm = false;
  s.displayVSWR_ReturnLoss_or_ReflCoeff_Value = true;
  s.matchMeasurementType = rfMatch_VSWR;
  s.displayGraph = false;
  for (auto& graph : s.graphSettings) {
    graph.bReflectedMode = false;
    graph.displayMode = graphModeRaw;
    graph.averageCount = 64;
    graph.minPower = 3000.0;
    graph.minLimitLine = 3000.0;
    graph.maxPower = 10000000.0;
    graph.maxLimitLine = 10000000.0;
    graph.unit = graphScale_mW;
  }
  // Every scale starts automatic at the default index: per direction, gated and per pulse state.
  const rfPowerScale automatic{true, kDefaultScaleIndex};
  for (auto& channel : s.scale) {
    for (auto& scale : channel) scale = automatic;
  }
  for (auto& scale : s.gatedPowerScale) scale = automatic;
  for (auto& channel : s.pulseStateScale) {
    for (auto& scale : channel) scale = automatic;
  }
  s.useLegacyRS232Commands = false;
  s.legacyCommandModeSW = false;
  s.sensorPulseModeIsActive = false;
}

// Used for fallbacks, so the shared record and its lock are not involved.
TALVEK_APP_SETTINGS defaultSettings() {
  TALVEK_APP_SETTINGS s{};
  applyDefaults(s);
  return s;
}

bool validChannel(int channel) { return channel >= 0 && channel < kSettingsChannels; }

// Checks of the scale setters: one diagnostic per failed check.
bool checkScale(const rfPowerScale& scale, int channel, const char* indexName, int index, int count) {
  bool ok = true;
  if (!validChannel(channel)) {
    DIAGNOSTIC("Invalid parameter, channel = %d\n", channel);
    ok = false;
  }
  if (indexName != nullptr && (index < 0 || index >= count)) {
    DIAGNOSTIC("Invalid parameter, %s = %d\n", indexName, index);
    ok = false;
  }
  if (scale.scaleIndex > kMaxScaleIndex) {
    DIAGNOSTIC("Invalid parameter, scale.scaleIndex = %d\n", static_cast<int>(scale.scaleIndex));
    ok = false;
  }
  return ok;
}

// Stores one value under the lock and writes the file.
template <class T>
void store(T TALVEK_APP_SETTINGS::*field, T value) {
  std::lock_guard guard(configurationMutex);
  talvekAppSettings.*field = value;
  writeConfigFile();
}

template <class T>
T load(T TALVEK_APP_SETTINGS::*field) {
  std::lock_guard guard(configurationMutex);
  return talvekAppSettings.*field;
}

}  // namespace

// A null or empty path selects the default name. A name that is too long returns -1 and keeps the
// current name, or fills in the default if none is set yet.
int setConfigurationFile(const char* path) {
  const std::string_view name = (path == nullptr || *path == '\0') ? kDefaultFile : path;
  if (name.size() > kMaxFileName) {
    DIAGNOSTIC("Settings file name longer than %zu characters refused: %s\n", kMaxFileName,
               std::string(name).c_str());
    if (configFileName[0] == '\0') TextField_copy(configFileName, kDefaultFile);
    return -1;
  }
  TextField_copy(configFileName, name);
  const auto slash = name.rfind('/');
  // slash > 0 skips names like "/x", whose parent is the root. A name without a slash needs no
  // folder.
  if (slash != std::string_view::npos && slash > 0) {
    const std::string folder = Platform_path(name.substr(0, slash));
    // Created with mode 0777 less the umask; an existing folder is kept as it is.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A failure here is only logged and 0 is still returned; the later write will fail instead.
    if (error) DIAGNOSTIC("mkdir %s failed: %s\n", folder.c_str(), error.message().c_str());
  }
  return 0;
}

// Fills in the default on first use, so the name is never empty once this has run.
const char* configuration_getFileName() {
  if (configFileName[0] == '\0') TextField_copy(configFileName, kDefaultFile);
  return configFileName.data();
}

// Defaults come first, so keys missing from the file keep their defaults. The extra-line owner is
// told to forget its lines before the file is applied.
void readConfigFile() {
  std::lock_guard guard(configurationMutex);
  configuration_getFileName();
  applyDefaults(talvekAppSettings);
  if (extraLines.forget != nullptr) extraLines.forget();
  const std::string path = settingsPath();
  std::string text;
  if (!AtomicFile_read(path, text)) {
    // errno is saved before the diagnostics run, since those calls may change it.
    const int readError = errno;
    DIAGNOSTIC("Warning: Unable to open settings file %s for reading\n\n", path.c_str());
    DIAGNOSTIC("Using defaults\n\n");
    // Only a missing file is replaced by the defaults. A file that exists but
    // cannot be read now (permissions, a failing medium) still holds the
    // user's settings; overwriting it at start-up would lose them for good.
    settingsFileUnreadable = readError != ENOENT;
    if (settingsFileUnreadable) {
      USER_WARNING("Settings file %s cannot be read: defaults in use, changes will not be saved\n", path.c_str());
    } else {
      // A missing file is created from the defaults, so the next start finds a full file.
      writeConfigFile();
    }
    return;
  }
  // A later successful read lifts the write block set by an earlier failed one.
  settingsFileUnreadable = false;
  readSettingsText(talvekAppSettings, text);
}

// The whole text is built before anything is written, so a failure in settingsText leaves the old
// file untouched. Each failure returns -1.
int writeConfigFile() {
  if (settingsFileUnreadable) return -1;
  const std::string path = settingsPath();
  std::string text;
  if (!settingsText(talvekAppSettings, text)) {
    DIAGNOSTIC("Warning: Unable to open settings file %s for writing.\n\n", path.c_str());
    return -1;
  }
  if (AtomicFile_replace(path, text) != 0) {
    DIAGNOSTIC("Warning: Unable to open settings file %s for writing.\n\n", path.c_str());
    return -1;
  }
  return 0;
}

// The locking entry point for callers outside this file.
int configuration_saveSettings() {
  std::lock_guard guard(configurationMutex);
  return writeConfigFile();
}

// Clamps every channel's graph settings in the shared record and then writes. It takes no lock
// itself.
int writeConfigFileWithValidation() {
  for (auto& graph : talvekAppSettings.graphSettings) validateGraphSettings(graph);
  return writeConfigFile();
}

// The two RS-232 flags survive a reset, and everything else, sensor pulse mode included, returns
// to defaults.
void resetConfigToDefaults() {
  std::lock_guard guard(configurationMutex);
  const bool useLegacy = talvekAppSettings.useLegacyRS232Commands;
  const bool commandModeSW = talvekAppSettings.legacyCommandModeSW;
  applyDefaults(talvekAppSettings);
  talvekAppSettings.useLegacyRS232Commands = useLegacy;
  talvekAppSettings.legacyCommandModeSW = commandModeSW;
  writeConfigFile();
}

// Changes only the record in memory, without the lock or a file write, until something writes the
// file.
void restoreDefaultSettings() { applyDefaults(talvekAppSettings); }

// Returns a full copy, so the caller can read it without holding the lock.
TALVEK_APP_SETTINGS configuration_getTalvekAppConfiguration() {
  std::lock_guard guard(configurationMutex);
  return talvekAppSettings;
}

// Steps in order: NaN bounds, a swapped pair, a minimum span below max, clamping at upper, then at
// lower. Because lower is applied last, it wins when the two clash. For dBm (-60..80, span 1), min
// 50 and max 50.5 become 49.5..50.5, and NaN..90 becomes -60..80.
void validateRange(double& min, double& max, double lower, double upper, double span) {
  if (std::isnan(min)) min = lower;
  if (std::isnan(max)) max = upper;
  if (min > max) std::swap(min, max);
  if (max - min < span) min = max - span;
  if (upper <= min) {
    max = upper;
    min = max - span;
  } else if (upper < max) {
    max = upper;
    if (max - min < span) min = max - span;
  }
  if (lower > max) {
    min = lower;
    max = min + span;
  } else if (lower > min) {
    min = lower;
    if (max - min < span) max = min + span;
  }
}

// averageCount ends in 2..64. Any unit other than dBm uses the mW bounds.
void validateGraphSettings(GraphSettings_t& g) {
  if (g.averageCount < 2) g.averageCount = 2;
  if (g.averageCount > 64) g.averageCount = 64;
  const bool dBm = g.unit == graphScale_dBm;
  const double lower = dBm ? -60.0 : 0.0;
  const double upper = dBm ? 80.0 : 99999999.0;
  const double span = dBm ? 1.0 : 5.0;
  validateRange(g.minPower, g.maxPower, lower, upper, span);
  validateRange(g.minLimitLine, g.maxLimitLine, lower, upper, span);
}

// These setters each rewrite the whole file, and the getters read under the same lock.
void configuration_setDisplayFowardPower(bool on) { store(&TALVEK_APP_SETTINGS::displayForwardPower, on); }
bool configuration_getDisplayFowardPower() { return load(&TALVEK_APP_SETTINGS::displayForwardPower); }
void configuration_setDisplayReflectedPower(bool on) { store(&TALVEK_APP_SETTINGS::displayReflectedPower, on); }
bool configuration_getDisplayReflectedPower() { return load(&TALVEK_APP_SETTINGS::displayReflectedPower); }
void configuration_setPowerUnitsIsdBm(bool on) { store(&TALVEK_APP_SETTINGS::powerUnitsIsdBm, on); }
bool configuration_getPowerUnitsIsdBm() { return load(&TALVEK_APP_SETTINGS::powerUnitsIsdBm); }
// The match display flag is stored in displayVSWR_ReturnLoss_or_ReflCoeff_Value.
void configuration_setDisplayMatch(bool on) {
  store(&TALVEK_APP_SETTINGS::displayVSWR_ReturnLoss_or_ReflCoeff_Value, on);
}
bool configuration_getDisplayMatch() { return load(&TALVEK_APP_SETTINGS::displayVSWR_ReturnLoss_or_ReflCoeff_Value); }

// An out-of-range type leaves the record and the file unchanged.
void configuration_setMatchMeasurementType(rfMatchType_t type) {
  if (type < rfMatch_VSWR || type > rfMatch_RflCoeff) {
    DIAGNOSTIC("Invalid parameter, matchMeasurementType = %d\n", static_cast<int>(type));
    return;
  }
  store(&TALVEK_APP_SETTINGS::matchMeasurementType, type);
}
rfMatchType_t configuration_getMatchMeasurementType() { return load(&TALVEK_APP_SETTINGS::matchMeasurementType); }
void configuration_setDisplayGraph(bool on) { store(&TALVEK_APP_SETTINGS::displayGraph, on); }
bool configuration_getDisplayGraph() { return load(&TALVEK_APP_SETTINGS::displayGraph); }

// The stored settings are clamped by validateGraphSettings after assignment, so a later get may
// return values that differ from those passed in.
void configuration_setGraphSettings(const GraphSettings_t& settings, int channel) {
  if (!validChannel(channel)) {
    DIAGNOSTIC("Invalid parameter, channel = %d\n", channel);
    return;
  }
  std::lock_guard guard(configurationMutex);
  talvekAppSettings.graphSettings[channel] = settings;
  writeConfigFileWithValidation();
}

GraphSettings_t configuration_getGraphSettings(int channel) {
  if (!validChannel(channel)) {
    DIAGNOSTIC("Invalid parameter, channel = %d\n", channel);
    // An invalid channel gets the channel 0 defaults rather than an error.
    return defaultSettings().graphSettings[0];
  }
  std::lock_guard guard(configurationMutex);
  return talvekAppSettings.graphSettings[channel];
}

// Copies the whole graph struct to return one flag.
bool configuration_getGraphRflMode(int channel) { return configuration_getGraphSettings(channel).bReflectedMode; }

// Any failed check returns early, before the lock, with nothing stored or written.
void configuration_setRfPowerScale(rfPowerScale scale, int channel, int direction) {
  if (!checkScale(scale, channel, "direction", direction, kSettingsDirections)) return;
  std::lock_guard guard(configurationMutex);
  talvekAppSettings.scale[channel][direction] = scale;
  writeConfigFile();
}

rfPowerScale configuration_getRfPowerScale(int channel, int direction) {
  if (!validChannel(channel) || direction < 0 || direction >= kSettingsDirections) {
    DIAGNOSTIC("Invalid parameter, channel = %d, direction = %d\n", channel, direction);
    // Out-of-range arguments read as an automatic scale at the default index.
    return {true, kDefaultScaleIndex};
  }
  std::lock_guard guard(configurationMutex);
  return talvekAppSettings.scale[channel][direction];
}

void configuration_setGatedPowerScale(rfPowerScale scale, int channel) {
  // The gated scale has no second index, so only the channel and the scale index are checked.
  if (!checkScale(scale, channel, nullptr, 0, 0)) return;
  std::lock_guard guard(configurationMutex);
  talvekAppSettings.gatedPowerScale[channel] = scale;
  writeConfigFile();
}

rfPowerScale configuration_getGatedPowerScale(int channel) {
  if (!validChannel(channel)) {
    DIAGNOSTIC("Invalid parameter, channel = %d\n", channel);
    return {true, kDefaultScaleIndex};
  }
  std::lock_guard guard(configurationMutex);
  return talvekAppSettings.gatedPowerScale[channel];
}

// state must be in 0..kSettingsPulseStates-1.
void configuration_setStatePowerScale(rfPowerScale scale, int channel, int state) {
  if (!checkScale(scale, channel, "stateIndex", state, kSettingsPulseStates)) return;
  std::lock_guard guard(configurationMutex);
  talvekAppSettings.pulseStateScale[channel][state] = scale;
  writeConfigFile();
}

rfPowerScale configuration_getStatePowerScale(int channel, int state) {
  if (!validChannel(channel) || state < 0 || state >= kSettingsPulseStates) {
    DIAGNOSTIC("Invalid parameter, channel = %d, stateIndex = %d\n", channel, state);
    return {true, kDefaultScaleIndex};
  }
  std::lock_guard guard(configurationMutex);
  return talvekAppSettings.pulseStateScale[channel][state];
}

// The legacy flags set here are kept across resetConfigToDefaults, but pulse mode is not.
void configuration_setUseLegacy(bool on) { store(&TALVEK_APP_SETTINGS::useLegacyRS232Commands, on); }
bool configuration_getUseLegacy() { return load(&TALVEK_APP_SETTINGS::useLegacyRS232Commands); }
void configuration_setCommandModeSW(bool on) { store(&TALVEK_APP_SETTINGS::legacyCommandModeSW, on); }
bool configuration_getCommandModeSW() { return load(&TALVEK_APP_SETTINGS::legacyCommandModeSW); }
void configuration_setPulseMode(bool on) { store(&TALVEK_APP_SETTINGS::sensorPulseModeIsActive, on); }
bool configuration_getPulseMode() { return load(&TALVEK_APP_SETTINGS::sensorPulseModeIsActive); }

// Register these before readConfigFile, or the serial lines in the file are dropped while reading.
void configuration_setExtraLines(const ConfigurationExtraLines& lines) {
  std::lock_guard guard(configurationMutex);
  extraLines = lines;
}
