// The links of the VXI-11 server without sockets: link names and limits,
// the device lock with waitlock and lock_timeout, per-link buffers, reads by
// requestSize, termChar and io_timeout, device_clear and device_abort, and
// the RPC layer's answers to calls that are wrong in every way.
#include "vxi11_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "onc_rpc.h"
#include "vxi11_rpc.h"

namespace {

using namespace std::chrono_literals;

// A stand-in instrument: "*IDN?" answers, "LONG?" answers 100 bytes, "ECHO?
// text" answers the text; every message and pushed error is recorded.
struct FakeInstrument {
  // Guards messages and errors, which execute and pushError fill from whichever thread makes the
  // call, including the std::async threads of the lock and abort tests.
  std::mutex lock;
  std::vector<std::string> messages;
  std::vector<int> errors;
  // Returned unchanged by statusByte; the tests expect 0x04 with no reply waiting and 0x14 with
  // one, so the links OR in 0x10 themselves.
  std::uint8_t stb = 0x04;

  // Records every message first, then appends a reply chosen by its text; any other message
  // appends nothing, so it leaves no reply to read.
  static void execute(void* user, std::string_view message, std::string* reply) {
    auto* self = static_cast<FakeInstrument*>(user);
    {
      std::lock_guard guard(self->lock);
      self->messages.emplace_back(message);
    }
    if (message == "*IDN?") reply->append("TALVEK,R9050,1,2\r\n");
    // 98 'x' plus "\r\n" gives the 100 bytes.
    if (message == "LONG?") reply->append(std::string(98, 'x') + "\r\n");
    // substr(6) drops the six characters of "ECHO? ", so "ECHO? one" answers "one\r\n".
    if (message.starts_with("ECHO? ")) reply->append(std::string(message.substr(6)) + "\r\n");
  }
  // Hands the links the instrument's own status byte.
  static std::uint8_t statusByte(void* user) { return static_cast<FakeInstrument*>(user)->stb; }
  static void pushError(void* user, int code) {
    auto* self = static_cast<FakeInstrument*>(user);
    std::lock_guard guard(self->lock);
    self->errors.push_back(code);
  }
};

class Vxi11LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each callback gets &instrument back as its user pointer, which execute, statusByte and
    // pushError cast to FakeInstrument.
    links.instrument = {&instrument, FakeInstrument::execute, FakeInstrument::statusByte, FakeInstrument::pushError};
  }
  // Opens a link on device "inst0" for the given connection and fails the test on any error, so
  // callers can use the lid directly.
  std::uint32_t open(std::uint64_t connection, bool lock = false, std::uint32_t lockTimeout = 0) {
    const Vxi11CreateResult r = Vxi11Links_create(&links, connection, 1, lock, lockTimeout, "inst0");
    EXPECT_EQ(r.error, VXI11_NO_ERROR);
    return r.lid;
  }
  // kVxi11FlagEnd is the default so that one call completes a message; 1000 is the io_timeout in
  // milliseconds.
  Vxi11WriteResult write(std::uint64_t c, std::uint32_t lid, std::string_view data, std::uint32_t flags = kVxi11FlagEnd,
                         std::uint32_t lockTimeout = 0) {
    return Vxi11Links_write(&links, c, lid, 1000, lockTimeout, flags, data);
  }
  // Defaults to a 1024-byte requestSize and a 50 ms io_timeout; term is only honoured when flags
  // include kVxi11FlagTermCharSet.
  Vxi11ReadResult read(std::uint64_t c, std::uint32_t lid, std::uint32_t size = 1024, std::uint32_t ioTimeout = 50,
                       std::uint32_t flags = 0, std::uint8_t term = '\n') {
    return Vxi11Links_read(&links, c, lid, size, ioTimeout, 0, flags, term);
  }

  FakeInstrument instrument;
  Vxi11Links links;
};

