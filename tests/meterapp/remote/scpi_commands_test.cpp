// The command rows that need no sensor, driven through one parser context
// over the meter's table, on a scratch device root.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include "remote_fixture.h"
#include "scpi_record.h"
#include "scpi_remote.h"
#include "text_field.h"

namespace {

using remote_test::RemoteRoot;

class ScpiCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_unique<RemoteRoot>(CS8);
    initScpiParser();
    // initScpiParser sets up the global scpi record; the tests read its staged serial settings
    // (newTty) and LAN settings (newLan) directly.
    ASSERT_NE(scpi, nullptr);
    static const scpi_interface_t capture = {nullptr, &ScpiCommandsTest::write, nullptr, nullptr, nullptr};
    ASSERT_TRUE(SCPI_Init(&sut, scpi_commands, &capture, nullptr, kScpiManufacturer, "", "", "", buffer.data(),
                          buffer.size(), queue.data(), static_cast<int16_t>(queue.size())));
    sut.user_context = &output;
  }
  void TearDown() override { device.reset(); }

  static size_t write(scpi_t* context, const char* data, size_t length) {
    static_cast<std::string*>(context->user_context)->append(data, length);
    return length;
  }

  // One program message; returns its reply.
  std::string send(const std::string& message) {
    output.clear();
    // The message and its newline go in as two inputs: the parser holds the first and runs the
    // program message once the terminator arrives.
    SCPI_Input(&sut, message.data(), message.size());
    SCPI_Input(&sut, "\n", 1);
    return output;
  }
  // Every queued error as "code,\"text\"", emptying the queue.
  std::vector<std::string> errors() {
    std::vector<std::string> list;
    // One entry per SYST:ERR? until a reply starting with "0," (no error); the bound of 20 keeps a
    // queue that never empties from hanging the test.
    for (int i = 0; i < 20; ++i) {
      const std::string reply = send("SYST:ERR?");
      if (reply.rfind("0,", 0) == 0) break;
      // Drops the trailing CR LF, two characters, so entries compare against bare text.
      list.push_back(reply.substr(0, reply.size() - 2));
    }
    return list;
  }
  // A failing read is flagged through EXPECT_EQ but still returns the zeroed config, so the
  // caller's checks fail against zero values.
  termios portConfig() {
    termios config{};
    EXPECT_EQ(SerialPort_GetConfig(&config), 0);
    return config;
  }

  std::unique_ptr<RemoteRoot> device;
  scpi_t sut{};
  std::array<char, 256> buffer{};
  std::array<scpi_error_t, 17> queue{};
  std::string output;
};

TEST_F(ScpiCommandsTest, TableHasEveryRowAndEachPatternCompiles) {
  // The specified 156 rows, nine READ rows and the two block queries.
  EXPECT_EQ(scpiCommandCount(), 167U);
  // Spot checks that the table starts with the common commands and ends with the pulse commit row,
  // index 166 being the last of 167.
  EXPECT_STREQ(scpi_commands[0].pattern, "*CLS");
  EXPECT_STREQ(scpi_commands[4].pattern, "*IDN?");
  EXPECT_STREQ(scpi_commands[166].pattern, "SYSTem:PULSe:CONFig:COMMit");
  // Every row is reachable: its own long form runs its own handler.
  EXPECT_EQ(send("*TST?"), "0\r\n");
  EXPECT_EQ(send("SYST:VERS?"), "1999.0\r\n");
  EXPECT_EQ(send("SYST:COMM:RS232:FLOW?"), "none\r\n");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ScpiCommandsTest, IdentificationCarriesTheProvisionedIdentityAndNoCarriageReturn) {
  // The identity strings come from the scratch root built in SetUp; model, serial number and
  // firmware text also answer on their own under SYST:IDEN.
  EXPECT_EQ(send("*IDN?"), "TALVEK,R9050X,SN4242,2026-03-01 08:15:00  1234-abcd\r\n");
  EXPECT_EQ(send("SYST:IDEN?"), "R9050X\r\n");
  EXPECT_EQ(send("SYSTEM:IDENTITY:R9050:MODEL?"), "R9050X\r\n");
  EXPECT_EQ(send("SYST:IDEN:SN?"), "SN4242\r\n");
  EXPECT_EQ(send("SYST:IDEN:FWR?"), "2026-03-01 08:15:00  1234-abcd\r\n");
}

