// The portmapper: see portmap.h.
#include "portmap.h"

namespace {

// Reads the four fields in XDR order: program, version, protocol, port. A short argument list
// makes the reader fail and the missing fields read as zero, so callers check `failed` once after
// the whole mapping is read.
PortmapMapping readMapping(XdrReader* reader) {
  PortmapMapping m;
  m.program = XdrReader_u32(reader);
  m.version = XdrReader_u32(reader);
  m.protocol = XdrReader_u32(reader);
  m.port = XdrReader_u32(reader);
  return m;
}

// Writes the same four fields in the order readMapping reads them. Used for DUMP entries and for
// the arguments of the meter's own calls.
void writeMapping(RpcBytes* out, const PortmapMapping& m) {
  XdrWriter_u32(out, m.program);
  XdrWriter_u32(out, m.version);
  XdrWriter_u32(out, m.protocol);
  XdrWriter_u32(out, m.port);
}

}  // namespace

// Refuses a full table, port 0 and ports above 65535. Refusing port 0 keeps 0 free as the "not
// mapped" answer of Portmap_getPort. A second mapping with the same program, version and protocol
// is refused even if its port differs.
bool Portmap_set(Portmap* map, const PortmapMapping& mapping) {
  std::lock_guard guard(map->lock);
  if (map->count >= map->mappings.size() || mapping.port == 0 || mapping.port > 0xFFFF) return false;
  for (std::size_t i = 0; i < map->count; ++i) {
    const PortmapMapping& m = map->mappings[i];
    if (m.program == mapping.program && m.version == mapping.version && m.protocol == mapping.protocol) return false;
  }
  map->mappings[map->count++] = mapping;
  return true;
}

// Compacts the array in place and keeps the order of the survivors. Example: entries A, B(match),
// C become A, C with count 2. True when at least one entry matched.
bool Portmap_unset(Portmap* map, std::uint32_t program, std::uint32_t version) {
  std::lock_guard guard(map->lock);
  bool removed = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < map->count; ++i) {
    const PortmapMapping m = map->mappings[i];
    if (m.program == program && m.version == version) {
      removed = true;
      continue;
    }
    map->mappings[kept++] = m;
  }
  map->count = kept;
  return removed;
}

// Only resets the count. Old entries stay in the array but no loop reads past `count`.
void Portmap_clear(Portmap* map) {
  std::lock_guard guard(map->lock);
  map->count = 0;
}

// The first entry matching all three keys wins. Set refuses duplicates, so there is at most one.
std::uint32_t Portmap_getPort(Portmap* map, std::uint32_t program, std::uint32_t version, std::uint32_t protocol) {
  std::lock_guard guard(map->lock);
  for (std::size_t i = 0; i < map->count; ++i) {
    const PortmapMapping& m = map->mappings[i];
    if (m.program == program && m.version == version && m.protocol == protocol) return m.port;
  }
  return 0;
}

// `reply` is cleared first, so it holds only this call's answer. False only when RpcCall_take
// finds no call to answer.
bool Portmap_handle(Portmap* map, std::span<const std::uint8_t> message, bool localCaller, RpcBytes* reply) {
  reply->clear();
  RpcCall rpc;
  const RpcIntake intake = RpcCall_take(message, &rpc, reply);
  if (intake != RpcIntake::serve) return intake == RpcIntake::answered;
  // A call to another program is still accepted at the RPC level and answered PROG_UNAVAIL.
  if (rpc.program != kPortmapProgram) {
    RpcReply_accepted(reply, rpc.xid, RPC_PROG_UNAVAIL);
    return true;
  }
  if (rpc.version != kPortmapVersion) {
    // rpcbind's versions 3 and 4 are not spoken: clients fall back to 2.
    RpcReply_progMismatch(reply, rpc.xid, kPortmapVersion, kPortmapVersion);
    return true;
  }
  XdrReader args{rpc.arguments};
  switch (rpc.procedure) {
    case kPortmapProcNull:
      RpcReply_accepted(reply, rpc.xid, RPC_SUCCESS);
      return true;
    case kPortmapProcSet:
    case kPortmapProcUnset: {
      // UNSET decodes a full mapping too; its protocol and port are read but not used.
      const PortmapMapping m = readMapping(&args);
      // Breaking out of the switch leads to the GARBAGE_ARGS reply at the end.
      if (args.failed) break;
      bool done = false;
      // Only a program of this host may change the table.
      if (localCaller) {
        done = rpc.procedure == kPortmapProcSet ? Portmap_set(map, m) : Portmap_unset(map, m.program, m.version);
      }
      // A SET or UNSET from a remote caller is still a successful RPC; it gets the result 0.
      RpcReply_accepted(reply, rpc.xid, RPC_SUCCESS);
      XdrWriter_u32(reply, done ? 1 : 0);
      return true;
    }
    case kPortmapProcGetPort: {
      const PortmapMapping m = readMapping(&args);
      if (args.failed) break;
      RpcReply_accepted(reply, rpc.xid, RPC_SUCCESS);
      XdrWriter_u32(reply, Portmap_getPort(map, m.program, m.version, m.protocol));
      return true;
    }
    case kPortmapProcDump: {
      RpcReply_accepted(reply, rpc.xid, RPC_SUCCESS);
      // The lock is taken after the header is written and held for the whole list, so the entries
      // come from one state of the table. Portmap_set or Portmap_unset must not be called while it
      // is held, since std::mutex does not allow a second lock by the same thread.
      std::lock_guard guard(map->lock);
      for (std::size_t i = 0; i < map->count; ++i) {
        XdrWriter_u32(reply, 1);  // another entry follows
        writeMapping(reply, map->mappings[i]);
      }
      // The list ends with 0. An empty table gives a success header followed by a single 0.
      XdrWriter_u32(reply, 0);
      return true;
    }
    default:
      RpcReply_accepted(reply, rpc.xid, RPC_PROC_UNAVAIL);
      return true;
  }
  // Drops anything already in the reply so that only the GARBAGE_ARGS header goes out.
  reply->clear();
  RpcReply_accepted(reply, rpc.xid, RPC_GARBAGE_ARGS);
  return true;
}

RpcBytes Portmap_encodeCall(std::uint32_t xid, std::uint32_t procedure, const PortmapMapping& mapping) {
  RpcBytes out;
  RpcCall_encode(&out, xid, kPortmapProgram, kPortmapVersion, procedure);
  // NULL has no arguments. Every other procedure gets a mapping after the header.
  if (procedure != kPortmapProcNull) writeMapping(&out, mapping);
  return out;
}

bool Portmap_decodeReply(std::span<const std::uint8_t> message, std::uint32_t xid, std::uint32_t* result) {
  XdrReader results;
  if (!RpcReply_decodeSuccess(message, xid, &results)) return false;
  // The result is written only when at least four bytes follow the header. A NULL reply leaves
  // `*result` unchanged and still returns true.
  if (result != nullptr && XdrReader_remaining(&results) >= 4) *result = XdrReader_u32(&results);
  return true;
}