TEST_F(Vxi11LinksTest, DeviceNamesAreInstAndDigits) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {{"inst0", true},  {"inst1", true},    {"inst12", true},  {"INST0", true},
                        {"inst", false},  {"inst0,1", false}, {"gpib0", false},  {"", false},
                        {"instx", false}, {"inst-1", false},  {"inst0 ", false}, {"inst12345678901", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Vxi11_isDeviceName(c.name), c.valid) << c.name;
    // Every case uses connection 1; valid links are destroyed again so each case starts with no
    // link open.
    const Vxi11CreateResult r = Vxi11Links_create(&links, 1, 0, false, 0, c.name);
    EXPECT_EQ(r.error, c.valid ? VXI11_NO_ERROR : VXI11_INVALID_ADDRESS) << c.name;
    if (c.valid) {
      EXPECT_EQ(Vxi11Links_destroy(&links, 1, r.lid), VXI11_NO_ERROR);
    }
  }
}

TEST_F(Vxi11LinksTest, EightLinksAtOnceThenOutOfResourcesAndIdsAreNotReused) {
  std::vector<std::uint32_t> ids;
  // i % 3 spreads the links over connections 0, 1 and 2: connections 0 and 1 get three links each,
  // connection 2 gets two.
  for (std::size_t i = 0; i < kVxi11MaxLinks; ++i) ids.push_back(open(i % 3));
  // The next create is refused whatever its connection.
  EXPECT_EQ(Vxi11Links_create(&links, 9, 0, false, 0, "inst0").error, VXI11_OUT_OF_RESOURCES);
  EXPECT_EQ(Vxi11Links_destroy(&links, 0, ids[0]), VXI11_NO_ERROR);
  EXPECT_EQ(Vxi11Links_destroy(&links, 0, ids[0]), VXI11_INVALID_LINK) << "destroyed twice";
  // ids[1] was opened with i = 1, so it belongs to connection 1 and connection 2 may not destroy
  // it.
  EXPECT_EQ(Vxi11Links_destroy(&links, 2, ids[1]), VXI11_INVALID_LINK) << "another connection's link";
  const std::uint32_t again = open(5);
  // The new lid differs from every earlier one, including the freed ids[0].
  for (const std::uint32_t id : ids) EXPECT_NE(again, id);
  Vxi11Links_dropConnection(&links, 1);
  // Connection 1 held three links (i = 1, 4, 7), so dropping it leaves kVxi11MaxLinks - 3 of the
  // refilled kVxi11MaxLinks.
  EXPECT_EQ(Vxi11Links_count(&links), kVxi11MaxLinks - 3);
}

TEST_F(Vxi11LinksTest, EachLinkHasItsOwnBuffersAndAReadStopsAtRequestSizeOrTermChar) {
  const std::uint32_t a = open(1);
  const std::uint32_t b = open(2);
  // A message in three writes; only the last carries END.
  EXPECT_EQ(write(1, a, "ECHO? ", 0).size, 6u);
  // Link b's message runs at once even though link a has text pending.
  EXPECT_EQ(write(2, b, "*IDN?").error, VXI11_NO_ERROR);
  // The "\n" already ends "ECHO? one", yet that message is held until END arrives.
  write(1, a, "one\ntwo", 0);
  EXPECT_TRUE(instrument.messages.size() == 1) << "nothing of link a runs before END";
  write(1, a, " three\n");
  // The collected text "ECHO? one\ntwo three\n" is split at its line ends into two messages, run
  // in order.
  EXPECT_EQ(instrument.messages, (std::vector<std::string>{"*IDN?", "ECHO? one", "two three"}));

  const Vxi11ReadResult idn = read(2, b);
  EXPECT_EQ(idn.data, "TALVEK,R9050,1,2\r\n");
  EXPECT_EQ(idn.reason, kVxi11ReasonEnd);

  // "one\r\n" is the reply of link a; "two three" answered nothing.
  Vxi11ReadResult part = read(1, a, 2);
  // requestSize 2 stops the read after two bytes; the rest stays buffered for the next read.
  EXPECT_EQ(part.data, "on");
  EXPECT_EQ(part.reason, kVxi11ReasonRequestCount);
  part = read(1, a, 100);
  EXPECT_EQ(part.data, "e\r\n");
  EXPECT_EQ(part.reason, kVxi11ReasonEnd);

  // The lone "\r" also ends a message, since "ECHO? z" answers below; "y" answers nothing, so the
  // reply buffer holds "x\r\nz\r\n".
  write(1, a, "ECHO? x\ny\rECHO? z");
  Vxi11ReadResult term = read(1, a, 100, 50, kVxi11FlagTermCharSet, '\n');
  // The read stops just after the first '\n', before reaching requestSize 100.
  EXPECT_EQ(term.data, "x\r\n");
  EXPECT_EQ(term.reason, kVxi11ReasonTermChar);
  term = read(1, a, 100, 50, kVxi11FlagTermCharSet, '\n');
  EXPECT_EQ(term.data, "z\r\n");
  // The term char is the last byte of the buffered reply, so both reasons are set together.
  EXPECT_EQ(term.reason, kVxi11ReasonTermChar | kVxi11ReasonEnd);
}

