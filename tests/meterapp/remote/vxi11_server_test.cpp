// The VXI-11 server in-process beside the SCPI servers, on a scratch device
// root and loopback ports of the system's choice: links over real sockets,
// the error queue shared with the socket, the portmapper over UDP and TCP,
// links and locks ending with their connection, a stop with calls waiting,
// and the registration with a portmapper that already runs.
#include "vxi11_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "onc_rpc.h"
#include "portmap.h"
#include "remote_fixture.h"
#include "scpi_record.h"
#include "scpi_remote.h"
#include "vxi11_links.h"

namespace {

using namespace std::chrono_literals;
using remote_test::RemoteRoot;

// Runs at static initialisation, before any test; port 0 lets the system choose free ports, and
// each test asserts that both setenv calls worked.
const bool kPortsChosenBySystem =
    ::setenv("METER_SCPI_PORT", "0", 1) == 0 && ::setenv("METER_VXI11_PORTMAP_PORT", "0", 1) == 0;

// An RPC client over one TCP connection.
class RpcClient : public test_support::LoopbackClient {
 public:
  using LoopbackClient::LoopbackClient;

  // Sends one call; returns the results after an accepted, successful reply
  // header, or an empty vector (with `failed`) otherwise.
  std::vector<std::uint32_t> call(std::uint32_t program, std::uint32_t procedure, const RpcBytes& args,
                                  std::chrono::milliseconds timeout = 5000ms) {
    RpcBytes message;
    // The portmapper program is called with version 2, the VXI-11 programs with version 1.
    RpcCall_encode(&message, ++xid_, program, program == kPortmapProgram ? 2 : 1, procedure);
    message.insert(message.end(), args.begin(), args.end());
    // Adds the 4-byte record mark that RPC over TCP needs before the message.
    const RpcBytes framed = RpcRecord_frame(message);
    failed = !send(std::string_view(reinterpret_cast<const char*>(framed.data()), framed.size()));
    std::string text;
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The first four bytes are the record mark in network order; its low 31 bits give the body
    // length, so a reply is whole once 4 + length bytes have arrived.
    auto whole = [&] {
      return text.size() >= 4 &&
             text.size() >= 4 + (ntohl(*reinterpret_cast<const std::uint32_t*>(text.data())) & 0x7FFFFFFF);
    };
    while (!failed && !whole()) {
      // Each receive gets only what is left of the overall timeout.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (!receiveSome(text, left)) failed = true;
    }
    if (failed) return {};
    // Drops the record mark, leaving the bare RPC reply.
    const RpcBytes reply(text.begin() + 4, text.end());
    XdrReader results;
    // Fails on a wrong xid, a denied call or an error accept status.
    if (!RpcReply_decodeSuccess(reply, xid_, &results)) {
      failed = true;
      return {};
    }
    std::vector<std::uint32_t> words;
    while (XdrReader_remaining(&results) >= 4) words.push_back(XdrReader_u32(&results));
    return words;
  }

