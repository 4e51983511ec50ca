// The VXI-11 programs over ONC RPC: see vxi11_rpc.h.
#include "vxi11_rpc.h"

#include <string>
#include <string_view>

namespace {

// Procedures of DEVICE_CORE and DEVICE_ASYNC.
enum : std::uint32_t {
  // These are DEVICE_CORE procedure numbers. kDeviceAbort is DEVICE_ASYNC's procedure and is only
  // checked on the abort channel, where handleAbort looks for it.
  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceReadStb = 13,
  kDeviceTrigger = 14,
  kDeviceClear = 15,
  kDeviceRemote = 16,
  kDeviceLocal = 17,
  kDeviceLock = 18,
  kDeviceUnlock = 19,
  kDeviceEnableSrq = 20,
  kDeviceDoCmd = 22,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
  kDeviceAbort = 1,
};

// These are the size limits handed to the decoder for the device name, the SRQ handle and docmd
// data; docmd uses the same limit as device_write.
constexpr std::size_t kMaxDeviceName = 64;
constexpr std::size_t kMaxSrqHandle = 40;
constexpr std::size_t kMaxDoCmdData = kVxi11MaxRecvSize;

// The bytes are viewed as chars without copying, so the view lives only as long as the call's
// argument bytes.
std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every VXI-11 result handled here begins with its error code as a signed 32-bit value.
void writeError(RpcBytes* out, std::int32_t error) { XdrWriter_i32(out, error); }

// Decodes the arguments with `decode` (which returns false when they are
// not whole), then writes the success header and lets `run` write the
// results; garbage arguments otherwise. Trailing bytes are tolerated, as
// other RPC servers do.
template <typename Decode, typename Run>
void call(const RpcCall& rpc, RpcBytes* out, Decode decode, Run run) {
  // Decode lambdas read every field without checks, and the reader's failed flag is tested once at
  // the end. A short or bad argument list gets GARBAGE_ARGS, and `run` never sees half-decoded
  // values.
  XdrReader reader{rpc.arguments};
  decode(&reader);
  if (reader.failed) {
    RpcReply_accepted(out, rpc.xid, RPC_GARBAGE_ARGS);
    return;
  }
  // The success header is written first so that `run` appends its results after it.
  RpcReply_accepted(out, rpc.xid, RPC_SUCCESS);
  run(out);
}

// The fields are read by decodeGeneric in the order lid, flags, lock time-out, I/O time-out. The
// I/O time-out is decoded but not passed on by readstb or the generic calls.
struct GenericParms {
  std::uint32_t lid = 0;
  std::uint32_t flags = 0;
  std::uint32_t lockTimeout = 0;
  std::uint32_t ioTimeout = 0;
};

void decodeGeneric(XdrReader* r, GenericParms* p) {
  p->lid = XdrReader_u32(r);
  p->flags = XdrReader_u32(r);
  p->lockTimeout = XdrReader_u32(r);
  p->ioTimeout = XdrReader_u32(r);
}

void handleCore(const Vxi11CallContext& context, const RpcCall& rpc, RpcBytes* out) {
  Vxi11Links* links = context.links;
  const std::uint64_t conn = context.connection;
  switch (rpc.procedure) {
    case kCreateLink: {
      std::int32_t clientId = 0;
      bool lockDevice = false;
      std::uint32_t lockTimeout = 0;
      // The device view points into rpc.arguments, which stays alive while `run` uses it.
      std::string_view device;
      call(
          rpc, out,
          [&](XdrReader* r) {
            clientId = XdrReader_i32(r);
            lockDevice = XdrReader_bool(r);
            lockTimeout = XdrReader_u32(r);
            device = XdrReader_string(r, kMaxDeviceName);
          },
          [&](RpcBytes* o) {
            // The reply is the error, the new link id (0 on failure), the abort channel's port and
            // the largest write accepted. The 16-bit port is widened to an XDR u32.
            const Vxi11CreateResult result = Vxi11Links_create(links, conn, clientId, lockDevice, lockTimeout, device);
            writeError(o, result.error);
            XdrWriter_u32(o, result.lid);
            XdrWriter_u32(o, context.abortPort);
            XdrWriter_u32(o, kVxi11MaxRecvSize);
          });
      return;
    }
    case kDeviceWrite: {
      std::uint32_t lid = 0, ioTimeout = 0, lockTimeout = 0, flags = 0;
      std::span<const std::uint8_t> data;
      call(
          rpc, out,
          [&](XdrReader* r) {
            lid = XdrReader_u32(r);
            ioTimeout = XdrReader_u32(r);
            lockTimeout = XdrReader_u32(r);
            flags = XdrReader_u32(r);
            // The data is capped at kVxi11MaxRecvSize, the same value create_link tells the
            // client.
            data = XdrReader_opaque(r, kVxi11MaxRecvSize);
          },
          [&](RpcBytes* o) {
            const Vxi11WriteResult result =
                Vxi11Links_write(links, conn, lid, ioTimeout, lockTimeout, flags, asText(data));
            writeError(o, result.error);
            XdrWriter_u32(o, result.size);
          });
      return;
    }
    case kDeviceRead: {
      std::uint32_t lid = 0, requestSize = 0, ioTimeout = 0, lockTimeout = 0, flags = 0, termChar = 0;
      call(
          rpc, out,
          [&](XdrReader* r) {
            lid = XdrReader_u32(r);
            requestSize = XdrReader_u32(r);
            ioTimeout = XdrReader_u32(r);
            lockTimeout = XdrReader_u32(r);
            flags = XdrReader_u32(r);
            // The term char arrives as a 32-bit value, and only its low 8 bits are passed on.
            termChar = XdrReader_u32(r);
          },
          [&](RpcBytes* o) {
            const Vxi11ReadResult result = Vxi11Links_read(links, conn, lid, requestSize, ioTimeout, lockTimeout, flags,
                                                           static_cast<std::uint8_t>(termChar));
            writeError(o, result.error);
            XdrWriter_u32(o, result.reason);
            // Results go in wire order: error, reason, then the data as variable-length opaque.
            XdrWriter_opaque(o, {reinterpret_cast<const std::uint8_t*>(result.data.data()), result.data.size()});
          });
      return;
    }
    case kDeviceReadStb: {
      GenericParms p;
      call(
          rpc, out, [&](XdrReader* r) { decodeGeneric(r, &p); },
          [&](RpcBytes* o) {
            const Vxi11StbResult result = Vxi11Links_readStb(links, conn, p.lid, p.flags, p.lockTimeout);
            writeError(o, result.error);
            XdrWriter_u32(o, result.stb);
          });
      return;
    }
    case kDeviceTrigger:
    case kDeviceClear:
    case kDeviceRemote:
    case kDeviceLocal: {
      // The four generic procedures share one argument layout, so only the Vxi11Generic value
      // differs.
      const Vxi11Generic which = rpc.procedure == kDeviceTrigger  ? Vxi11Generic::trigger
                                 : rpc.procedure == kDeviceClear  ? Vxi11Generic::clear
                                 : rpc.procedure == kDeviceRemote ? Vxi11Generic::remote
                                                                  : Vxi11Generic::local;
      GenericParms p;
      call(
          rpc, out, [&](XdrReader* r) { decodeGeneric(r, &p); },
          [&](RpcBytes* o) { writeError(o, Vxi11Links_generic(links, conn, p.lid, which, p.flags, p.lockTimeout)); });
      return;
    }
    case kDeviceLock: {
      std::uint32_t lid = 0, flags = 0, lockTimeout = 0;
      call(
          rpc, out,
          [&](XdrReader* r) {
            lid = XdrReader_u32(r);
            flags = XdrReader_u32(r);
            lockTimeout = XdrReader_u32(r);
          },
          [&](RpcBytes* o) { writeError(o, Vxi11Links_lock(links, conn, lid, flags, lockTimeout)); });
      return;
    }
    case kDeviceUnlock:
    case kDestroyLink: {
      std::uint32_t lid = 0;
      call(
          rpc, out, [&](XdrReader* r) { lid = XdrReader_u32(r); },
          [&](RpcBytes* o) {
            // Unlock and destroy_link both take a lid alone and return only an error.
            writeError(o, rpc.procedure == kDeviceUnlock ? Vxi11Links_unlock(links, conn, lid)
                                                         : Vxi11Links_destroy(links, conn, lid));
          });
      return;
    }
    case kDeviceEnableSrq: {
      // Service requests are not sent: the meter has no interrupt channel.
      call(
          rpc, out,
          [&](XdrReader* r) {
            // The arguments are still decoded so a malformed call gets GARBAGE_ARGS instead of
            // "not supported".
            XdrReader_u32(r);
            XdrReader_bool(r);
            XdrReader_opaque(r, kMaxSrqHandle);
          },
          [&](RpcBytes* o) { writeError(o, VXI11_NOT_SUPPORTED); });
      return;
    }
    case kDeviceDoCmd: {
      call(
          rpc, out,
          [&](XdrReader* r) {
            // Six 32-bit fields and the data are consumed only to check their shape. The reply
            // adds an empty data_out after the error.
            for (int i = 0; i < 6; ++i) XdrReader_u32(r);  // lid flags io lock cmd network_order datasize
            XdrReader_opaque(r, kMaxDoCmdData);
          },
          [&](RpcBytes* o) {
            writeError(o, VXI11_NOT_SUPPORTED);
            XdrWriter_opaque(o, {});
          });
      return;
    }
    case kCreateIntrChan: {
      call(
          rpc, out,
          [&](XdrReader* r) {
            // Five 32-bit fields are consumed only to check the call's shape.
            for (int i = 0; i < 5; ++i) XdrReader_u32(r);
          },
          [&](RpcBytes* o) { writeError(o, VXI11_NOT_SUPPORTED); });
      return;
    }
    // This procedure's arguments are not decoded; any call gets success with "not supported".
    case kDestroyIntrChan:
      RpcReply_accepted(out, rpc.xid, RPC_SUCCESS);
      writeError(out, VXI11_NOT_SUPPORTED);
      return;
    default:
      // Procedure numbers not listed above get PROC_UNAVAIL with no results.
      RpcReply_accepted(out, rpc.xid, RPC_PROC_UNAVAIL);
      return;
  }
}

void handleAbort(const Vxi11CallContext& context, const RpcCall& rpc, RpcBytes* out) {
  // Only device_abort is served on the abort channel; it may name a link of any connection.
  if (rpc.procedure != kDeviceAbort) {
    RpcReply_accepted(out, rpc.xid, RPC_PROC_UNAVAIL);
    return;
  }
  std::uint32_t lid = 0;
  call(
      rpc, out, [&](XdrReader* r) { lid = XdrReader_u32(r); },
      [&](RpcBytes* o) { writeError(o, Vxi11Links_abort(context.links, lid)); });
}

}  // namespace

