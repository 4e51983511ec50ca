// The two SCPI servers run in-process on a scratch device root: TCP on a
// loopback port the system picks, the RS-232 port on a pseudo-terminal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "remote_fixture.h"
#include "scpi_record.h"
#include "scpi_remote.h"

namespace {

using namespace std::chrono_literals;
using remote_test::RemoteRoot;

// The servers listen on a port of the system's choice.
const bool kPortChosenBySystem = ::setenv("METER_SCPI_PORT", "0", 1) == 0;

// A client that reads whole replies: CR LF ended lines.
class Client : public test_support::LoopbackClient {
 public:
  using LoopbackClient::LoopbackClient;

  // Reads until `lines` CR LF ended replies arrived or the time is up.
  std::string receive(int lines = 1, std::chrono::milliseconds timeout = 3000ms) const {
    // Text gathers across receiveSome calls, and the remaining time is worked out again on each
    // pass, so the whole wait stays within `timeout`. The loop ends once enough CR LF pairs are
    // counted or receiveSome returns false; whatever arrived by then is returned, possibly empty.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (countLines(text) < lines &&
           receiveSome(text, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()))) {
    }
    return text;
  }

 private:
  static int countLines(const std::string& text) {
    int n = 0;
    // The search restarts two bytes past each match, so "1\r\n1\r\n" counts 2. A lone CR or LF
    // counts nothing.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
    return n;
  }
};

