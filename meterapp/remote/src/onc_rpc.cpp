// ONC RPC and XDR: see onc_rpc.h.
#include "onc_rpc.h"

#include <algorithm>

namespace {

std::size_t padded(std::size_t length) { return (length + 3) & ~static_cast<std::size_t>(3); }

// Checks that `length` more bytes remain, without moving the offset. Once `failed` is set it stays
// set, so every later read returns 0 or an empty span, and a caller can test `failed` once after
// several reads.
bool take(XdrReader* reader, std::size_t length) {
  if (reader->failed || length > reader->data.size() - reader->offset) {
    reader->failed = true;
    return false;
  }
  return true;
}

// Reads an opaque_auth: a flavor word, then a body of at most kRpcMaxAuthBody bytes. A longer body
// marks the reader failed.
void skipAuth(XdrReader* reader) {
  XdrReader_u32(reader);  // flavor: any is accepted, none is checked
  XdrReader_opaque(reader, kRpcMaxAuthBody);
}

// AUTH_NONE: flavor 0 and a body of length 0. The same two words serve as the credentials and the
// verifier.
void writeVerifierNone(RpcBytes* out) {
  XdrWriter_u32(out, 0);
  XdrWriter_u32(out, 0);
}

}  // namespace

// Big-endian: the bytes 00 00 01 02 give 258. When too few bytes remain, it returns 0 and leaves
// the offset where it was.
std::uint32_t XdrReader_u32(XdrReader* reader) {
  if (!take(reader, 4)) return 0;
  const std::uint8_t* p = reader->data.data() + reader->offset;
  reader->offset += 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::int32_t XdrReader_i32(XdrReader* reader) { return static_cast<std::int32_t>(XdrReader_u32(reader)); }

bool XdrReader_bool(XdrReader* reader) { return XdrReader_u32(reader) != 0; }

// Reads a length word, then that many bytes plus padding to a multiple of four. The span points
// into the message and holds only `length` bytes. For example, length 5 returns 5 bytes while the
// offset moves 4 + 8 = 12.
std::span<const std::uint8_t> XdrReader_opaque(XdrReader* reader, std::size_t max) {
  const std::uint32_t length = XdrReader_u32(reader);
  if (reader->failed) return {};
  if (length > max) {
    reader->failed = true;
    return {};
  }
  // The padding must be there too; its contents are not checked.
  const std::size_t whole = padded(length);
  if (whole < length) {
    // The padding wrapped round a 32-bit size: no message is that long.
    reader->failed = true;
    return {};
  }
  if (!take(reader, whole)) return {};
  const auto bytes = reader->data.subspan(reader->offset, length);
  reader->offset += whole;
  return bytes;
}

// The view is not NUL-terminated and is empty on failure. Callers cannot tell a failed read from
// an empty string without checking `failed`.
std::string_view XdrReader_string(XdrReader* reader, std::size_t max) {
  const auto bytes = XdrReader_opaque(reader, max);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reports 0 after a failure even though the offset stopped earlier.
std::size_t XdrReader_remaining(const XdrReader* reader) {
  return reader->failed ? 0 : reader->data.size() - reader->offset;
}

void XdrWriter_u32(RpcBytes* out, std::uint32_t value) {
  out->push_back(static_cast<std::uint8_t>(value >> 24));
  out->push_back(static_cast<std::uint8_t>(value >> 16));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
  out->push_back(static_cast<std::uint8_t>(value));
}

void XdrWriter_i32(RpcBytes* out, std::int32_t value) { XdrWriter_u32(out, static_cast<std::uint32_t>(value)); }

// Length word, bytes, then zero padding. Five bytes become 4 + 5 + 3 = 12 bytes of output.
void XdrWriter_opaque(RpcBytes* out, std::span<const std::uint8_t> bytes) {
  XdrWriter_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out->insert(out->end(), bytes.begin(), bytes.end());
  out->resize(out->size() + (padded(bytes.size()) - bytes.size()), 0);
}

// Each header stage returns its own code so that RpcCall_take can choose a reply. The xid is read
// first so a reply can echo it. A failed read among program, version or procedure stays sticky and
// shows up as badHeader after the auth fields. The arguments are the unparsed rest of the message.
RpcDecode RpcCall_decode(std::span<const std::uint8_t> message, RpcCall* call) {
  XdrReader reader{message};
  *call = RpcCall{};
  call->xid = XdrReader_u32(&reader);
  if (reader.failed) return RpcDecode::tooShort;
  const std::uint32_t type = XdrReader_u32(&reader);
  if (reader.failed) return RpcDecode::badHeader;
  if (type != kRpcCall) return RpcDecode::notACall;
  const std::uint32_t rpcVersion = XdrReader_u32(&reader);
  if (reader.failed) return RpcDecode::badHeader;
  if (rpcVersion != kRpcVersion) return RpcDecode::rpcMismatch;
  call->program = XdrReader_u32(&reader);
  call->version = XdrReader_u32(&reader);
  call->procedure = XdrReader_u32(&reader);
  skipAuth(&reader);  // credentials
  skipAuth(&reader);  // verifier
  if (reader.failed) return RpcDecode::badHeader;
  call->arguments = message.subspan(reader.offset);
  return RpcDecode::ok;
}

// A message too short for an xid, or one that is not a call, gets no reply. Header errors are
// answered here. Only `serve` leaves the procedure to the caller, who writes into `reply`.
RpcIntake RpcCall_take(std::span<const std::uint8_t> message, RpcCall* call, RpcBytes* reply) {
  switch (RpcCall_decode(message, call)) {
    case RpcDecode::tooShort:
    case RpcDecode::notACall:
      return RpcIntake::ignore;
    case RpcDecode::rpcMismatch:
      RpcReply_rpcMismatch(reply, call->xid);
      return RpcIntake::answered;
    case RpcDecode::badHeader:
      RpcReply_accepted(reply, call->xid, RPC_GARBAGE_ARGS);
      return RpcIntake::answered;
    case RpcDecode::ok:
      break;
  }
  return RpcIntake::serve;
}

// Writes the accepted-reply header up to accept_stat. On RPC_SUCCESS the caller appends the
// results after it.
void RpcReply_accepted(RpcBytes* out, std::uint32_t xid, RpcAcceptStat status) {
  XdrWriter_u32(out, xid);
  XdrWriter_u32(out, kRpcReply);
  XdrWriter_u32(out, 0);  // MSG_ACCEPTED
  writeVerifierNone(out);
  XdrWriter_u32(out, status);
}

// Appends the lowest and highest program versions served, after the PROG_MISMATCH status.
void RpcReply_progMismatch(RpcBytes* out, std::uint32_t xid, std::uint32_t low, std::uint32_t high) {
  RpcReply_accepted(out, xid, RPC_PROG_MISMATCH);
  XdrWriter_u32(out, low);
  XdrWriter_u32(out, high);
}

// The lowest and highest supported RPC versions are both kRpcVersion.
void RpcReply_rpcMismatch(RpcBytes* out, std::uint32_t xid) {
  XdrWriter_u32(out, xid);
  XdrWriter_u32(out, kRpcReply);
  XdrWriter_u32(out, 1);  // MSG_DENIED
  XdrWriter_u32(out, 0);  // RPC_MISMATCH
  XdrWriter_u32(out, kRpcVersion);
  XdrWriter_u32(out, kRpcVersion);
}

// Writes only the call header. The caller appends the encoded arguments.
void RpcCall_encode(RpcBytes* out, std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                    std::uint32_t procedure) {
  XdrWriter_u32(out, xid);
  XdrWriter_u32(out, kRpcCall);
  XdrWriter_u32(out, kRpcVersion);
  XdrWriter_u32(out, program);
  XdrWriter_u32(out, version);
  XdrWriter_u32(out, procedure);
  writeVerifierNone(out);  // credentials AUTH_NONE
  writeVerifierNone(out);  // verifier AUTH_NONE
}

// The && chain stops reading at the first mismatch. On success `results` is the reader positioned
// at the result body, just after accept_stat.
bool RpcReply_decodeSuccess(std::span<const std::uint8_t> message, std::uint32_t xid, XdrReader* results) {
  XdrReader reader{message};
  const bool header =
      XdrReader_u32(&reader) == xid && XdrReader_u32(&reader) == kRpcReply && XdrReader_u32(&reader) == 0;  // accepted
  if (!header || reader.failed) return false;
  skipAuth(&reader);
  if (XdrReader_u32(&reader) != RPC_SUCCESS || reader.failed) return false;
  *results = reader;
  return true;
}

// Record marking: each fragment starts with a 4-byte mark whose top bit flags the last fragment
// and whose low 31 bits give its length. The span is advanced past what was consumed. A mark split
// across calls is gathered in `mark`. After `complete`, `record` holds the message until the next
// call clears it.
RpcRecordStatus RpcRecordReader_feed(RpcRecordReader* reader, std::span<const std::uint8_t>* input) {
  if (!reader->inFragment && reader->markLength == 0 && reader->lastFragment) {
    // The previous call handed out a complete record: start the next one.
    reader->record.clear();
    reader->lastFragment = false;
  }
  while (!input->empty()) {
    if (!reader->inFragment) {
      const std::size_t n = std::min(input->size(), reader->mark.size() - reader->markLength);
      std::copy_n(input->begin(), n, reader->mark.begin() + reader->markLength);
      reader->markLength += n;
      *input = input->subspan(n);
      if (reader->markLength < reader->mark.size()) return RpcRecordStatus::needMore;
      const std::uint32_t mark = (std::uint32_t{reader->mark[0]} << 24) | (std::uint32_t{reader->mark[1]} << 16) |
                                 (std::uint32_t{reader->mark[2]} << 8) | reader->mark[3];
      reader->markLength = 0;
      reader->lastFragment = (mark & 0x80000000u) != 0;
      reader->fragmentLeft = mark & 0x7FFFFFFFu;
      // Compares against the space left under maxRecord. With maxRecord 1000, 900 bytes held and a
      // fragment of 200, 200 > 100 gives tooLarge.
      if (reader->fragmentLeft > reader->maxRecord - std::min(reader->maxRecord, reader->record.size())) {
        return RpcRecordStatus::tooLarge;
      }
      // An empty last fragment ends the record. An empty earlier fragment just leads to the next
      // mark.
      if (reader->fragmentLeft == 0) {
        if (reader->lastFragment) return RpcRecordStatus::complete;
        continue;
      }
      reader->inFragment = true;
    }
    const std::size_t n = std::min(input->size(), reader->fragmentLeft);
    reader->record.insert(reader->record.end(), input->begin(), input->begin() + static_cast<std::ptrdiff_t>(n));
    *input = input->subspan(n);
    reader->fragmentLeft -= n;
    // The input ran out inside the fragment.
    if (reader->fragmentLeft > 0) return RpcRecordStatus::needMore;
    reader->inFragment = false;
    if (reader->lastFragment) return RpcRecordStatus::complete;
  }
  return RpcRecordStatus::needMore;
}

// Just after a complete record, before the next feed clears it, the reader counts as between
// records.
bool RpcRecordReader_midRecord(const RpcRecordReader* reader) {
  if (reader->lastFragment && !reader->inFragment && reader->markLength == 0) return false;
  return reader->inFragment || reader->markLength > 0 || !reader->record.empty();
}

// Sends the whole message as one last fragment, so its size must fit in the mark's 31 bits.
RpcBytes RpcRecord_frame(const RpcBytes& message) {
  RpcBytes framed;
  framed.reserve(message.size() + 4);
  XdrWriter_u32(&framed, 0x80000000u | static_cast<std::uint32_t>(message.size()));
  framed.insert(framed.end(), message.begin(), message.end());
  return framed;
}
