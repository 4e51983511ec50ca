// The portmapper (program 100000, version 2, RFC 1833) the meter runs when
// the device has none: a small table of mappings and the answer to one call
// (NULL, SET and UNSET from the meter itself, GETPORT, DUMP). Also the calls
// the meter makes to a system portmapper (rpcbind) when one runs. No sockets.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "onc_rpc.h"

inline constexpr std::uint32_t kPortmapProgram = 100000;
inline constexpr std::uint32_t kPortmapVersion = 2;
inline constexpr std::uint32_t kPortmapProcNull = 0;
inline constexpr std::uint32_t kPortmapProcSet = 1;
inline constexpr std::uint32_t kPortmapProcUnset = 2;
inline constexpr std::uint32_t kPortmapProcGetPort = 3;
inline constexpr std::uint32_t kPortmapProcDump = 4;
inline constexpr std::uint32_t kIpProtoTcp = 6;
inline constexpr std::uint32_t kIpProtoUdp = 17;
inline constexpr std::uint16_t kPortmapPort = 111;

struct PortmapMapping {
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::uint32_t protocol = 0;
  std::uint32_t port = 0;
  bool operator==(const PortmapMapping&) const = default;
};

inline constexpr std::size_t kPortmapMaxMappings = 16;

struct Portmap {
  std::mutex lock;
  std::array<PortmapMapping, kPortmapMaxMappings> mappings{};
  std::size_t count = 0;
};

// Adds a mapping (the meter's own programs). False when the program, version
// and protocol are mapped already or the table is full.
bool Portmap_set(Portmap* map, const PortmapMapping& mapping);
// Removes the mappings of a program and version (every protocol).
bool Portmap_unset(Portmap* map, std::uint32_t program, std::uint32_t version);
void Portmap_clear(Portmap* map);
// The port of a program, version and protocol, 0 when not mapped.
std::uint32_t Portmap_getPort(Portmap* map, std::uint32_t program, std::uint32_t version, std::uint32_t protocol);

// Answers one call. `localCaller`: the call came from the meter's own host
// (loopback), the only one allowed to SET and UNSET. Returns false when
// nothing can be answered.
bool Portmap_handle(Portmap* map, std::span<const std::uint8_t> message, bool localCaller, RpcBytes* reply);

// The meter's calls to a system portmapper: NULL (is one there?), SET and
// UNSET of a mapping. The result of SET and UNSET is a bool.
RpcBytes Portmap_encodeCall(std::uint32_t xid, std::uint32_t procedure, const PortmapMapping& mapping);
// The reply to a call of `xid`: true when it was accepted and successful;
// `result` gets the bool or port of the reply where there is one.
bool Portmap_decodeReply(std::span<const std::uint8_t> message, std::uint32_t xid, std::uint32_t* result);