class ScpiServersTest : public ::testing::Test {
 protected:
  // The device root is built first, then the legacy flag is set, and only then is the parser
  // started. The port is read only after the start, and 0 means no TCP server is listening. A
  // failed ASSERT returns from start early and leaves the fixture only partly set up.
  void start(tcflag_t lineBits = CS8, bool linkPort = true, bool legacy = false) {
    ASSERT_TRUE(kPortChosenBySystem);
    device = std::make_unique<RemoteRoot>(lineBits, linkPort);
    configuration_setUseLegacy(legacy);
    startScpiParser();
    port = scpiTcpServer_port();
    ASSERT_NE(port, 0);
  }
  // The parser is destroyed before the device is reset, so the servers stop before the scratch
  // root and pseudo-terminal they use go away.
  void TearDown() override {
    destroyScpiParser();
    device.reset();
  }
  // Asks the next client for one reply.
  std::string ask(const std::string& message) {
    // Each call opens a new client. Since the server takes one client at a time, the one before
    // must already have been destroyed when its scope ended.
    Client client(port);
    EXPECT_TRUE(client.connected());
    client.send(message + "\n");
    return client.receive();
  }
  // The serial server has reopened the port and set line-by-line input.
  bool serialSettled() {
    // Polls up to 100 times at 50 ms, about five seconds. It needs three things at once: the
    // thread's start message, a readable port configuration, and canonical mode set.
    for (int i = 0; i < 100; ++i) {
      termios config{};
      if (device->root.messages().find("scpiSerialServerThread(): Starting...") != std::string::npos &&
          SerialPort_GetConfig(&config) == 0 && (config.c_lflag & ICANON) != 0) {
        std::this_thread::sleep_for(100ms);  // and saved the settings file
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<RemoteRoot> device;
  std::uint16_t port = 0;
};

TEST_F(ScpiServersTest, ThePortIsLoggedAndAClientIsAnswered) {
  start();
  // The logged port must match the one the system chose.
  EXPECT_NE(device->root.messages().find("SCPI server listening on port " + std::to_string(port)), std::string::npos);
  EXPECT_EQ(ask("*IDN?"), "TALVEK,R9050X,SN4242,2026-03-01 08:15:00  1234-abcd\r\n");
}

// "*OPC?" has no line end, so nothing may come in the first 2 s. The second wait of up to 6 s
// covers the five seconds of silence after which the server runs it anyway.
TEST_F(ScpiServersTest, AMessageWithoutLineEndRunsAfterFiveSecondsOfSilence) {
  start();
  Client client(port);
  client.send("*OPC?");
  EXPECT_EQ(client.receive(1, 2000ms), "") << "not before the silence";
  EXPECT_EQ(client.receive(1, 6000ms), "1\r\n");
}

// The second client connects while the first is still served and gets no reply within a second.
// Once the first is destroyed, the queued *IDN? is answered.
TEST_F(ScpiServersTest, ASecondClientWaitsUntilTheFirstLeaves) {
  start();
  auto first = std::make_unique<Client>(port);
  first->send("*OPC?\n");
  EXPECT_EQ(first->receive(), "1\r\n");
  Client second(port);
  ASSERT_TRUE(second.connected()) << "the backlog holds one";
  second.send("*IDN?\n");
  EXPECT_EQ(second.receive(1, 1000ms), "");
  first.reset();
  EXPECT_EQ(second.receive().substr(0, 7), "TALVEK,");
}

// The error queue survives the client change, but the half command "*IDN" is dropped. Otherwise
// the next client's text would be joined to it and no longer read as SYST:ERR?.
TEST_F(ScpiServersTest, ErrorsPassToTheNextClientButItsPartialInputDoesNot) {
  start();
  {
    Client client(port);
    client.send("BAD\n*IDN");  // an error, then half a command
    std::this_thread::sleep_for(200ms);
  }
  Client next(port);
  next.send("SYST:ERR?\n");
  EXPECT_EQ(next.receive(), "-113,\"Undefined header;BAD\"\r\n");
  next.send("SYST:ERR?\n");
  EXPECT_EQ(next.receive(), "0,\"No error\"\r\n");
}

// 600 bytes with no line end put the server into its skip-to-line-end state. If that state carried
// over, the next client's "*OPC?" would be thrown away.
TEST_F(ScpiServersTest, AnOverrunLeftByOneClientDoesNotSwallowTheNextOnesCommand) {
  start();
  {
    Client client(port);
    client.send(std::string(600, 'A'));  // overrun; the rest of the line would be skipped
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(ask("*OPC?"), "1\r\n");
}

// The 300 X's pass the input buffer, so the rest of that line is skipped. The *OPC? after it still
// runs, and -363 waits in the error queue.
TEST_F(ScpiServersTest, AnOverlongLineGivesOverrunAndTheNextMessageWorks) {
  start();
  Client client(port);
  client.send(std::string(300, 'X') + "\n*OPC?\n");
  EXPECT_EQ(client.receive(), "1\r\n");
  client.send("SYST:ERR?\n");
  EXPECT_EQ(client.receive(), "-363,\"Input buffer overrun\"\r\n");
}

TEST_F(ScpiServersTest, ABurstLargerThanTheBufferIsAllAnswered) {
  start();
  Client client(port);
  std::string burst;
  // Each "*OPC?\n" is 6 bytes, so 200 of them make 1200.
  for (int i = 0; i < 200; ++i) burst += "*OPC?\n";  // 1200 bytes
  client.send(burst);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "1\r\n";
  EXPECT_EQ(client.receive(200, 5000ms), expected);
}

// Each client sends 2000 queries and aborts before reading, so the server writes replies to a
// socket whose peer is gone.
TEST_F(ScpiServersTest, AClientThatLeavesBeforeItsRepliesLeavesTheServerRunning) {
  start();
  for (int round = 0; round < 5; ++round) {
    Client client(port);
    std::string burst;
    for (int i = 0; i < 2000; ++i) burst += "*IDN?\n";
    client.send(burst);
    client.abort();
  }
  // A SIGPIPE would have ended this test program.
  EXPECT_EQ(ask("*OPC?"), "1\r\n");
}

// Stopping must join both server threads within 2 s while an idle client is still connected. The
// port reading 0 afterwards shows the TCP server is down.
TEST_F(ScpiServersTest, StoppingWithAClientConnectedJoinsBothServers) {
  start();
  Client client(port);
  client.send("*OPC?\n");
  EXPECT_EQ(client.receive(), "1\r\n");
  const auto begin = std::chrono::steady_clock::now();
  destroyScpiParser();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(scpiTcpServer_port(), 0);
}

TEST_F(ScpiServersTest, SerialServerKeepsTheStoredLineSettings) {
  // Seven data bits with parity and two stop bits. Leaving PARODD clear means even parity, which
  // is why the mask below includes PARODD.
  start(CS7 | PARENB | CSTOPB);
  ASSERT_TRUE(serialSettled());
  termios config{};
  ASSERT_EQ(SerialPort_GetConfig(&config), 0);
  EXPECT_EQ(config.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), static_cast<tcflag_t>(CS7 | CSTOPB | PARENB));
  EXPECT_NE(config.c_lflag & ICANON, 0U) << "line by line";
  const std::string settings = device->settings();
  EXPECT_NE(settings.find("serialDataBits 7\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("serialParity EVEN\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("serialStopBits 2\n"), std::string::npos) << settings;
}

// In canonical mode a CR does not end a line. "*OPC?\r" gives nothing within 800 ms, and only the
// following "\n" completes the line and brings "1\r\n".
TEST_F(ScpiServersTest, SerialServerAnswersLinesAndACarriageReturnAloneEndsNothing) {
  start();
  ASSERT_TRUE(serialSettled());
  device->pty.writeMaster("*IDN?\n");
  EXPECT_EQ(device->pty.readMaster(55).substr(0, 7), "TALVEK,");
  device->pty.writeMaster("*OPC?\r");
  EXPECT_EQ(device->pty.readMaster(3, 800), "");
  device->pty.writeMaster("\n");
  EXPECT_EQ(device->pty.readMaster(3), "1\r\n");
}

// What a client sends in one go and what must come back, with the error
// queue read afterwards, oldest first.
struct DeliveryCase {
  // Label shown in the trace.
  const char* name;
  // Bytes sent, split at each chosen position.
  std::string input;
  // Exact replies expected, compared by length.
  std::string replies;
  // Errors read afterwards with SYST:ERR?, one per query.
  std::vector<std::string> errors;
};

// Expected *IDN? reply, CR LF included.
const std::string kIdn = "TALVEK,R9050X,SN4242,2026-03-01 08:15:00  1234-abcd\r\n";

// Each of the five rounds writes one *ESE value and queries it, so ten lines give five replies.
// For i = 2 the lines are "*ESE 2\n*ESE?\n" and the reply is "2\r\n".
std::vector<DeliveryCase> deliveryCases() {
  std::string tenLines;
  std::string tenReplies;
  for (int i = 1; i <= 5; ++i) {
    tenLines += "*ESE " + std::to_string(i) + "\n*ESE?\n";
    tenReplies += std::to_string(i) + "\r\n";
  }
  return {
      {"write then query", "*ESE 36\n*ESE?\n", "36\r\n", {}},
      {"ten lines back to back", tenLines, tenReplies, {}},
      {"300-byte line then *IDN?", std::string(300, 'A') + "\n*IDN?\n", kIdn, {"-363,\"Input buffer overrun\"\r\n"}},
      {"stray quote then *IDN?", "\"\n*IDN?\n", kIdn, {"-151,\"Invalid string data;\"\"\"\r\n"}},
  };
}

// The ways a line reaches the meter: every input whole, and split in two at
// `positions` (the second part follows after the meter had time to handle
// the first, as a UART delivers one line's end with the next line's start).
template <typename Write, typename Read>
void deliverEverySplit(const DeliveryCase& c, const std::vector<std::size_t>& positions, Write write, Read read) {
  // For each position the first part is written, then 20 ms pass, then the rest is written.
  // Replies are read by exact length, then each listed error. A final "No error" proves the queue
  // is empty, so the next split starts clean.
  SCOPED_TRACE(c.name);
  for (const std::size_t at : positions) {
    SCOPED_TRACE("split at " + std::to_string(at));
    ASSERT_TRUE(write(c.input.substr(0, at)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(write(c.input.substr(at)));
    EXPECT_EQ(read(c.replies.size()), c.replies);
    for (const std::string& error : c.errors) {
      ASSERT_TRUE(write("SYST:ERR?\n"));
      EXPECT_EQ(read(error.size()), error);
    }
    const std::string noError = "0,\"No error\"\r\n";
    ASSERT_TRUE(write("SYST:ERR?\n"));
    EXPECT_EQ(read(noError.size()), noError);
  }
}

// Positions run from 1 to the size, so the first part is never empty. At the size the whole input
// goes first and the second write is empty.
std::vector<std::size_t> everyPosition(const std::string& input) {
  std::vector<std::size_t> positions;
  for (std::size_t at = 1; at <= input.size(); ++at) positions.push_back(at);
  return positions;
}

// The long line is split around the buffer's size and its line end; the
// other inputs at every position.
std::vector<std::size_t> splitPositions(const DeliveryCase& c) {
  // The long case is 300 A's plus "\n*IDN?\n", 307 bytes, with its line end at index 300. Its
  // positions sit around 255 and 256 and around 300 and 301. Every other case is shorter than 300
  // and is split everywhere.
  if (c.input.size() < 300) return everyPosition(c.input);
  return {1, 100, 254, 255, 256, 257, 299, 300, 301, 303, 305, c.input.size()};
}

// An empty second part counts as written without touching the pseudo-terminal. Each read waits up
// to 2000 ms for the given length.
TEST_F(ScpiServersTest, Rs232LinesArrivingBehindALineAreAllExecuted) {
  start();
  ASSERT_TRUE(serialSettled());
  for (const DeliveryCase& c : deliveryCases()) {
    deliverEverySplit(
        c, splitPositions(c), [&](const std::string& bytes) { return bytes.empty() || device->pty.writeMaster(bytes); },
        [&](std::size_t length) { return device->pty.readMaster(length, 2000); });
  }
}

TEST_F(ScpiServersTest, TcpLinesArrivingBehindALineAreAllExecuted) {
  start();
  Client client(port);
  ASSERT_TRUE(client.connected());
  for (const DeliveryCase& c : deliveryCases()) {
    deliverEverySplit(
        c, splitPositions(c), [&](const std::string& bytes) { return bytes.empty() || client.send(bytes); },
        [&](std::size_t length) {
          std::string text;
          const auto end = std::chrono::steady_clock::now() + 2000ms;
          while (text.size() < length && client.receiveSome(text, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      end - std::chrono::steady_clock::now()))) {
          }
          return text;
        });
  }
}

// With no serial port linked, it polls up to 50 times at 50 ms for the failure message. It then
// checks the user warning and that TCP still answers.
TEST_F(ScpiServersTest, WithoutTheRs232PortTheMeterWarnsAndServesTcp) {
  start(CS8, false);
  for (int i = 0; i < 50 && device->root.messages().find("createSerialServer() failed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string messages = device->root.messages();
  EXPECT_NE(messages.find("USER_WARNING:  Serial command interface is not enabled."), std::string::npos) << messages;
  EXPECT_EQ(ask("*OPC?"), "1\r\n");
}

// In legacy mode a line written to the pseudo-terminal gets no reply within 800 ms, and no serial
// thread message is ever logged.
TEST_F(ScpiServersTest, LegacyModeLeavesTheRs232PortAlone) {
  start(CS8, true, true);
  EXPECT_EQ(ask("*OPC?"), "1\r\n");
  device->pty.writeMaster("*OPC?\n");
  EXPECT_EQ(device->pty.readMaster(3, 800), "");
  EXPECT_EQ(device->root.messages().find("scpiSerialServerThread"), std::string::npos);
}

}  // namespace