bool Vxi11Rpc_handle(const Vxi11CallContext& context, std::span<const std::uint8_t> message, RpcBytes* reply) {
  // The reply is cleared first, so a false return leaves it empty.
  reply->clear();
  RpcCall rpc;
  // RpcCall_take either hands back a call to serve, or reports that it already wrote the reply
  // (true) or that nothing can be answered (false).
  const RpcIntake intake = RpcCall_take(message, &rpc, reply);
  if (intake != RpcIntake::serve) return intake == RpcIntake::answered;
  // Each channel serves one program, so a DEVICE_CORE call sent to the abort port gets
  // PROG_UNAVAIL.
  const std::uint32_t program = context.channel == Vxi11Channel::core ? kVxi11CoreProgram : kVxi11AsyncProgram;
  if (rpc.program != program) {
    RpcReply_accepted(reply, rpc.xid, RPC_PROG_UNAVAIL);
  } else if (rpc.version != kVxi11Version) {
    // Version 1 is the only version, so it is reported as both the lowest and the highest
    // supported.
    RpcReply_progMismatch(reply, rpc.xid, kVxi11Version, kVxi11Version);
  } else if (rpc.procedure == 0) {
    // Procedure 0 is answered on both channels with an empty success reply, letting clients check
    // the server is there.
    RpcReply_accepted(reply, rpc.xid, RPC_SUCCESS);  // NULL: the server answers
  } else if (context.channel == Vxi11Channel::core) {
    handleCore(context, rpc, reply);
  } else {
    handleAbort(context, rpc, reply);
  }
  return true;
}