TEST_F(Vxi11LinksTest, AReadWithNothingPendingTimesOutAndTheLinkGoesOn) {
  const std::uint32_t a = open(1);
  // "*CLS" produces no reply, so the following read has nothing to return.
  write(1, a, "*CLS");
  const auto start = std::chrono::steady_clock::now();
  const Vxi11ReadResult none = read(1, a, 100, 200);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(none.error, VXI11_IO_TIMEOUT);
  EXPECT_TRUE(none.data.empty());
  // The read blocks for the full 200 ms io_timeout; 190 ms leaves room for clock granularity.
  EXPECT_GE(waited, 190ms);
  write(1, a, "*IDN?");
  EXPECT_EQ(read(1, a).data, "TALVEK,R9050,1,2\r\n");
}

TEST_F(Vxi11LinksTest, StatusByteHasMavWhileAReplyWaits) {
  const std::uint32_t a = open(1);
  EXPECT_EQ(Vxi11Links_readStb(&links, 1, a, 0, 0).stb, 0x04);
  write(1, a, "*IDN?");
  // 0x14 is the instrument's 0x04 with 0x10 added while link a has an unread reply.
  EXPECT_EQ(Vxi11Links_readStb(&links, 1, a, 0, 0).stb, 0x14);
  const std::uint32_t b = open(2);
  EXPECT_EQ(Vxi11Links_readStb(&links, 2, b, 0, 0).stb, 0x04) << "MAV is the link's own";
  read(1, a);
  // Reading the whole reply clears the bit again.
  EXPECT_EQ(Vxi11Links_readStb(&links, 1, a, 0, 0).stb, 0x04);
}

TEST_F(Vxi11LinksTest, ClearDropsAHalfWrittenMessageAndUnreadReplies) {
  const std::uint32_t a = open(1);
  write(1, a, "*IDN?");
  write(1, a, "ECHO? half", 0);
  // device_clear discards the unread "*IDN?" reply and the message still waiting for END.
  EXPECT_EQ(Vxi11Links_generic(&links, 1, a, Vxi11Generic::clear, 0, 0), VXI11_NO_ERROR);
  // A short 20 ms io_timeout is enough, since nothing should be pending.
  EXPECT_EQ(read(1, a, 100, 20).error, VXI11_IO_TIMEOUT);
  write(1, a, "ECHO? whole");
  EXPECT_EQ(read(1, a).data, "whole\r\n");
  // "ECHO? half" never reached the instrument, and "ECHO? whole" arrived without it in front.
  EXPECT_EQ(instrument.messages, (std::vector<std::string>{"*IDN?", "ECHO? whole"}));
}

