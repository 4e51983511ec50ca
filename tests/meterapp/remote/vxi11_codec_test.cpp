// The ONC RPC and XDR codec, the record marking and the portmapper's answers,
// without sockets: bounded reads, every RPC error the standard names, and
// records that are too large or come in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "onc_rpc.h"
#include "portmap.h"

namespace {

// Each value is appended as one XDR word.
RpcBytes words(std::initializer_list<std::uint32_t> values) {
  RpcBytes out;
  for (const std::uint32_t v : values) XdrWriter_u32(&out, v);
  return out;
}

// Only the call header is encoded; callers append arguments after it.
RpcBytes callHeader(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure) {
  RpcBytes out;
  RpcCall_encode(&out, xid, program, version, procedure);
  return out;
}

// The reply header's fields: xid, message type, reply status, then for an
// accepted reply the verifier (2 words) and the accept status.
std::vector<std::uint32_t> replyWords(const RpcBytes& reply) {
  // Reads whole words until fewer than four bytes remain, so any trailing partial word is dropped.
  XdrReader r{reply};
  std::vector<std::uint32_t> out;
  while (XdrReader_remaining(&r) >= 4) out.push_back(XdrReader_u32(&r));
  return out;
}

TEST(XdrCodec, OpaqueAndStringsAreBoundedAndPadded) {
  RpcBytes out;
  XdrWriter_opaque(&out, std::vector<std::uint8_t>{'i', 'n', 's', 't', '0'});
  // 4 + 5 + 3 = 12, the length word plus the bytes padded to a multiple of four.
  ASSERT_EQ(out.size(), 12u);  // length, five bytes, three of padding
  XdrReader r{out};
  EXPECT_EQ(XdrReader_string(&r, 64), "inst0");
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(XdrReader_remaining(&r), 0u);

  XdrReader tooLong{out};
  // A bound of 4 is below the length of 5, so the reader fails.
  XdrReader_string(&tooLong, 4);
  EXPECT_TRUE(tooLong.failed);

  // A length that claims more than the message holds, and one so large that
  // the padding arithmetic would wrap.
  for (const std::uint32_t length : {6u, 100u, 0xFFFFFFFFu, 0xFFFFFFFDu}) {
    RpcBytes bad = words({length});
    bad.push_back('x');
    XdrReader lying{bad};
    XdrReader_opaque(&lying, 0xFFFFFFFFu);
    EXPECT_TRUE(lying.failed) << length;
    EXPECT_EQ(XdrReader_u32(&lying), 0u) << "a failed reader gives zeros";
  }
  // Padding missing after the bytes.
  RpcBytes unpadded = words({3});
  unpadded.insert(unpadded.end(), {'a', 'b', 'c'});
  XdrReader shortPad{unpadded};
  // Three bytes need one byte of padding, and none follows. It fails although the bound of 16
  // allows the length.
  XdrReader_opaque(&shortPad, 16);
  EXPECT_TRUE(shortPad.failed);
}

TEST(XdrCodec, CallHeadersDecodeOrNameTheirFault) {
  RpcCall call;
  // The header plus one argument word leaves 4 bytes of arguments.
  RpcBytes good = callHeader(7, 0x0607AF, 1, 10);
  XdrWriter_u32(&good, 42);
  ASSERT_EQ(RpcCall_decode(good, &call), RpcDecode::ok);
  EXPECT_EQ(call.xid, 7u);
  EXPECT_EQ(call.program, 0x0607AFu);
  EXPECT_EQ(call.version, 1u);
  EXPECT_EQ(call.procedure, 10u);
  EXPECT_EQ(call.arguments.size(), 4u);

  struct Case {
    const char* name;
    RpcBytes message;
    RpcDecode expected;
  };
  // In order: xid, call, rpc version 2, program, version, procedure, credential flavor 1 and
  // length 401. The 404 zero bytes after them hold 401 plus 3 of padding, so the refusal comes
  // from the 400-byte limit and not from a short message.
  RpcBytes longAuth = words({9, 0, 2, 100000, 2, 3, 1, 401});
  longAuth.resize(longAuth.size() + 404, 0);
  // Four bytes ("xid only") already give badHeader rather than tooShort. A message type of 1 or 7
  // gives notACall, and "no verifier" ends right after an empty credential.
  const Case cases[] = {
      {"empty", {}, RpcDecode::tooShort},
      {"three bytes", {1, 2, 3}, RpcDecode::tooShort},
      {"xid only", words({9}), RpcDecode::badHeader},
      {"a reply", words({9, 1, 0, 0, 0, 0}), RpcDecode::notACall},
      {"unknown type", words({9, 7}), RpcDecode::notACall},
      {"rpc version 3", words({9, 0, 3, 100000, 2, 3}), RpcDecode::rpcMismatch},
      {"cut in the credentials", words({9, 0, 2, 100000, 2, 3, 0, 8, 1}), RpcDecode::badHeader},
      {"credentials over 400 bytes", longAuth, RpcDecode::badHeader},
      {"no verifier", words({9, 0, 2, 100000, 2, 3, 0, 0}), RpcDecode::badHeader},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RpcCall_decode(c.message, &call), c.expected) << c.name;
  }
  // An AUTH_UNIX credential is skipped like any other.
  RpcBytes unixAuth = words({9, 0, 2, 100000, 2, 0, 1, 8, 0x1234, 0, 0, 0});
  EXPECT_EQ(RpcCall_decode(unixAuth, &call), RpcDecode::ok);
}

