/*
 * Unit tests for the USBTMC request layer: the query and command tables, send, receive and clear,
 * query parsing, command suppression by read-back, the error-queue drain, the operation-complete
 * wait, block headers and the plug-and-play file transfer. Most tests use a ScriptedPeer. It is
 * built from steps, each an expected request line with an optional reply (nullopt means none), and
 * received() lists the lines that reached it. Each test can therefore check both a call's result
 * and exactly what went out. One test moves a pseudo-terminal onto standard input to show that
 * descriptors 0 and -1 are refused without being used. Each test builds its own peer and buffers.
 */
#include "usbtmc_requests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "pty.h"
#include "scripted_peer.h"

namespace {

using Strings = std::vector<std::string>;

// Reads a fixed 64-char field as a C string, so the comparison stops at the first NUL; the field
// must hold one within its 64 bytes.
std::string text(const std::array<char, 64>& field) { return field.data(); }

// Both tables are indexed by their own enum: row i carries id i. That is what lets the other tests
// look rows up directly, as sensor_qry_param[c.query].
TEST(UsbTmcTables, RowsSitAtTheirOwnValuesAndReadBackTheirOwnSetting) {
  for (std::size_t i = 0; i < sensor_qry_param.size(); ++i) {
    const SENSOR_QRY_S& row = sensor_qry_param[i];
    SCOPED_TRACE(row.qry_str.data());
    EXPECT_EQ(row.qry, static_cast<int>(i));
    const std::string text = row.qry_str.data();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '?');
    EXPECT_TRUE(row.param_type == USBTMC_PARAM_NONE || row.param_type == USBTMC_PARAM_INT ||
                row.param_type == USBTMC_PARAM_FLOAT);
  }
  for (std::size_t i = 0; i < sensor_cmd_param.size(); ++i) {
    const SENSOR_CMD_S& row = sensor_cmd_param[i];
    SCOPED_TRACE(row.cmd_str.data());
    EXPECT_EQ(row.cmd, static_cast<int>(i));
    const std::string text = row.cmd_str.data();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('?'), std::string::npos);
    // Q_END in a command row marks a command with no read-back query; such rows have nothing more
    // to check.
    if (row.qry == Q_END) continue;
    // The read-back asks for the same setting, in the same type (a text
    // setting is read back as text).
    ASSERT_TRUE(row.qry >= 0 && row.qry < Q_END);
    const SENSOR_QRY_S& query = sensor_qry_param[static_cast<std::size_t>(row.qry)];
    // A read-back is the command text plus '?', so the command SENS:FREQ reads back through
    // SENS:FREQ?.
    EXPECT_EQ(std::string(query.qry_str.data()), text + "?");
    // A text command reads back through a NONE query because a NONE query keeps the reply's raw
    // text in sval, as the model case in the next test shows.
    EXPECT_EQ(query.param_type, row.param_type == USBTMC_PARAM_TEXT ? USBTMC_PARAM_NONE : row.param_type);
  }
}