TEST_F(Vxi11LinksTest, AnUnreadReplyIsInterruptedByTheNextMessageAndAnOverrunIsReported) {
  const std::uint32_t a = open(1);
  write(1, a, "*IDN?");
  // The "*IDN?" reply is still unread when this message runs, so -410 is pushed and that reply is
  // dropped.
  write(1, a, "ECHO? second");
  EXPECT_EQ(instrument.errors, std::vector<int>{-410});
  EXPECT_EQ(read(1, a).data, "second\r\n");
  // A message longer than the input buffer: -363, its rest is skipped up to
  // END, and the next message runs.
  const std::string chunk(kVxi11MaxRecvSize, 'A');
  // The loop keeps sending while sent <= kVxi11MaxMessage, so one chunk more than the limit goes
  // out: with a limit of four chunks, five are sent, none with END.
  for (std::size_t sent = 0; sent <= kVxi11MaxMessage; sent += chunk.size()) write(1, a, chunk, 0);
  // This END closes the overlong message, so "ECHO? lost" is skipped together with it and -363 is
  // pushed only once.
  write(1, a, "ECHO? lost");
  write(1, a, "ECHO? next");
  EXPECT_EQ(instrument.errors, (std::vector<int>{-410, -363}));
  EXPECT_EQ(read(1, a).data, "next\r\n");
}

TEST_F(Vxi11LinksTest, ALockMakesOthersWaitThenTimeOutAndEndsWithItsLink) {
  const std::uint32_t holder = open(1);
  const std::uint32_t other = open(2);
  // Unlocking before any lock is held is refused.
  EXPECT_EQ(Vxi11Links_unlock(&links, 1, holder), VXI11_NO_LOCK_HELD);
  ASSERT_EQ(Vxi11Links_lock(&links, 1, holder, 0, 0), VXI11_NO_ERROR);
  // Locking again by the holder's own link succeeds without waiting.
  EXPECT_EQ(Vxi11Links_lock(&links, 1, holder, 0, 0), VXI11_NO_ERROR) << "its own lock again";

  // Without waitlock the other link is refused at once; with it, it waits
  // lock_timeout and then is refused.
  EXPECT_EQ(write(2, other, "*IDN?").error, VXI11_LOCKED_BY_ANOTHER);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(write(2, other, "*IDN?", kVxi11FlagEnd | kVxi11FlagWaitLock, 300).error, VXI11_LOCKED_BY_ANOTHER);
  // The write waited the whole 300 ms lock_timeout; 290 ms allows for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_EQ(Vxi11Links_lock(&links, 2, other, kVxi11FlagWaitLock, 50), VXI11_LOCKED_BY_ANOTHER);
  EXPECT_EQ(Vxi11Links_unlock(&links, 2, other), VXI11_NO_LOCK_HELD);
  // A create that asks for the lock is refused after its 50 ms lock_timeout.
  EXPECT_EQ(Vxi11Links_create(&links, 3, 0, true, 50, "inst0").error, VXI11_LOCKED_BY_ANOTHER);
  EXPECT_EQ(Vxi11Links_count(&links), 2u) << "a link whose lock failed is not made";
  // None of the refused calls passed a message to the instrument.
  EXPECT_TRUE(instrument.messages.empty());

  // A waiting writer gets through as soon as the lock is released.
  auto waiting = std::async(std::launch::async,
                            [&] { return write(2, other, "*IDN?", kVxi11FlagEnd | kVxi11FlagWaitLock, 5000).error; });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Vxi11Links_unlock(&links, 1, holder), VXI11_NO_ERROR);
  EXPECT_EQ(waiting.get(), VXI11_NO_ERROR);

  // The lock ends with the holder's link, and with the holder's connection.
  ASSERT_EQ(Vxi11Links_lock(&links, 1, holder, 0, 0), VXI11_NO_ERROR);
  // Destroying the holder's link frees the lock, so the other link can take it at once.
  EXPECT_EQ(Vxi11Links_destroy(&links, 1, holder), VXI11_NO_ERROR);
  EXPECT_EQ(Vxi11Links_lock(&links, 2, other, 0, 0), VXI11_NO_ERROR);
  Vxi11Links_dropConnection(&links, 2);
  // This lock with lock_timeout 0 only succeeds if dropping connection 2 released the lock.
  const Vxi11CreateResult locked = Vxi11Links_create(&links, 4, 0, true, 0, "inst0");
  EXPECT_EQ(locked.error, VXI11_NO_ERROR);
}

