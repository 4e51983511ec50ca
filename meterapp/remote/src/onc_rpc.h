// ONC RPC (RFC 5531) over XDR (RFC 4506) as the VXI-11 server and the
// portmapper speak it: a bounded reader and writer of XDR items, the call
// header, the reply headers, and the record marking of RPC over TCP. Nothing
// here touches a socket, so every malformed message can be tried in a test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

using RpcBytes = std::vector<std::uint8_t>;

// Reads XDR items from a message. A read past the end, or a length that does
// not fit, sets `failed` and gives zeros from then on, so that a decoder can
// read a whole structure and check once.
struct XdrReader {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
  bool failed = false;
};

std::uint32_t XdrReader_u32(XdrReader* reader);
std::int32_t XdrReader_i32(XdrReader* reader);
bool XdrReader_bool(XdrReader* reader);
// `opaque x<max>` and `string x<max>`: the bytes in place (the view lives as
// long as the message); a length above `max` fails.
std::span<const std::uint8_t> XdrReader_opaque(XdrReader* reader, std::size_t max);
std::string_view XdrReader_string(XdrReader* reader, std::size_t max);
std::size_t XdrReader_remaining(const XdrReader* reader);

// Appends XDR items to a reply.
void XdrWriter_u32(RpcBytes* out, std::uint32_t value);
void XdrWriter_i32(RpcBytes* out, std::int32_t value);
void XdrWriter_opaque(RpcBytes* out, std::span<const std::uint8_t> bytes);

inline constexpr std::uint32_t kRpcVersion = 2;
inline constexpr std::uint32_t kRpcCall = 0;
inline constexpr std::uint32_t kRpcReply = 1;
// Credentials and verifiers carry at most 400 bytes (RFC 5531).
inline constexpr std::size_t kRpcMaxAuthBody = 400;

enum RpcAcceptStat : std::uint32_t {
  RPC_SUCCESS = 0,
  RPC_PROG_UNAVAIL = 1,
  RPC_PROG_MISMATCH = 2,
  RPC_PROC_UNAVAIL = 3,
  RPC_GARBAGE_ARGS = 4,
  RPC_SYSTEM_ERR = 5,
};

// A decoded call: its header and the argument bytes after it.
struct RpcCall {
  std::uint32_t xid = 0;
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::uint32_t procedure = 0;
  std::span<const std::uint8_t> arguments;
};

enum class RpcDecode {
  ok,
  notACall,     // a reply, or an unknown message type: ignored
  rpcMismatch,  // RPC version other than 2: denied with RPC_MISMATCH
  badHeader,    // truncated or oversized authentication: garbage arguments
  tooShort,     // not even a transaction id: nothing can be answered
};

// Decodes the call header of one message. The xid is set whenever the
// message holds one, so that the answers to a bad header reach the caller.
RpcDecode RpcCall_decode(std::span<const std::uint8_t> message, RpcCall* call);

// What a server does with one message after RpcCall_take.
enum class RpcIntake {
  serve,     // a call to serve: the program answers it
  answered,  // refused at the header: the refusal is in the reply
  ignore,    // no call at all: nothing to answer
};
// Decodes the call header of `message` and writes the refusal of a call that
// cannot be served (RPC version, bad header), as every RPC server answers it.
RpcIntake RpcCall_take(std::span<const std::uint8_t> message, RpcCall* call, RpcBytes* reply);

// Reply headers, accepted with AUTH_NONE: the results follow for
// RPC_SUCCESS; RpcReply_progMismatch writes the versions itself.
void RpcReply_accepted(RpcBytes* out, std::uint32_t xid, RpcAcceptStat status);
void RpcReply_progMismatch(RpcBytes* out, std::uint32_t xid, std::uint32_t low, std::uint32_t high);
// Denied: the RPC version is not 2.
void RpcReply_rpcMismatch(RpcBytes* out, std::uint32_t xid);

// Builds a call header with AUTH_NONE (the meter's own calls to a system
// portmapper).
void RpcCall_encode(RpcBytes* out, std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                    std::uint32_t procedure);
// Checks an accepted, successful reply to `xid` and leaves the reader on the
// results.
bool RpcReply_decodeSuccess(std::span<const std::uint8_t> message, std::uint32_t xid, XdrReader* results);

// Reassembles the records of an RPC-over-TCP stream: a 4-byte mark (top bit:
// last fragment, low 31 bits: length), then the fragment. A record larger
// than `maxRecord` in total is refused as soon as its mark says so, before
// any of it is stored.
struct RpcRecordReader {
  std::size_t maxRecord = 0;
  RpcBytes record;                     // fragments gathered so far
  std::array<std::uint8_t, 4> mark{};  // the mark being read
  std::size_t markLength = 0;
  std::size_t fragmentLeft = 0;  // bytes of the current fragment still to come
  bool lastFragment = false;
  bool inFragment = false;
};

enum class RpcRecordStatus { needMore, complete, tooLarge };

// Takes bytes from `input` (advancing it) until one record is complete, the
// input is used up, or the record is too large. After `complete` the record
// is in reader->record until the next call.
RpcRecordStatus RpcRecordReader_feed(RpcRecordReader* reader, std::span<const std::uint8_t>* input);
// Whether part of a record has arrived (a peer that stops here stalls).
bool RpcRecordReader_midRecord(const RpcRecordReader* reader);

// Frames a reply as one last fragment.
RpcBytes RpcRecord_frame(const RpcBytes& message);