TEST(XdrCodec, RecordsComeInFragmentsAndPiecesAndTooLargeIsRefusedAtTheMark) {
  RpcRecordReader reader;
  reader.maxRecord = 16;
  // Two fragments (4 then 2 bytes, the second last), fed one byte at a time.
  const RpcBytes stream = {0x00, 0x00, 0x00, 0x04, 'a', 'b',  'c',  'd',  0x80,
                           0x00, 0x00, 0x02, 'e',  'f', 0x80, 0x00, 0x00, 0x00};
  std::vector<std::string> records;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    std::span<const std::uint8_t> one(&stream[i], 1);
    // A feed may return before the span is used up, so it is called again until the byte is
    // consumed.
    while (!one.empty()) {
      if (RpcRecordReader_feed(&reader, &one) == RpcRecordStatus::complete) {
        records.emplace_back(reader.record.begin(), reader.record.end());
      }
    }
    // After byte 5 the mark and "ab" are read, so the record is half done.
    if (i == 5) {
      EXPECT_TRUE(RpcRecordReader_midRecord(&reader));
    }
  }
  EXPECT_EQ(records, (std::vector<std::string>{"abcdef", ""}));
  EXPECT_FALSE(RpcRecordReader_midRecord(&reader));

  // The same stream in one piece gives the first record, then the second.
  RpcRecordReader whole;
  whole.maxRecord = 16;
  std::span<const std::uint8_t> all(stream);
  // The feed stops at the end of each record and leaves the following bytes in `all` for the next
  // call.
  EXPECT_EQ(RpcRecordReader_feed(&whole, &all), RpcRecordStatus::complete);
  EXPECT_EQ(std::string(whole.record.begin(), whole.record.end()), "abcdef");
  EXPECT_EQ(RpcRecordReader_feed(&whole, &all), RpcRecordStatus::complete);
  EXPECT_TRUE(whole.record.empty());

  // A mark of 2 GB, and fragments that together pass the bound.
  for (const RpcBytes& big :
       {RpcBytes{0xFF, 0xFF, 0xFF, 0xFF},
        RpcBytes{0x00, 0x00, 0x00, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x80, 0x00, 0x00, 0x05}}) {
    RpcRecordReader bounded;
    bounded.maxRecord = 16;
    std::span<const std::uint8_t> in(big);
    RpcRecordStatus status = RpcRecordStatus::needMore;
    while (!in.empty() && status == RpcRecordStatus::needMore) status = RpcRecordReader_feed(&bounded, &in);
    EXPECT_EQ(status, RpcRecordStatus::tooLarge);
    EXPECT_LE(bounded.record.size(), 16u);
  }
}

TEST(XdrCodec, FramedRepliesCarryTheLastFragmentBit) {
  // Two words are 8 bytes, plus the 4-byte mark, giving 12. Byte 0 carries the last-fragment bit
  // and byte 3 holds the length 8.
  const RpcBytes framed = RpcRecord_frame(words({1, 2}));
  ASSERT_EQ(framed.size(), 12u);
  EXPECT_EQ(framed[0], 0x80);
  EXPECT_EQ(framed[3], 8);
}

// ---- Portmapper ----

struct PortmapCase {
  const char* name;
  RpcBytes call;
  // Whether the call comes from the meter's own host; set and unset are honoured only then.
  bool local;
  std::vector<std::uint32_t> expected;  // the whole reply, in words
};