TEST_F(Vxi11LinksTest, AbortEndsAWaitingReadAndStopEndsEveryWait) {
  const std::uint32_t a = open(1);
  // The 10000 ms io_timeout keeps the read waiting until the abort arrives.
  auto reading = std::async(std::launch::async, [&] { return read(1, a, 100, 10000).error; });
  std::this_thread::sleep_for(50ms);
  // Vxi11Links_abort takes only the lid, no connection, and wakes the waiting read.
  EXPECT_EQ(Vxi11Links_abort(&links, a), VXI11_NO_ERROR);
  EXPECT_EQ(reading.get(), VXI11_ABORT);
  // 999 names no open link.
  EXPECT_EQ(Vxi11Links_abort(&links, 999), VXI11_INVALID_LINK);
  // An abort with nothing waiting does not spoil the next call.
  write(1, a, "*IDN?");
  EXPECT_EQ(read(1, a).error, VXI11_NO_ERROR);

  auto waiting = std::async(std::launch::async, [&] { return read(1, a, 100, 60000).error; });
  std::this_thread::sleep_for(50ms);
  // Vxi11Links_stop ends the 60 s read with VXI11_IO_ERROR instead of a timeout.
  Vxi11Links_stop(&links);
  EXPECT_EQ(waiting.get(), VXI11_IO_ERROR);
  // After stop, new links are refused with the same error.
  EXPECT_EQ(Vxi11Links_create(&links, 1, 0, false, 0, "inst0").error, VXI11_IO_ERROR);
}