TEST(UsbTmcDescriptorZero, EveryRequestRefusesWithoutTouchingTheDescriptor) {
  // Put a terminal on descriptor 0 with one byte waiting: a request that
  // wrongly used the descriptor would write to the peer or eat the byte, and
  // a clear would "succeed" on the terminal.
  Pty pty;
  // Standard input is saved so that descriptor 0 can be put back once the checks are done, since
  // dup2 changes it for the whole process.
  const int savedStdin = ::dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
  const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(::dup2(slave, STDIN_FILENO), STDIN_FILENO);
  ::close(slave);
  // This byte waits unread on descriptor 0 and must still be there at the end.
  ASSERT_EQ(::write(pty.master(), "x", 1), 1);

  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  std::array<char, USBTMC_PNP_BLOCK_SIZE> block{};
  std::array<char, 256> file{};
  CMD_TYPE parameter;
  parameter.ival = 1;
  QRY_TYPE result;
  // Both must be refused: -1 as invalid, and 0 even though here it is an open, working terminal.
  for (const int fd : {0, -1}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(UsbTmcPort_Send(fd, "*RST\n"), -1);
    EXPECT_EQ(UsbTmcPort_Receive(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(handleUsbTmcClear(fd), -1);
    EXPECT_EQ(handleQuery(fd, buffer, Q_COMMON_STB, result), -1);
    EXPECT_EQ(handleCmd(fd, buffer, C_SENSE_FREQ_AUTO, parameter), -1);
    EXPECT_EQ(handleCmd(fd, buffer, C_COMMON_RST, parameter), -1);
    // The status forms report the same refusal as usbtmc_transportError instead of -1.
    EXPECT_EQ(handleCmdWithStatus(fd, buffer, C_COMMON_CLS, parameter), usbtmc_transportError);
    EXPECT_EQ(handleQueryWithStatus(fd, buffer, Q_COMMON_STB, result), usbtmc_transportError);
    EXPECT_EQ(clearSysErrCount(fd, buffer), -1);
    EXPECT_EQ(waitOperationComplete(fd, buffer, std::chrono::milliseconds(150)), -1);
    EXPECT_EQ(handleInitCmd(fd, buffer), -1);
    EXPECT_EQ(handleReadStatusByteQuery(fd, buffer), -1);
    EXPECT_EQ(handleQuestionableEventQuery(fd, buffer), -1);
    EXPECT_EQ(getPnPBlock(fd, block), -1);
    EXPECT_EQ(openPnPFile(fd, buffer, file), -1);
  }
  EXPECT_EQ(parameter.ival, 1) << "a refused command leaves its parameter alone";

  // The master end turns readable only if something was written to the slave, so a 50 ms poll that
  // returns 0 means no request wrote anything.
  pollfd p{pty.master(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0) << "nothing may have been written";
  char waiting = 0;
  // Reading the 'x' back proves that no request consumed it.
  EXPECT_EQ(::read(STDIN_FILENO, &waiting, 1), 1);
  EXPECT_EQ(waiting, 'x') << "nothing may have been read";
  ::dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
}

TEST(UsbTmcClear, TerminalHasNoClearRequestsAndSucceeds) {
  ScriptedPeer peer({});
  // The peer is a terminal, which needs no clear requests, so the clear returns 0 and sends
  // nothing.
  EXPECT_EQ(handleUsbTmcClear(peer.fd()), 0);
  EXPECT_TRUE(peer.received().empty());
  // Something that is neither a terminal nor a usbtmc node rejects the clears.
  const int null = ::open("/dev/null", O_RDWR);
  // The layer refuses descriptor 0, so a positive descriptor is needed for the -1 to come from the
  // clears themselves.
  ASSERT_GT(null, 0);
  EXPECT_EQ(handleUsbTmcClear(null), -1);
  ::close(null);
}

// Receive keeps one byte of the buffer for the terminating NUL. The '#' fill shows that the NUL
// lands inside the 16 bytes, right after the 15 'A's taken.
TEST(UsbTmcReceive, TerminatesWithinTheBufferAndReportsNothingAsZero) {
  ScriptedPeer peer({{"*IDN?", std::string(100, 'A')}});
  // The result is the number of bytes written, here all 6 of "*IDN?\n" including the line feed.
  ASSERT_EQ(UsbTmcPort_Send(peer.fd(), "*IDN?\n"), 6);
  std::array<char, 16> small{};
  small.fill('#');
  ASSERT_EQ(UsbTmcPort_Receive(peer.fd(), small.data(), small.size()), 15);
  EXPECT_EQ(std::string(small.data()), std::string(15, 'A'));
  // The peer said nothing more than those 100 bytes: drain, then time out.
  std::array<char, 128> rest{};
  // 100 - 15 = 85 bytes are left, and a 128-byte buffer takes them all. The next receive finds
  // nothing, waits out its time-out and reports 0 rather than an error.
  EXPECT_EQ(UsbTmcPort_Receive(peer.fd(), rest.data(), rest.size()), 85);
  EXPECT_EQ(UsbTmcPort_Receive(peer.fd(), rest.data(), rest.size()), 0);
}

// handleQuery returns the reply length and fills the field that matches the row's type. An INT
// query sets ival, a FLOAT query sets fval, and a NONE query copies the raw reply, trailing blanks
// and line end included, into sval. The error query takes only the leading code, -222, from its
// code-and-text reply.
TEST(UsbTmcQuery, FillsTheResultByTheQueryType) {
  struct Case {
    sensor_qry_e query;
    std::string reply;
    int ival;
    float fval;
    std::string sval;
  };
  const Case cases[] = {
      {Q_SYSTEM_ERROR_COUNT, "42\n", 42, 0.0F, ""},
      {Q_SYSTEM_ERROR, "-222,\"Data out of range\"\n", -222, 0.0F, ""},
      {Q_SENSE_FREQUENCY, "1.5E+01\n", 0, 15.0F, ""},
      {Q_FETCH_FORWARD_AVERAGE, "-0.25\n", 0, -0.25F, ""},
      {Q_SYSTEM_MODEL, "P804  \n", 0, 0.0F, "P804  \n"},
  };
  for (const Case& c : cases) {
    const SENSOR_QRY_S& row = sensor_qry_param[c.query];
    SCOPED_TRACE(row.qry_str.data());
    ScriptedPeer peer({{row.qry_str.data(), c.reply}});
    std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
    QRY_TYPE result;
    // The seeded values show that a successful query also clears the fields its type does not
    // fill, to 0 and an empty string.
    result.ival = 7;
    result.fval = 7.0F;
    std::strcpy(result.sval.data(), "stale");
    EXPECT_EQ(handleQuery(peer.fd(), buffer, c.query, result), static_cast<int>(c.reply.size()));
    EXPECT_EQ(result.ival, c.ival);
    EXPECT_FLOAT_EQ(result.fval, c.fval);
    EXPECT_EQ(text(result.sval), c.sval);
  }
}

// The rule for a value: blanks, one number, blanks and the line end that
// closes the reply. A reply cut short, empty, a text, "nan" or a number
// beyond the float range is no value: the query gives 0 and the result is
// left as it was, so that no fresh 0 is taken for a measurement.
TEST(UsbTmcQuery, OnlyAWholeNumberWithItsLineEndIsAValue) {
  struct Case {
    sensor_qry_e query;
    const char* reply;
    bool usable;
    float fval;
    int ival;
  };
  // The edges fall here: 3.4e38 is inside the float range but 1e39 is not. "0x10" and "++1" are
  // refused, and so are "nan" and "inf". The line-end rule holds for every type, even the error
  // and text queries.
  const Case cases[] = {
      {Q_FETCH_FORWARD_AVERAGE, "12.5\n", true, 12.5F, 0},
      {Q_FETCH_FORWARD_AVERAGE, "+12.5\n", true, 12.5F, 0},
      {Q_FETCH_FORWARD_AVERAGE, "  1.25E+02 \r\n", true, 125.0F, 0},
      {Q_FETCH_FORWARD_AVERAGE, "\t-3e-3\t\n", true, -0.003F, 0},
      {Q_FETCH_FORWARD_AVERAGE, "0\n", true, 0.0F, 0},
      {Q_FETCH_FORWARD_AVERAGE, "3.4e38\n", true, 3.4e38F, 0},
      {Q_FETCH_FORWARD_AVERAGE, "12.5", false, 0, 0},           // truncated: no line end
      {Q_FETCH_FORWARD_AVERAGE, "12.", false, 0, 0},            // the first half of "12.5\n"
      {Q_FETCH_FORWARD_AVERAGE, "\n", false, 0, 0},             // empty
      {Q_FETCH_FORWARD_AVERAGE, "   \n", false, 0, 0},          // only blanks
      {Q_FETCH_FORWARD_AVERAGE, "Sensor busy\n", false, 0, 0},  // text
      {Q_FETCH_FORWARD_AVERAGE, "12.5 W\n", false, 0, 0},       // a number with a unit after it
      {Q_FETCH_FORWARD_AVERAGE, "12.5,3\n", false, 0, 0},       // two values
      {Q_FETCH_FORWARD_AVERAGE, "12.5\n7\n", false, 0, 0},      // something after the line end
      {Q_FETCH_FORWARD_AVERAGE, "12.5\nx", false, 0, 0},
      {Q_FETCH_FORWARD_AVERAGE, "nan\n", false, 0, 0},
      {Q_FETCH_FORWARD_AVERAGE, "-nan\n", false, 0, 0},
      {Q_FETCH_FORWARD_AVERAGE, "inf\n", false, 0, 0},
      {Q_FETCH_FORWARD_AVERAGE, "1e39\n", false, 0, 0},  // beyond the float range
      {Q_FETCH_FORWARD_AVERAGE, "-1e39\n", false, 0, 0},
      {Q_FETCH_FORWARD_AVERAGE, "0x10\n", false, 0, 0},
      {Q_FETCH_FORWARD_AVERAGE, "++1\n", false, 0, 0},
      {Q_COMMON_STB, "20\n", true, 0, 20},
      {Q_COMMON_STB, " 20 \n", true, 0, 20},
      {Q_COMMON_STB, "2", false, 0, 0},
      {Q_COMMON_STB, "20x\n", false, 0, 0},
      {Q_COMMON_STB, "1.5\n", false, 0, 0},
      {Q_COMMON_STB, "\n", false, 0, 0},
      {Q_COMMON_STB, "99999999999\n", false, 0, 0},
      {Q_SYSTEM_ERROR, "-222,\"Data out of range\"\n", true, 0, -222},
      {Q_SYSTEM_ERROR, "-222,\"Data out", false, 0, 0},
      {Q_SYSTEM_MODEL, "P804\n", true, 0, 0},
      {Q_SYSTEM_MODEL, "P8", false, 0, 0},
  };
  for (const Case& c : cases) {
    const SENSOR_QRY_S& row = sensor_qry_param[c.query];
    SCOPED_TRACE(std::string(row.qry_str.data()) + " <- " + c.reply);
    ScriptedPeer peer({{row.qry_str.data(), std::string(c.reply)}});
    std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
    QRY_TYPE result;
    result.ival = 7;
    result.fval = 7.0F;
    std::strcpy(result.sval.data(), "kept");
    const int rc = handleQuery(peer.fd(), buffer, c.query, result);
    if (!c.usable) {
      // An unusable reply returns 0, the same as no reply, and leaves all three fields at their
      // seeded values.
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(result.ival, 7);
      EXPECT_EQ(result.fval, 7.0F);
      EXPECT_EQ(text(result.sval), "kept");
      continue;
    }
    // A usable reply returns its whole length, e.g. 13 for "  1.25E+02 \r\n".
    EXPECT_EQ(rc, static_cast<int>(std::strlen(c.reply)));
    EXPECT_EQ(result.ival, c.ival);
    EXPECT_FLOAT_EQ(result.fval, c.fval);
  }
}

TEST(UsbTmcQuery, NothingReceivedLeavesTheResultAlone) {
  // The peer takes "*STB?" but never answers, so the receive times out. The query returns 0 and
  // leaves the result untouched.
  ScriptedPeer peer({{"*STB?", std::nullopt}});
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  QRY_TYPE result;
  result.ival = 7;
  EXPECT_EQ(handleQuery(peer.fd(), buffer, Q_COMMON_STB, result), 0);
  EXPECT_EQ(result.ival, 7);
}

// handleCmd first sends the setting's read-back query and compares the reply with the parameter by
// type; the command goes out only on a difference. Floats compare by value, so "5.0E+01" matches
// 50.
TEST(UsbTmcCommand, SuppressedWhenTheSensorAlreadyHasTheValue) {
  struct Case {
    const char* name;
    sensor_cmd_e command;
    CMD_TYPE parameter;
    std::string readBack;  // the sensor's present value
    Strings sent;          // what reaches the sensor
  };
  auto param = [](int i, float f, const char* s) {
    CMD_TYPE p;
    p.ival = i;
    p.fval = f;
    std::strcpy(p.sval.data(), s);
    return p;
  };
  const Case cases[] = {
      {"float equal", C_SENSE_FREQ, param(0, 50.0F, ""), "50\n", {"SENS:FREQ?"}},
      {"float equal, other spelling", C_SENSE_FREQ, param(0, 50.0F, ""), "5.0E+01\n", {"SENS:FREQ?"}},
      {"float differs", C_SENSE_FREQ, param(0, 50.0F, ""), "49.5\n", {"SENS:FREQ?", "SENS:FREQ 50"}},
      {"small float sent exactly", C_TRIGGER_DELAY, param(0, 5e-8F, ""), "0\n", {"TRIG:DEL?", "TRIG:DEL 5e-08"}},
      {"integer equal", C_SENSE_FREQ_AUTO, param(1, 0, ""), "1\n", {"SENS:FREQ:AUTO?"}},
      {"integer differs", C_SENSE_FREQ_AUTO, param(0, 0, ""), "1\n", {"SENS:FREQ:AUTO?", "SENS:FREQ:AUTO 0"}},
      {"text equal", C_TRIGGER_SOURCE, param(0, 0, "INT"), "INT\n", {"TRIG:SOUR?"}},
      {"text differs", C_TRIGGER_SLOPE, param(0, 0, "NEG"), "POS\n", {"TRIG:SLOP?", "TRIG:SLOP NEG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SENSOR_CMD_S& row = sensor_cmd_param[c.command];
    const std::string query = sensor_qry_param[static_cast<std::size_t>(row.qry)].qry_str.data();
    ScriptedPeer peer({{query, c.readBack}});
    std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
    CMD_TYPE parameter = c.parameter;
    const int rc = handleCmd(peer.fd(), buffer, c.command, parameter);
    EXPECT_GT(rc, 0);
    EXPECT_EQ(peer.received(), c.sent);
    // When suppressed, only the query went out and rc is the read-back's length, 3 for "50\n".
    // When sent, rc is the command line plus its line end, 12 + 1 = 13 for "SENS:FREQ 50".
    if (c.sent.size() == 1) {
      EXPECT_EQ(rc, static_cast<int>(c.readBack.size())) << "suppressed: the read-back's result";
    } else {
      EXPECT_EQ(rc, static_cast<int>(c.sent[1].size() + 1)) << "sent: the send result";
      // Once the command has been sent, its parameter is cleared to 0, 0.0 and an empty string.
      EXPECT_EQ(parameter.ival, 0);
      EXPECT_EQ(parameter.fval, 0.0F);
      EXPECT_EQ(text(parameter.sval), "");
    }
  }
}

// With no reply to the read-back, nothing is sent and handleCmd returns 0; the status form of the
// same call reports usbtmc_transportError.
TEST(UsbTmcCommand, FailedReadBackSendsNothing) {
  ScriptedPeer peer({{"SENS:FREQ?", std::nullopt}});
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  CMD_TYPE parameter;
  parameter.fval = 50.0F;
  EXPECT_EQ(handleCmd(peer.fd(), buffer, C_SENSE_FREQ, parameter), 0);
  EXPECT_EQ(peer.received(), Strings{"SENS:FREQ?"});
  EXPECT_EQ(handleCmdWithStatus(peer.fd(), buffer, C_SENSE_FREQ, parameter), usbtmc_transportError);
}

// Only the two command lines reach the peer, so neither row asks a read-back. INIT takes no value:
// "INIT" plus the line end is 5 bytes, and ival 3 is not appended. The block-number command
// appends the integer: "PNP:FILE:BLOC:NUMB 3" is 20 bytes, 21 with the line end.
TEST(UsbTmcCommand, FormsEachParameterTypeAndRefusesAnUnknownOne) {
  ScriptedPeer peer({});
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  CMD_TYPE parameter;
  parameter.ival = 3;
  EXPECT_EQ(handleCmd(peer.fd(), buffer, C_TRIGGER_INIT, parameter), 5);
  parameter.ival = 3;
  EXPECT_EQ(handleCmd(peer.fd(), buffer, C_PNP_FILE_BLOCK_NUMBER, parameter), 21);
  // handleCmd also accepts a row directly. This one has a parameter type outside the known ones
  // and Q_END for no read-back, so it is refused with -1 and nothing is sent.
  const SENSOR_CMD_S odd{99, {"ODD"}, 7, Q_END};
  EXPECT_EQ(handleCmd(peer.fd(), buffer, odd, parameter), -1);
  EXPECT_EQ(peer.received(), (Strings{"INIT", "PNP:FILE:BLOC:NUMB 3"}));
}

// The drain sends the count query, then reads exactly that many entries. The last negative code
// read is the outcome; an empty queue gives 0, and a queue of one non-negative entry gives 1. The
// status form maps -222 to usbtmc_sensorError222, any other negative code to usbtmc_sensorError,
// and neither to success.
TEST(UsbTmcErrorQueue, LastNegativeCodeDecidesTheOutcome) {
  struct Case {
    const char* name;
    std::vector<std::string> queue;
    int outcome;
    enUSBTMCErrors status;
  };
  const Case cases[] = {
      {"empty", {}, 0, usbtmc_success},
      {"-100 then -222", {"-100,\"Command error\"\n", "-222,\"Data out of range\"\n"}, -222, usbtmc_sensorError222},
      {"-222 then -100", {"-222,\"Data out of range\"\n", "-100,\"Command error\"\n"}, -100, usbtmc_sensorError},
      {"positive entries only", {"0,\"No error\"\n"}, 1, usbtmc_success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool viaCommand : {false, true}) {
      std::vector<ScriptedPeer::Step> script;
      // In the command form, *CLS goes out first and the same drain follows it.
      if (viaCommand) script.push_back({"*CLS", std::nullopt});
      script.push_back({"SYST:ERR:COUN?", std::to_string(c.queue.size()) + "\n"});
      for (const auto& entry : c.queue) script.push_back({"SYST:ERR?", entry});
      ScriptedPeer peer(script);
      std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
      if (viaCommand) {
        CMD_TYPE none;
        EXPECT_EQ(handleCmdWithStatus(peer.fd(), buffer, C_COMMON_CLS, none), c.status);
      } else {
        EXPECT_EQ(clearSysErrCount(peer.fd(), buffer), c.outcome);
      }
      // Every scripted step is used, so the drain reads neither fewer nor more entries than the
      // count says.
      EXPECT_EQ(peer.received().size(), script.size());
    }
  }
}

TEST(UsbTmcErrorQueue, UnreadableCountOrEntryIsAFailure) {
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  {
    ScriptedPeer peer({{"SYST:ERR:COUN?", std::nullopt}});
    // With no count, the drain fails at once and never asks for an entry.
    EXPECT_EQ(clearSysErrCount(peer.fd(), buffer), -1);
    EXPECT_EQ(peer.received(), Strings{"SYST:ERR:COUN?"});
  }
  {
    // The entry never comes: the drain stops and reports a failure, not the count.
    ScriptedPeer peer({{"SYST:ERR:COUN?", "3\n"}, {"SYST:ERR?", std::nullopt}});
    EXPECT_LT(clearSysErrCount(peer.fd(), buffer), 0);
    EXPECT_EQ(peer.received(), (Strings{"SYST:ERR:COUN?", "SYST:ERR?"}));
  }
}

// The wait polls "*OPC?" about every 50 ms until its limit. It returns 1 only for "1" followed by
// a line feed, and 0 once the time runs out, so a bare "1" never completes it.
TEST(UsbTmcOperationComplete, OnlyOneAndLineFeedCompletes) {
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  {
    ScriptedPeer peer({{"*OPC?", "1"}, {"*OPC?", "1"}});
    // Two polls fit in 100 ms (one at once, one 50 ms later).
    EXPECT_EQ(waitOperationComplete(peer.fd(), buffer, std::chrono::milliseconds(100)), 0);
    EXPECT_EQ(peer.received(), (Strings{"*OPC?", "*OPC?"}));
  }
  {
    ScriptedPeer peer({{"*OPC?", "0\n"}, {"*OPC?", "1\n"}});
    EXPECT_EQ(waitOperationComplete(peer.fd(), buffer, std::chrono::milliseconds(250)), 1);
    EXPECT_EQ(peer.received().size(), 2U);
  }
  {
    ScriptedPeer peer({{"INIT", std::nullopt}, {"*OPC?", "1\n"}});
    // handleInitCmd sends INIT without waiting for a reply, then returns the result of the
    // operation-complete wait.
    EXPECT_EQ(handleInitCmd(peer.fd(), buffer), 1);
  }
}

// A sensor that never answers "*OPC?" makes every poll wait for the read
// time-out (0.3 s here): the wait is still bounded by its time, not by the
// number of polls, which would make it 1200 read time-outs on a sensor.
TEST(UsbTmcOperationComplete, TheWaitIsBoundedByTimeWhateverEachPollWaits) {
  std::vector<ScriptedPeer::Step> silent(20, ScriptedPeer::Step{"*OPC?", std::nullopt});
  ScriptedPeer peer(silent);
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  const auto began = std::chrono::steady_clock::now();
  // Twenty polls 50 ms apart would be one second without the time-outs.
  EXPECT_EQ(waitOperationComplete(peer.fd(), buffer, std::chrono::milliseconds(1000)), 0);
  const auto took = std::chrono::steady_clock::now() - began;
  // At most the limit and one read time-out beyond it.
  EXPECT_LT(took, std::chrono::milliseconds(1000 + 300 + 150));
  // With a 0.3 s read time-out per poll, a one-second limit leaves room for about four polls, not
  // twenty.
  EXPECT_LE(peer.received().size(), 4U);
}

// Both status queries return the reply length and leave the raw reply, line end included, in the
// buffer: 3 for "20\n" and 4 for "512\n".
TEST(UsbTmcStatus, StatusQueriesWaitForAReply) {
  ScriptedPeer peer({{"*STB?", "20\n"}, {"STAT:QUES:COND?", "512\n"}});
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  EXPECT_EQ(handleReadStatusByteQuery(peer.fd(), buffer), 3);
  EXPECT_STREQ(buffer.data(), "20\n");
  EXPECT_EQ(handleQuestionableEventQuery(peer.fd(), buffer), 4);
  EXPECT_STREQ(buffer.data(), "512\n");
}

// A header is '#', then one digit giving how many length digits follow, then those digits. So
// "#3005" gives 5 and "#211" gives 11. Text before the '#' is skipped, so "xx#3123" gives 123, and
// no data need follow. A missing '#', a count digit of 0 or a non-digit, or fewer length digits
// than announced gives -1.
TEST(UsbTmcBlock, HeaderGivesTheDataLength) {
  struct Case {
    const char* block;
    int size;
  };
  const Case cases[] = {
      {"#3005abcde\n", 5}, {"#15hello", 5}, {"xx#3123", 123}, {"#211", 11},
      {"#", -1},           {"#3a00", -1},   {"#30", -1},      {"", -1}, {"#0", -1}, {"no header", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(getBlockSize(c.block), c.size);
  }
}

// Scripts a whole transfer in the order openPnPFile must follow: availability, the PNP:ITR start,
// file size, block total, then for each block its number (from 1) and its data query.
std::vector<ScriptedPeer::Step> pnpScript(const std::vector<std::string>& blocks, int size) {
  std::vector<ScriptedPeer::Step> script = {
      {"PNP:AVA?", "1\n"},
      {"PNP:ITR", std::nullopt},
      {"PNP:FILE:SIZE?", std::to_string(size) + "\n"},
      {"PNP:FILE:BLOC:TOT?", std::to_string(blocks.size()) + "\n"},
  };
  for (std::size_t n = 0; n < blocks.size(); ++n) {
    script.push_back({"PNP:FILE:BLOC:NUMB " + std::to_string(n + 1), std::nullopt});
    script.push_back({"PNP:FILE:BLOC:DATA?", blocks[n]});
  }
  return script;
}

TEST(UsbTmcPnP, FiveByteBlockContributesExactlyItsData) {
  // The second block is built with length 10 so that its NUL survives. The header lengths, 5 and
  // 4, add up to the reported size of 9, and the NUL is dropped from the file.
  ScriptedPeer peer(pnpScript({std::string("#3005HELLO\n"), std::string("#3004ab\0c\n", 10)}, 9));
  std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
  std::array<char, 64> file{};
  ASSERT_EQ(openPnPFile(peer.fd(), buffer, file), 0);
  EXPECT_STREQ(file.data(), "HELLOabc") << "NUL bytes are dropped";
}

// Each broken step makes openPnPFile return -1, and the file must still hold a NUL within its size
// afterwards.
TEST(UsbTmcPnP, EveryBrokenStepFails) {
  struct Case {
    const char* name;
    std::vector<ScriptedPeer::Step> script;
    std::size_t fileSize;
  };
  const Case cases[] = {
      {"not available", {{"PNP:AVA?", "0\n"}}, 64},
      {"no size", {{"PNP:AVA?", "1\n"}, {"PNP:ITR", std::nullopt}, {"PNP:FILE:SIZE?", "0\n"}}, 64},
      {"empty block", pnpScript({"#3000\n"}, 5), 64},
      {"block shorter than its header says", pnpScript({"#3009abc\n"}, 9), 64},
      {"no block header", pnpScript({"HELLO\n"}, 5), 64},
      {"block reply missing", pnpScript({}, 5), 64},
      {"file larger than the buffer", pnpScript({"#3010abcdefghij\n"}, 10), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = c.script;
    // This case is built from a valid one-block script whose final data query gets no reply.
    if (std::string(c.name) == "block reply missing") {
      script = pnpScript({"#3005HELLO\n"}, 5);
      script.back().reply = std::nullopt;
    }
    ScriptedPeer peer(script);
    std::array<char, USBTMC_RX_BUFFER_SIZE> buffer{};
    std::vector<char> file(c.fileSize, '\0');
    EXPECT_EQ(openPnPFile(peer.fd(), buffer, file), -1);
    EXPECT_EQ(std::strlen(file.data()) < c.fileSize, true) << "the file stays terminated";
  }
}

}  // namespace