TEST(PortmapAnswers, EveryProcedureAndEveryError) {
  Portmap map;
  // A second mapping for the same program, version and protocol is refused even with another port.
  ASSERT_TRUE(Portmap_set(&map, {0x0607AF, 1, kIpProtoTcp, 40000}));
  EXPECT_FALSE(Portmap_set(&map, {0x0607AF, 1, kIpProtoTcp, 40001})) << "mapped already";

  auto call = [](std::uint32_t xid, std::uint32_t version, std::uint32_t procedure,
                 std::initializer_list<std::uint32_t> args) {
    RpcBytes c = callHeader(xid, kPortmapProgram, version, procedure);
    for (const std::uint32_t a : args) XdrWriter_u32(&c, a);
    return c;
  };
  // The words are xid, reply (1), accepted (0), a null verifier (two words), the accept status,
  // then the results.
  auto accepted = [](std::uint32_t xid, std::uint32_t status, std::initializer_list<std::uint32_t> results) {
    std::vector<std::uint32_t> w{xid, 1, 0, 0, 0, status};
    w.insert(w.end(), results);
    return w;
  };
  // Accept statuses: 0 success, 1 program unavailable, 2 version mismatch with the range 2 to 2, 3
  // procedure unavailable, 4 garbled arguments. Refused set and unset still succeed but return 0.
  // Dump lists one mapping between the 1 and the 0 words. "rpc version 1" is denied with
  // RPC_MISMATCH and the range 2 to 2.
  const PortmapCase cases[] = {
      {"null", call(1, 2, 0, {}), false, accepted(1, 0, {})},
      {"getport of the core channel", call(2, 2, 3, {0x0607AF, 1, 6, 0}), false, accepted(2, 0, {40000})},
      {"getport over udp", call(3, 2, 3, {0x0607AF, 1, 17, 0}), false, accepted(3, 0, {0})},
      {"getport of another program", call(4, 2, 3, {100003, 3, 6, 0}), false, accepted(4, 0, {0})},
      {"dump", call(5, 2, 4, {}), false, accepted(5, 0, {1, 0x0607AF, 1, 6, 40000, 0})},
      {"set from afar is refused", call(6, 2, 1, {100003, 3, 6, 2049}), false, accepted(6, 0, {0})},
      {"unset from afar is refused", call(7, 2, 2, {0x0607AF, 1, 6, 0}), false, accepted(7, 0, {0})},
      {"callit is not offered", call(8, 2, 5, {}), false, accepted(8, 3, {})},
      {"version 3", call(9, 3, 3, {}), false, accepted(9, 2, {2, 2})},
      {"version 4", call(10, 4, 0, {}), false, accepted(10, 2, {2, 2})},
      {"getport cut short", call(11, 2, 3, {0x0607AF, 1}), false, accepted(11, 4, {})},
      {"another program", callHeader(12, 0x0607AF, 1, 10), false, accepted(12, 1, {})},
      {"rpc version 1", words({13, 0, 1, kPortmapProgram, 2, 0}), false, {13, 1, 1, 0, 2, 2}},
      {"garbled credentials", words({14, 0, 2, kPortmapProgram, 2, 0, 0, 99}), false, accepted(14, 4, {})},
  };
  RpcBytes reply;
  for (const PortmapCase& c : cases) {
    ASSERT_TRUE(Portmap_handle(&map, c.call, c.local, &reply)) << c.name;
    EXPECT_EQ(replyWords(reply), c.expected) << c.name;
  }
  // A message that is a reply gets no answer, and neither do two bytes too short for a header.
  EXPECT_FALSE(Portmap_handle(&map, words({15, 1, 0}), false, &reply)) << "a reply is not answered";
  EXPECT_FALSE(Portmap_handle(&map, RpcBytes{1, 2}, false, &reply));
  // The remote set of program 100003 left no mapping behind.
  EXPECT_EQ(Portmap_getPort(&map, 100003, 3, 6), 0u);
}

TEST(PortmapAnswers, TheMetersOwnHostMaySetAndUnset) {
  Portmap map;
  RpcBytes reply;
  // Set and unset are accepted from the local host and return 1. Decoding checks the xid, so
  // another transaction's reply is rejected.
  const RpcBytes set = Portmap_encodeCall(21, kPortmapProcSet, {0x0607AF, 1, kIpProtoTcp, 1234});
  ASSERT_TRUE(Portmap_handle(&map, set, true, &reply));
  std::uint32_t result = 9;
  ASSERT_TRUE(Portmap_decodeReply(reply, 21, &result));
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(Portmap_getPort(&map, 0x0607AF, 1, kIpProtoTcp), 1234u);
  EXPECT_FALSE(Portmap_decodeReply(reply, 22, &result)) << "another transaction's reply";

  // Unset with protocol and port 0 removes the TCP mapping, so getport then returns 0.
  const RpcBytes unset = Portmap_encodeCall(23, kPortmapProcUnset, {0x0607AF, 1, 0, 0});
  ASSERT_TRUE(Portmap_handle(&map, unset, true, &reply));
  ASSERT_TRUE(Portmap_decodeReply(reply, 23, &result));
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(Portmap_getPort(&map, 0x0607AF, 1, kIpProtoTcp), 0u);

  // The table is bounded.
  for (std::uint32_t i = 0; i < kPortmapMaxMappings; ++i) EXPECT_TRUE(Portmap_set(&map, {1000 + i, 1, 6, 1}));
  EXPECT_FALSE(Portmap_set(&map, {5000, 1, 6, 1}));
}

}  // namespace