  std::uint32_t createLink(bool lock = false, std::uint32_t lockTimeout = 0) {
    RpcBytes args;
    XdrWriter_u32(&args, 1);
    XdrWriter_u32(&args, lock ? 1 : 0);
    XdrWriter_u32(&args, lockTimeout);
    const std::string name = "inst0";
    XdrWriter_opaque(&args, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    // The client waits lockTimeout beyond the usual 5 s, so a create still waiting for the lock is
    // not cut off early.
    const auto r = call(kVxi11CoreProgram, 10, args, std::chrono::milliseconds(lockTimeout) + 5000ms);
    // -1 means no usable reply; otherwise the first result word is the VXI-11 error.
    lastError = r.empty() ? -1 : static_cast<int>(r[0]);
    // Returns 0 when no lid came back, which the tests treat as a failed create.
    return r.size() >= 2 ? r[1] : 0;
  }

  int write(std::uint32_t lid, const std::string& data) {
    RpcBytes args;
    // lid, io_timeout 1000, lock_timeout 0 and END, so each write is a complete message.
    for (const std::uint32_t v : {lid, 1000u, 0u, kVxi11FlagEnd}) XdrWriter_u32(&args, v);
    XdrWriter_opaque(&args, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    const auto r = call(kVxi11CoreProgram, 11, args);
    return r.empty() ? -1 : static_cast<int>(r[0]);
  }

  // The reply text, or "error N".
  std::string read(std::uint32_t lid, std::uint32_t ioTimeout = 2000) {
    RpcBytes args;
    // lid, requestSize 1024, io_timeout, then lock_timeout, flags and term char all 0.
    for (const std::uint32_t v : {lid, 1024u, ioTimeout, 0u, 0u, 0u}) XdrWriter_u32(&args, v);
    const auto r = call(kVxi11CoreProgram, 12, args, std::chrono::milliseconds(ioTimeout) + 5000ms);
    // At least the error, reason and length words are needed.
    if (r.size() < 3) return "no reply";
    if (r[0] != 0) return "error " + std::to_string(r[0]);
    std::string text;
    for (std::size_t i = 3; i < r.size(); ++i) {
      // Each word holds four data bytes, most significant first.
      for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char>(r[i] >> shift));
    }
    // Cuts off the XDR padding: a 5-byte reply in two words gives 8 bytes, trimmed to 5.
    return text.substr(0, r[2]);
  }

  std::string ask(std::uint32_t lid, const std::string& message) {
    if (write(lid, message + "\n") != 0) return "write failed";
    return read(lid);
  }

  bool failed = false;
  int lastError = 0;

 private:
  std::uint32_t xid_ = 0;
};

class Vxi11ServerTest : public ::testing::Test {
 protected:
  // The device root comes first, then the SCPI parser, and the server last; TearDown undoes them
  // in reverse.
  void SetUp() override {
    ASSERT_TRUE(kPortsChosenBySystem);
    device = std::make_unique<RemoteRoot>();
    startScpiParser();
    ASSERT_EQ(Vxi11Server_start(), 0);
    ports = Vxi11Server_ports();
    ASSERT_NE(ports.core, 0);
  }
  void TearDown() override {
    Vxi11Server_stop();
    destroyScpiParser();
    device.reset();
  }