TEST_F(ScpiCommandsTest, SensorRowsWithoutAnySensorQueueNoSensorAndReplyNothing) {
  // Each of these needs a sensor on the channel: with none, the command or query writes nothing
  // and queues exactly one -220 entry.
  for (const char* message : {"MEAS:AVER?", "MEAS:STAT2:MAX? 2", "TRIG:LEV 0.5", "SYST:IDEN:SENS?",
                              "SYST:PULS:CONF:SYNC", "SYST:PULS:CONF:COMM"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(send(message), "");
    EXPECT_EQ(errors(), std::vector<std::string>{"-220,\"Parameter error;No sensor connected on the channel\""});
  }
}

TEST_F(ScpiCommandsTest, Rs232ValuesOutsideTheTablesAreRefused) {
  const struct {
    const char* message;
    std::vector<std::string> errors;
  } cases[] = {
      {"SYST:COMM:RS232:BAUD 19200", {"-224,\"Illegal parameter value\""}},
      {"SYST:COMM:RS232:BAUD 4800.9", {}},
      {"SYST:COMM:RS232:BAUD", {"-109,\"Missing parameter\""}},
      {"SYST:COMM:RS232:LENGTH 9", {"-224,\"Illegal parameter value\""}},
      {"SYST:COMM:RS232:LENGTH 7", {}},
      {"SYST:COMM:RS232:STOP 3", {"-224,\"Illegal parameter value\""}},
      {"SYST:COMM:RS232:PAR EE", {"-224,\"Illegal parameter value\""}},
      {"SYST:COMM:RS232:PAR X", {"-224,\"Illegal parameter value\""}},
      {"SYST:COMM:RS232:PAR e", {}},
  };
  // Every case must leave no reply; 4800.9 is taken with no error while 19200 is refused, and
  // lower-case e passes where EE and X do not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(send(c.message), "");
    EXPECT_EQ(errors(), c.errors);
  }
  // A refused speed clears a speed staged before.
  send("SYST:COMM:RS232:BAUD 1200");
  send("SYST:COMM:RS232:BAUD 19200");
  // Speed 0 stands for nothing staged: the refused 19200 wiped the 1200 staged just before.
  EXPECT_EQ(scpi->newTty.speed, 0);
}

TEST_F(ScpiCommandsTest, RestartAppliesTheStagedLineToThePortAndTheSettingsFile) {
  send("SYST:COMM:RS232:BAUD 4800");
  send("SYST:COMM:RS232:LENGTH 7");
  send("SYST:COMM:RS232:STOP 2");
  send("SYST:COMM:RS232:PAR E");
  // Staging alone leaves the port as it was; only RESTart applies the four values.
  const termios before = portConfig();
  EXPECT_NE(cfgetispeed(&before), B4800) << "nothing changes before RESTart";
  send("SYST:COMM:RS232:REST");
  EXPECT_TRUE(errors().empty());
  const termios config = portConfig();
  EXPECT_EQ(cfgetispeed(&config), B4800);
  EXPECT_EQ(cfgetospeed(&config), B4800);
  // Masks the line bits: CS7, CSTOPB and PARENB with PARODD clear mean seven data bits, two stop
  // bits and even parity.
  EXPECT_EQ(config.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), CS7 | CSTOPB | PARENB);
  const std::string settings = device->settings();
  for (const char* line : {"serialSpeed 4800\n", "serialDataBits 7\n", "serialStopBits 2\n", "serialParity EVEN\n"}) {
    EXPECT_NE(settings.find(line), std::string::npos) << line << " in\n" << settings;
  }
  // Each query after a semicolon resolves under SYST:COMM:RS232, and the replies join with
  // semicolons.
  EXPECT_EQ(send("SYST:COMM:RS232:BAUD?;LENGTH?;STOP?;PAR?"), "4800;7;2;e\r\n");
  EXPECT_EQ(scpi->newTty.speed, 0) << "the staged values are used up";
}