TEST(Vxi11Split, MessagesEndAtLineEndsOutsideStringsAndBlocks) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // Line ends split messages and empty lines yield none; a "\n" inside double quotes or a "\r"
  // inside single quotes (with '' as an escaped quote) does not split; "#13" announces one length
  // digit, 3, so the three bytes "\n\r\x00" pass through; a "#0" block runs to the end of the
  // text; "#9123" announces more digits than the text holds and stays one message.
  const Case cases[] = {
      {"*IDN?\n", {"*IDN?"}},
      {"*IDN?", {"*IDN?"}},
      {"*CLS\r\n*IDN?\n", {"*CLS", "*IDN?"}},
      {"\n\n", {}},
      {"SYST:X \"a\nb\";*IDN?\n", {"SYST:X \"a\nb\";*IDN?"}},
      {"SYST:X 'it''s\r';*OPC?\n", {"SYST:X 'it''s\r';*OPC?"}},
      {std::string("DATA #13\n\r\x00\nNEXT", 16), {std::string("DATA #13\n\r\x00", 11), "NEXT"}},
      {"DATA #0\nraw\n", {"DATA #0\nraw\n"}},
      {"DATA #9123", {"DATA #9123"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // The callback is called once per message, in order, with the message's bytes.
    Vxi11_splitMessages(c.text, [&](std::string_view m) { got.emplace_back(m); });
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// ---- The RPC layer ----

RpcBytes call(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
              std::initializer_list<std::uint32_t> args = {}) {
  RpcBytes out;
  // Writes the call header, then each argument as one 32-bit XDR word.
  RpcCall_encode(&out, xid, program, version, procedure);
  for (const std::uint32_t a : args) XdrWriter_u32(&out, a);
  return out;
}

std::vector<std::uint32_t> replyWords(const RpcBytes& reply) {
  XdrReader r{reply};
  std::vector<std::uint32_t> out;
  while (XdrReader_remaining(&r) >= 4) out.push_back(XdrReader_u32(&r));
  return out;
}

TEST_F(Vxi11LinksTest, RpcCallsAreAnsweredOrGetTheirRpcError) {
  // Connection 1 on the core channel; 4321 is the abort port that create_link reports back to the
  // client.
  Vxi11CallContext core{&links, 1, Vxi11Channel::core, 4321};
  RpcBytes reply;

  // Procedure 10 is create_link: client id 77, no lock, lock_timeout 0, then the device name as
  // XDR opaque data.
  RpcBytes create = call(1, kVxi11CoreProgram, 1, 10, {77, 0, 0});
  XdrWriter_opaque(&create, std::vector<std::uint8_t>{'i', 'n', 's', 't', '0'});
  ASSERT_TRUE(Vxi11Rpc_handle(core, create, &reply));
  const auto created = replyWords(reply);
  // Six reply-header words (xid, reply type, accepted, verifier flavor and length, accept status),
  // then error, lid, abort port and maximum receive size.
  ASSERT_EQ(created.size(), 10u);
  EXPECT_EQ(created[5], 0u) << "accepted";
  EXPECT_EQ(created[6], 0u) << "no error";
  const std::uint32_t lid = created[7];
  EXPECT_EQ(created[8], 4321u) << "abort port";
  EXPECT_EQ(created[9], kVxi11MaxRecvSize);

  // Procedure 11 is device_write: lid, io_timeout 1000, lock_timeout 0, END, then the six bytes of
  // "*IDN?\n".
  RpcBytes writeCall = call(2, kVxi11CoreProgram, 1, 11, {lid, 1000, 0, kVxi11FlagEnd});
  XdrWriter_opaque(&writeCall, std::vector<std::uint8_t>{'*', 'I', 'D', 'N', '?', '\n'});
  ASSERT_TRUE(Vxi11Rpc_handle(core, writeCall, &reply));
  // After the six header words: error 0 and size 6.
  EXPECT_EQ(replyWords(reply), (std::vector<std::uint32_t>{2, 1, 0, 0, 0, 0, 0, 6}));

  // Procedure 13 reads the status byte; 0x14 shows the "*IDN?" reply is waiting.
  ASSERT_TRUE(Vxi11Rpc_handle(core, call(3, kVxi11CoreProgram, 1, 13, {lid, 0, 0, 0}), &reply));
  EXPECT_EQ(replyWords(reply), (std::vector<std::uint32_t>{3, 1, 0, 0, 0, 0, 0, 0x14}));

  // Procedure 12 is device_read with requestSize 5, io_timeout 100 and no term char: the result is
  // error, reason, data length 5, and two words holding those five bytes padded to eight.
  ASSERT_TRUE(Vxi11Rpc_handle(core, call(4, kVxi11CoreProgram, 1, 12, {lid, 5, 100, 0, 0, 0}), &reply));
  EXPECT_EQ(replyWords(reply),
            (std::vector<std::uint32_t>{4, 1, 0, 0, 0, 0, 0, kVxi11ReasonRequestCount, 5, 0x54414C56, 0x45000000}));

  struct Case {
    const char* name;
    RpcBytes message;
    std::vector<std::uint32_t> expected;
  };
  const std::uint32_t P = kVxi11CoreProgram;
  // Accept status 1, 2, 3 and 4 answer an unknown program, a version mismatch (with lowest and
  // highest version 1), an unknown procedure and undecodable arguments; an RPC version other than
  // 2 is denied with range 2 to 2; procedures the links refuse reply with error 4 for an unknown
  // link, 8 for an unsupported operation and 12 for no lock held, followed by their other result
  // fields.
  const Case cases[] = {
      {"null procedure", call(10, P, 1, 0), {10, 1, 0, 0, 0, 0}},
      {"wrong program", call(11, 100000, 2, 3), {11, 1, 0, 0, 0, 1}},
      {"abort program on the core channel", call(12, kVxi11AsyncProgram, 1, 1, {lid}), {12, 1, 0, 0, 0, 1}},
      {"wrong version", call(13, P, 2, 10), {13, 1, 0, 0, 0, 2, 1, 1}},
      {"unknown procedure", call(14, P, 1, 21), {14, 1, 0, 0, 0, 3}},
      {"procedure 99", call(15, P, 1, 99), {15, 1, 0, 0, 0, 3}},
      {"create_link cut short", call(16, P, 1, 10, {1, 0}), {16, 1, 0, 0, 0, 4}},
      {"write with a lying length", call(17, P, 1, 11, {lid, 0, 0, 8, 1000}), {17, 1, 0, 0, 0, 4}},
      {"rpc version 3", {0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 3}, {18, 1, 1, 0, 2, 2}},
      {"unknown link", call(19, P, 1, 13, {lid + 100, 0, 0, 0}), {19, 1, 0, 0, 0, 0, 4, 0}},
      {"enable_srq is not supported", call(20, P, 1, 20, {lid, 1, 0}), {20, 1, 0, 0, 0, 0, 8}},
      {"create_intr_chan is not supported", call(21, P, 1, 25, {0, 0, 0, 0, 0}), {21, 1, 0, 0, 0, 0, 8}},
      {"destroy_intr_chan is not supported", call(22, P, 1, 26), {22, 1, 0, 0, 0, 0, 8}},
      {"docmd is not supported", call(23, P, 1, 22, {lid, 0, 0, 0, 0, 0, 0}), {23, 1, 0, 0, 0, 0, 8, 0}},
      {"unlock without a lock", call(24, P, 1, 19, {lid}), {24, 1, 0, 0, 0, 0, 12}},
      {"trigger", call(25, P, 1, 14, {lid, 0, 0, 0}), {25, 1, 0, 0, 0, 0, 0}},
      {"remote", call(26, P, 1, 16, {lid, 0, 0, 0}), {26, 1, 0, 0, 0, 0, 0}},
      {"local", call(27, P, 1, 17, {lid, 0, 0, 0}), {27, 1, 0, 0, 0, 0, 0}},
      {"destroy", call(28, P, 1, 23, {lid}), {28, 1, 0, 0, 0, 0, 0}},
      {"destroy again", call(29, P, 1, 23, {lid}), {29, 1, 0, 0, 0, 0, 4}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Vxi11Rpc_handle(core, c.message, &reply)) << c.name;
    EXPECT_EQ(replyWords(reply), c.expected) << c.name;
  }
  // The second word is 1, the reply message type, so the handler returns false and nothing is sent
  // back.
  EXPECT_FALSE(Vxi11Rpc_handle(core, RpcBytes{0, 0, 0, 30, 0, 0, 0, 1}, &reply)) << "a reply is not answered";
  // Two bytes do not make even an xid, so there is no reply.
  EXPECT_FALSE(Vxi11Rpc_handle(core, RpcBytes{0, 0}, &reply));

  // The abort channel knows device_abort alone.
  Vxi11CallContext abort{&links, 2, Vxi11Channel::abort, 0};
  // Procedure 1 of the async program is device_abort; lid 12345 is unknown, so the result is error
  // 4.
  ASSERT_TRUE(Vxi11Rpc_handle(abort, call(31, kVxi11AsyncProgram, 1, 1, {12345}), &reply));
  EXPECT_EQ(replyWords(reply), (std::vector<std::uint32_t>{31, 1, 0, 0, 0, 0, 4}));
  ASSERT_TRUE(Vxi11Rpc_handle(abort, call(32, kVxi11AsyncProgram, 1, 10), &reply));
  EXPECT_EQ(replyWords(reply), (std::vector<std::uint32_t>{32, 1, 0, 0, 0, 3}));
  // The core program is unknown on this channel.
  ASSERT_TRUE(Vxi11Rpc_handle(abort, call(33, P, 1, 10), &reply));
  EXPECT_EQ(replyWords(reply), (std::vector<std::uint32_t>{33, 1, 0, 0, 0, 1}));
}

}  // namespace