  std::unique_ptr<RemoteRoot> device;
  Vxi11ServerPorts ports;
};

// The *IDN? reply the scratch device root is expected to give, CRLF included.
constexpr const char* kIdn = "TALVEK,R9050X,SN4242,2026-03-01 08:15:00  1234-abcd\r\n";

TEST_F(Vxi11ServerTest, ALinkAnswersAndErrorsAreSharedWithTheSocket) {
  RpcClient client(ports.core);
  const std::uint32_t lid = client.createLink();
  ASSERT_NE(lid, 0u);
  EXPECT_EQ(client.ask(lid, "*IDN?"), kIdn);
  // The unknown command leaves an error in the queue and gives no reply.
  EXPECT_EQ(client.write(lid, "NO:SUCH\n"), 0);

  test_support::LoopbackClient socketClient(scpiTcpServer_port());
  socketClient.send("SYST:ERR?\n");
  std::string text;
  // Keeps receiving until a whole line is in, or 3 s pass with nothing more.
  while (text.find("\r\n") == std::string::npos && socketClient.receiveSome(text, 3000ms)) {
  }
  // The socket reads the error the link caused.
  EXPECT_EQ(text.substr(0, 5), "-113,");
  // "BAD:TOO" queues an error in turn; "*OPC?" marks the end of the batch with its "1".
  socketClient.send("BAD:TOO\n*OPC?\n");
  text.clear();
  while (text.find("\r\n") == std::string::npos && socketClient.receiveSome(text, 3000ms)) {
  }
  EXPECT_EQ(text, "1\r\n");
  // The link now reads the socket's error, and the queue is empty after it.
  EXPECT_EQ(client.ask(lid, "SYST:ERR?").substr(0, 5), "-113,");
  EXPECT_EQ(client.ask(lid, "SYST:ERR?"), "0,\"No error\"\r\n");
}

TEST_F(Vxi11ServerTest, TheSocketAndTwoLinksQueryingAtOnceEachGetTheirOwnReplies) {
  // The links lend the socket's parser context message by message: every
  // reply must reach the one who asked, whoever runs at the same time.
  constexpr int kQueries = 400;
  auto viaLink = [this] {
    RpcClient client(ports.core);
    const std::uint32_t lid = client.createLink();
    int right = 0;
    // Counts only replies identical to kIdn, so a reply delivered to the wrong client lowers the
    // count.
    for (int i = 0; i < kQueries; ++i) right += client.ask(lid, "*IDN?") == kIdn ? 1 : 0;
    return right;
  };
  auto viaSocket = [this] {
    test_support::LoopbackClient client(scpiTcpServer_port());
    int right = 0;
    for (int i = 0; i < kQueries; ++i) {
      client.send("*IDN?\n");
      std::string text;
      while (text.find("\r\n") == std::string::npos && client.receiveSome(text, 3000ms)) {
      }
      right += text == kIdn ? 1 : 0;
    }
    return right;
  };
  auto a = std::async(std::launch::async, viaLink);
  auto b = std::async(std::launch::async, viaLink);
  auto c = std::async(std::launch::async, viaSocket);
  EXPECT_EQ(a.get(), kQueries);
  EXPECT_EQ(b.get(), kQueries);
  EXPECT_EQ(c.get(), kQueries);
}

TEST_F(Vxi11ServerTest, ThePortmapperTellsTheCoreChannelOverUdpAndTcp) {
  ASSERT_NE(ports.portmapper, 0);
  EXPECT_FALSE(ports.systemPortmapper);
  RpcClient tcp(ports.portmapper);
  RpcBytes args;
  // GETPORT arguments: program, version 1, protocol TCP and port 0; the answer is the single word
  // holding the core port.
  for (const std::uint32_t v : {kVxi11CoreProgram, 1u, kIpProtoTcp, 0u}) XdrWriter_u32(&args, v);
  EXPECT_EQ(tcp.call(kPortmapProgram, kPortmapProcGetPort, args), std::vector<std::uint32_t>{ports.core});

  // Over UDP, to the second loopback address: the answer comes from the
  // address asked, not from the one the route would pick (127.0.0.1).
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(ports.portmapper);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
  RpcBytes call;
  // Over UDP the call is sent without a record mark.
  RpcCall_encode(&call, 99, kPortmapProgram, 2, kPortmapProcGetPort);
  call.insert(call.end(), args.begin(), args.end());
  ASSERT_EQ(::sendto(udp, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
            static_cast<ssize_t>(call.size()));
  pollfd p{udp, POLLIN, 0};
  // Fails if no answer arrives within 3 s.
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  std::array<std::uint8_t, 512> buffer{};
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = ::recvfrom(udp, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  ::close(udp);
  ASSERT_GT(n, 0);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK + 1);
  std::uint32_t port = 0;
  ASSERT_TRUE(Portmap_decodeReply(std::span(buffer.data(), static_cast<std::size_t>(n)), 99, &port));
  EXPECT_EQ(port, ports.core);
}

TEST_F(Vxi11ServerTest, LinksAndTheirLockEndWithTheConnection) {
  auto holder = std::make_unique<RpcClient>(ports.core);
  const std::uint32_t held = holder->createLink(true);
  ASSERT_NE(held, 0u);
  RpcClient other(ports.core);
  // The lock is held, so this create gives up after its 100 ms lock_timeout and returns 0.
  EXPECT_EQ(other.createLink(true, 100), 0u);
  EXPECT_EQ(other.lastError, VXI11_LOCKED_BY_ANOTHER);
  // The holder vanishes with a reset; a link waiting for the lock gets it.
  auto waiting = std::async(std::launch::async, [&] { return other.createLink(true, 10000); });
  std::this_thread::sleep_for(200ms);
  holder->abort();
  EXPECT_NE(waiting.get(), 0u);
  EXPECT_EQ(other.lastError, 0);
}

TEST_F(Vxi11ServerTest, DeviceAbortOnTheAbortChannelEndsAWaitingRead) {
  RpcClient core(ports.core);
  const std::uint32_t lid = core.createLink();
  ASSERT_NE(ports.abort, 0);
  // The 60 s io_timeout keeps the read waiting until the abort.
  auto waiting = std::async(std::launch::async, [&] { return core.read(lid, 60000); });
  std::this_thread::sleep_for(200ms);
  RpcClient abort(ports.abort);
  RpcBytes args;
  XdrWriter_u32(&args, lid);
  const auto start = std::chrono::steady_clock::now();
  // device_abort on the abort channel returns just error 0.
  EXPECT_EQ(abort.call(kVxi11AsyncProgram, 1, args), std::vector<std::uint32_t>{VXI11_NO_ERROR});
  // The waiting read ends with error 23 instead of its timeout.
  EXPECT_EQ(waiting.get(), "error 23");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(core.ask(lid, "*IDN?"), kIdn) << "the link goes on";
}

TEST_F(Vxi11ServerTest, StoppingEndsWaitingCallsAndClosesEveryConnection) {
  RpcClient reader(ports.core);
  const std::uint32_t lid = reader.createLink();
  RpcClient silent(ports.core);
  test_support::LoopbackClient half(ports.core);
  // The half record keeps one connection busy with a read that never completes, so the stop must
  // end it too.
  half.send(std::string("\x80\x00\x01\x00", 4));  // a record that never comes
  auto waiting = std::async(std::launch::async, [&] { return reader.read(lid, 60000); });
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  Vxi11Server_stop();
  // Stopping must not wait for the 60 s read or for the half record.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_NE(waiting.get().substr(0, 5), "TALVE");
  std::string text;
  EXPECT_FALSE(silent.receiveSome(text, 1000ms)) << "closed";
  // A stopped server reports core port 0.
  EXPECT_EQ(Vxi11Server_ports().core, 0);
  // And it starts again.
  ASSERT_EQ(Vxi11Server_start(), 0);
  RpcClient again(Vxi11Server_ports().core);
  const std::uint32_t lid2 = again.createLink();
  EXPECT_EQ(again.ask(lid2, "*IDN?"), kIdn);
}

// A stand-in for rpcbind on a UDP port of loopback: answers every call with
// success (and "true"), recording the procedures and mappings.
struct FakePortmapper {
  // Opened as a member initializer so that the constructor body can bind it.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::uint16_t port = 0;
  // Cleared by the destructor; serve checks it after each poll.
  std::atomic<bool> running{true};
  std::mutex lock;
  // Each call as its procedure number and argument words, in arrival order.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> calls;
  std::thread thread;

  // Binds to an ephemeral loopback port and reads the chosen port back before the serving thread
  // starts.
  FakePortmapper() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread = std::thread([this] { serve(); });
  }
  // serve wakes every 50 ms, so the join returns soon after running is cleared; the socket is
  // closed only after the join.
  ~FakePortmapper() {
    running = false;
    thread.join();
    ::close(fd);
  }
  void serve() {
    while (running) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms poll keeps the loop checking running even when no datagram comes.
      if (::poll(&p, 1, 50) != 1) continue;
      std::array<std::uint8_t, 512> buffer{};
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
      RpcCall call;
      // Datagrams that fail to decode as a call are dropped without a reply.
      if (n <= 0 || RpcCall_decode(std::span(buffer.data(), static_cast<std::size_t>(n)), &call) != RpcDecode::ok) {
        continue;
      }
      XdrReader args{call.arguments};
      std::vector<std::uint32_t> words;
      while (XdrReader_remaining(&args) >= 4) words.push_back(XdrReader_u32(&args));
      {
        std::lock_guard guard(lock);
        calls.emplace_back(call.procedure, words);
      }
      RpcBytes reply;
      RpcReply_accepted(&reply, call.xid, RPC_SUCCESS);
      // Procedure 0 returns no result; every other procedure gets the word 1, which reads as
      // "true".
      if (call.procedure != 0) XdrWriter_u32(&reply, 1);
      ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
  }
};

TEST(Vxi11ServerWithRpcbind, ARunningPortmapperGetsTheRegistrationAndItsWithdrawal) {
  ASSERT_TRUE(kPortsChosenBySystem);
  RemoteRoot device;
  FakePortmapper fake;
  ::setenv("METER_VXI11_PORTMAP_PORT", std::to_string(fake.port).c_str(), 1);
  startScpiParser();
  ASSERT_EQ(Vxi11Server_start(), 0);
  const Vxi11ServerPorts ports = Vxi11Server_ports();
  Vxi11Server_stop();
  destroyScpiParser();
  ::setenv("METER_VXI11_PORTMAP_PORT", "0", 1);
  EXPECT_TRUE(ports.systemPortmapper);
  EXPECT_EQ(ports.portmapper, 0) << "no portmapper of its own";
  // The serving thread still runs until fake is destroyed, so calls is read under its lock.
  std::lock_guard guard(fake.lock);
  using Call = std::pair<std::uint32_t, std::vector<std::uint32_t>>;
  // A null probe, an unset of any old mapping, the set with the core port, and the unset at stop,
  // in that order.
  const std::vector<Call> expected = {
      {kPortmapProcNull, {}},
      {kPortmapProcUnset, {kVxi11CoreProgram, 1, kIpProtoTcp, 0}},
      {kPortmapProcSet, {kVxi11CoreProgram, 1, kIpProtoTcp, ports.core}},
      {kPortmapProcUnset, {kVxi11CoreProgram, 1, kIpProtoTcp, 0}},
  };
  EXPECT_EQ(fake.calls, expected);
}

}  // namespace