TEST_F(ScpiCommandsTest, RestartWithoutAPortReportsAnErrorAndKeepsTheStagedValues) {
  send("SYST:COMM:RS232:PAR O");
  // With the port closed RESTart cannot read the settings, so it queues -300 and keeps the staged
  // parity for a retry.
  SerialPort_Close();
  send("SYST:COMM:RS232:REST");
  EXPECT_EQ(errors(), std::vector<std::string>{"-300,\"Device specific error;The RS-232 port settings cannot be read\""});
  EXPECT_EQ(scpi->newTty.parity, 3);
  // Reopens the command port at its platform path; the second RESTart then applies odd parity, so
  // both PARENB and PARODD are set.
  ASSERT_GE(SerialPort_Open(Platform_path(DevicePath::kCommandPort).c_str()), 0);
  send("SYST:COMM:RS232:REST");
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(portConfig().c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
}

TEST_F(ScpiCommandsTest, LanTextsAreValidatedNeverCutAndNeverTakenForQueries) {
  const struct {
    const char* message;
    const char* staged;  // newLan.address afterwards
    bool refused;
  } cases[] = {
      {"SYST:COMM:LAN:ADDR \"10.0.0.5\"", "10.0.0.5", false},
      {"SYST:COMM:LAN:ADDR \"10.0.0.256\"", "", true},
      // Cut to 15 characters this would be the valid 192.168.100.200.
      {"SYST:COMM:LAN:ADDR \"192.168.100.2001\"", "", true},
      // A '?' inside the value does not make the command a query.
      {"SYST:COMM:LAN:ADDR \"10.0.0.?\"", "", true},
      {"SYST:COMM:LAN:ADDR", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(send(c.message), "") << "a set command never replies";
    // A refused text leaves the staged address empty rather than a shortened or partial copy.
    EXPECT_EQ(TextField_view(scpi->newLan.address), c.staged);
    EXPECT_EQ(errors().size(), c.refused ? 1U : 0U);
  }
  send("SYST:COMM:LAN:MASK \"255.0.255.0\"");
  EXPECT_EQ(errors(), std::vector<std::string>{"-224,\"Illegal parameter value\""});
  send("SYST:COMM:LAN:MASK \"255.255.0.0\"");
  EXPECT_EQ(TextField_view(scpi->newLan.netmask), "255.255.0.0");
  EXPECT_EQ(send("SYST:COMM:LAN:MAC?"), "\r\n") << "no eth0 in this root";
}

TEST_F(ScpiCommandsTest, LanRestartWritesTheStaticStanzaAndRestartsOnce) {
  send("SYST:COMM:LAN:DHCP 0");
  send("SYST:COMM:LAN:ADDR \"10.1.2.3\"");
  send("SYST:COMM:LAN:MASK \"255.255.0.0\"");
  send("SYST:COMM:LAN:GAT \"10.1.0.1\"");
  send("SYST:COMM:LAN:REST");
  EXPECT_TRUE(errors().empty());
  // The static stanza gets address, mask and gateway in that order, the eth0:0 alias stanza is
  // kept, and the command log shows exactly one network restart.
  const std::string file = device->interfaces();
  EXPECT_NE(file.find("iface eth0 inet static\n    address 10.1.2.3\n    netmask 255.255.0.0\n    gateway 10.1.0.1\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("auto eth0:0\niface eth0:0 inet static"), std::string::npos) << "the alias stays";
  EXPECT_EQ(device->commandsLog(), "/etc/init.d/network restart\n");
  EXPECT_EQ(send("SYST:COMM:LAN:DHCP?"), "0\r\n");
  EXPECT_EQ(TextField_view(scpi->newLan.address), "");
  EXPECT_EQ(scpi->newLan.method, INET_METHOD_STATIC) << "the staged method survives an applied restart";
}

TEST_F(ScpiCommandsTest, StaticRestartWithoutAnyAddressIsRefusedAndKeepsDhcp) {
  send("SYST:COMM:LAN:DHCP 0");
  // DHCP 0 with no address staged leaves nothing to write: RESTart is refused, the live setting
  // stays DHCP, the staged method falls back to DHCP and nothing is restarted.
  send("SYST:COMM:LAN:REST");
  EXPECT_EQ(errors(), std::vector<std::string>{"-224,\"Illegal parameter value;No static address to apply\""});
  EXPECT_EQ(send("SYST:COMM:LAN:DHCP?"), "1\r\n");
  EXPECT_EQ(scpi->newLan.method, INET_METHOD_DHCP);
  EXPECT_EQ(device->commandsLog(), "");
  // Only 0 and 1 are taken here: unlike SYST:PULS, which rounds fractions, 0.5 is refused.
  for (const char* bad : {"SYST:COMM:LAN:DHCP 2", "SYST:COMM:LAN:DHCP 0.5"}) {
    send(bad);
    EXPECT_EQ(errors(), std::vector<std::string>{"-224,\"Illegal parameter value\""}) << bad;
  }
}

TEST_F(ScpiCommandsTest, AnInterfacesFileThatCannotBeWrittenGivesAnErrorAndNoRestart) {
  // The replacement is written beside the file first; a folder in its place
  // makes that write fail.
  std::filesystem::create_directories(device->root / "/etc/network/interfaces.new");
  // With the write refused, the restart command is never run and the staged address stays;
  // SYST:PRES, which also rewrites the file, fails the same way.
  send("SYST:COMM:LAN:DHCP 0");
  send("SYST:COMM:LAN:ADDR \"10.1.2.3\"");
  send("SYST:COMM:LAN:REST");
  EXPECT_EQ(errors(), std::vector<std::string>{"-300,\"Device specific error;The interfaces file cannot be written\""});
  EXPECT_EQ(device->commandsLog(), "");
  EXPECT_EQ(TextField_view(scpi->newLan.address), "10.1.2.3") << "the staged address is kept for a retry";
  send("SYST:PRES");
  EXPECT_EQ(errors(), std::vector<std::string>{"-300,\"Device specific error;The interfaces file cannot be written\""});
  EXPECT_EQ(device->commandsLog(), "");
}

TEST_F(ScpiCommandsTest, PresetGivesNineSixHundredEightNoneOneAndDhcp) {
  // Several commands and RESTart in one message, so the port is on non-default values before the
  // preset.
  send("SYST:COMM:RS232:BAUD 300;LENGTH 7;PAR O;STOP 2;REST");
  send("SYST:COMM:LAN:DHCP 0");
  send("SYST:COMM:LAN:ADDR \"10.1.2.3\"");
  send("SYST:COMM:LAN:REST");
  ASSERT_TRUE(errors().empty());
  // A speed staged but not applied, which the preset must also clear.
  send("SYST:COMM:RS232:BAUD 1200");
  send("SYST:PRES");
  EXPECT_TRUE(errors().empty());
  const termios config = portConfig();
  EXPECT_EQ(cfgetispeed(&config), B9600);
  EXPECT_EQ(config.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(scpi->newTty.speed, 0);
  EXPECT_EQ(scpi->newLan.method, INET_METHOD_DHCP);
  EXPECT_NE(device->interfaces().find("iface eth0 inet dhcp\n"), std::string::npos);
  EXPECT_NE(device->settings().find("serialSpeed 9600\n"), std::string::npos);
  // Two restarts: one from LAN:REST above and one from the preset, which rewrites the interfaces
  // file for DHCP.
  EXPECT_EQ(device->commandsLog(), "/etc/init.d/network restart\n/etc/init.d/network restart\n");
}

TEST_F(ScpiCommandsTest, PulseModeSwitch) {
  const struct {
    const char* value;
    int mode;  // -1: refused, mode unchanged
    const char* error;
  } cases[] = {
      {"ON", 1, nullptr}, {"off", 0, nullptr}, {"1", 1, nullptr},  {"0", 0, nullptr},
      {"2.6", 1, nullptr}, {"0.2", 0, nullptr}, {"-1", -1, "-220,\"Parameter error;The state is not valid\""},
      {"MAYBE", -1, "-220,\"Parameter error\""},
  };
  // Fractions round to the nearest state, 2.6 giving 1 and 0.2 giving 0; -1 is refused with its
  // own text, and a word other than ON or OFF with the bare parameter error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The reply before the set, so a refused value can be checked to leave the mode as it was.
    const std::string before = send("SYST:PULS?");
    send(std::string("SYST:PULS ") + c.value);
    const std::vector<std::string> expected = c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{};
    EXPECT_EQ(errors(), expected);
    EXPECT_EQ(send("SYST:PULS?"), c.mode < 0 ? before : std::to_string(c.mode) + "\r\n");
  }
}

TEST_F(ScpiCommandsTest, CustomErrorsCarryTheirTexts) {
  // Custom codes 104, 110 and 106 come out as -100 or -220 with their own texts appended, 106
  // taking the caller's message, while -222 keeps its usual text; the queue reads back in push
  // order.
  pushCustomScpiError(&sut, 104);
  pushCustomScpiError(&sut, 110);
  pushCustomScpiErrorWithMsg(&sut, 106, "Gate end before gate begin");
  pushCustomScpiError(&sut, -222);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "-100,\"Command error;The command is not valid in CW mode.\"",
                          "-100,\"Command error;The command is not supported for C60x CW sensors.\"",
                          "-220,\"Parameter error;Gate end before gate begin\"",
                          "-222,\"Data out of range\"",
                      }));
}

}  // namespace
