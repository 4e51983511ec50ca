// Every number the meter writes or reads for a machine keeps a decimal point
// under a decimal-comma locale (GTK sets the user's locale at start-up): the
// SCPI answers and parameters, the legacy power answers, the settings file,
// the pulse configuration file, the interfaces file, and the pulse dialog's
// entries (read back with a point, edited with a keypad that has a point).
#include <gtest/gtest.h>
#include <locale.h>
#include <termios.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "configuration.h"
#include "legacy_serial.h"
#include "network.h"
#include "pulse_config_logic.h"
#include "pulse_sensor_config.h"
#include "remote_fixture.h"
#include "scpi_record.h"
#include "scpi_remote.h"
#include "scpi_values.h"

namespace {

using remote_test::RemoteRoot;

// Any locale that writes a decimal comma would do; the test first checks that this one really
// prints "0,5" before relying on it.
constexpr const char* kDecimalComma = "de_DE.UTF-8";

// The user's locale, as GTK sets it, for the life of one test.
class UserLocale {
 public:
  // ok_ is false when setlocale returns null, which is how a locale that is not generated on the
  // machine shows up; the test then stops instead of passing under the C locale.
  UserLocale() : ok_(::setlocale(LC_ALL, kDecimalComma) != nullptr) {}
  // Sets the C locale rather than the one in force before, so every later test in the process
  // formats numbers with a point again.
  ~UserLocale() { ::setlocale(LC_ALL, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

class MachineNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_unique<RemoteRoot>(CS8);
    initScpiParser();
    // Only the write slot is filled, so every reply the parser produces lands in output through
    // write and the other hooks stay null.
    static const scpi_interface_t capture = {nullptr, &MachineNumbersTest::write, nullptr, nullptr, nullptr};
    ASSERT_TRUE(SCPI_Init(&sut, scpi_commands, &capture, nullptr, kScpiManufacturer, "", "", "", buffer.data(),
                          buffer.size(), queue.data(), static_cast<int16_t>(queue.size())));
    // write finds its string through user_context, so this must point at output before the first
    // send.
    sut.user_context = &output;
  }
  void TearDown() override {
    // The SYST:PULS cases switch pulse mode, which lives outside the fixture, so it is turned off
    // again for the tests that follow.
    configuration_setPulseMode(false);
    device.reset();
  }
  static size_t write(scpi_t* context, const char* data, size_t length) {
    static_cast<std::string*>(context->user_context)->append(data, length);
    return length;
  }
  // Clears output first so the result holds only this message's reply; the newline ends the
  // program message so the parser runs it at once.
  std::string send(const std::string& message) {
    output.clear();
    const std::string line = message + "\n";
    SCPI_Input(&sut, line.data(), line.size());
    return output;
  }

  // The replies to several messages sent one after the other.
  std::string sequence(std::initializer_list<const char*> messages) {
    std::string replies;
    for (const char* message : messages) replies += send(message);
    return replies;
  }

  std::unique_ptr<RemoteRoot> device;
  scpi_t sut{};
  std::array<char, 256> buffer{};
  std::array<scpi_error_t, 17> queue{};
  std::string output;
};

// range is a local copy because format_power takes it by pointer; row picks the display row, 10
// for the watt row and 6 for the milliwatt row in the cases below.
std::string legacyAnswer(float watts, int row) {
  std::array<char, kPowerAnswerSize> out{};
  int range = row;
  format_power(out, watts, 0.0F, 1000.0F, "FC", &range, false);
  return out.data();
}

// Fractional values in three fields, so the JSON writer must print a point; 0.5 is also matched
// verbatim as "0.5," in the written text.
SENSOR_CONFIGS pulseConfig() {
  SENSOR_CONFIGS c = PulseSensorConfig_defaults();
  c.trigLevelVal = 0.5F;
  c.trigDelayVal = 1.25e-6F;
  c.gateBegin = 2.5e-5F;
  return c;
}

struct Case {
  const char* what;
  // A callable rather than a value, so each result is produced while the decimal-comma locale is
  // active.
  std::function<std::string()> produce;
  std::string expected;
};

TEST_F(MachineNumbersTest, EveryMachineFacingNumberKeepsItsPointUnderADecimalCommaLocale) {
  const UserLocale locale;
  ASSERT_TRUE(locale.ok()) << kDecimalComma << " is not installed (scripts/setup generates it)";
  // Proves the locale switch took effect: without a comma here, every case below would pass even
  // if the code never met a comma locale.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5") << "the locale writes a decimal comma";

  const std::vector<Case> cases = {
      {"legacy answer, W row", [] { return legacyAnswer(12.5F, 10); }, "NFC  12.500   W\r\n"},
      {"legacy answer, mW row with the zero blanked", [] { return legacyAnswer(0.0001234F, 6); },
       "NFC   .1234  mW\r\n"},
      {"legacy answer, over range", [] { return legacyAnswer(2000.0F, 10); }, "OFC  199.99   W\r\n"},
      {"SYST:PULS with a decimal value",
       [this] {
         // 0.7 rounds to 1, so the query answers 1 only if the whole value, point included, was
         // read.
         return sequence({"SYST:PULS 0.7", "SYST:ERR?", "SYST:PULS?"});
       },
       "0,\"No error\"\r\n1\r\n"},
      {"SYST:PULS with an exponent",
       [this] {
         // 4.0e-1 is 0.4, which rounds to 0, so the mode goes back off after the case above set it
         // on.
         return sequence({"SYST:PULS 4.0e-1", "SYST:ERR?", "SYST:PULS?"});
       },
       "0,\"No error\"\r\n0\r\n"},
      {"SCPI level parameter", [] { return std::to_string(ScpiValue_level("0.25").value_or(-1.0F) == 0.25F); }, "1"},
      {"SCPI float answer", [] { return std::string(scpiFormatFloat(0.125F).view()); }, "0.125"},
      {"SCPI answer with a unit scale", [] { return std::string(scpiFormatFloat(915.5e6F, -6).view()); }, "915.5"},
      {"settings file, graph powers",
       [] {
         GraphSettings_t g = configuration_getGraphSettings(0);
         g.unit = graphScale_mW;
         g.minPower = 0.25;
         g.maxPower = 12.5;
         // readConfigFile reloads the settings after the set, so exact equality shows both
         // fractions came back unchanged.
         configuration_setGraphSettings(g, 0);
         readConfigFile();
         const GraphSettings_t back = configuration_getGraphSettings(0);
         return std::to_string(back.minPower == 0.25) + std::to_string(back.maxPower == 12.5);
       },
       "11"},
      {"pulse configuration file",
       [] {
         const std::string json = PulseSensorConfig_toJson(pulseConfig());
         SENSOR_CONFIGS back{};
         // Four flags joined as digits: the parse succeeded, the level was written with a point,
         // and both small times came back exactly, giving "1111".
         const bool read = PulseSensorConfig_fromJson(json, back);
         return std::to_string(read) + std::to_string(json.find("\"triggerLevelValue\": 0.5,") != std::string::npos) +
                std::to_string(back.trigDelayVal == 1.25e-6F) + std::to_string(back.gateBegin == 2.5e-5F);
       },
       "1111"},
      {"interfaces file",
       [this] {
         set_conf_inet("eth0", 1, "192.168.1.10", "255.255.255.0", "");
         const std::string text = device->interfaces();
         const std::size_t at = text.find("iface eth0 inet");
         // Cuts from the eth0 stanza up to the alias stanza; if the stanza is missing the whole
         // file is returned so the mismatch shows it.
         return at == std::string::npos ? text : text.substr(at, text.find("auto eth0:0") - at);
       },
       "iface eth0 inet static\n    address 192.168.1.10\n    netmask 255.255.255.0\n\n"},
      {"pulse dialog, time entry", [] { return PulseConfig_timeText(1.25e-5F).number; }, "1.25e-05"},
      {"pulse dialog, level in dBm", [] { return PulseConfig_levelText(0.5F, kLevelIndexDbm).number; }, "26.99"},
      {"pulse dialog, entry read back",
       [] { return std::to_string(PulseConfig_parseNumber("2.5").value_or(0) == 2.5); }, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.produce(), c.expected);
  }
}

}  // namespace
